#!/usr/bin/env python3
"""Checks that every change to the settings goes through update_settings.

A change is one cycle under the save lock: update_settings (or update_settings_if) loads, hands
the document to the change and saves it. A load followed by a save_settings of the whole
document, written out at the call site, lets another thread's or process's save land between
the two and be lost. So save_settings is called only where the whole document is the point:
the files and functions of ALLOWED. Exit status 1 lists every other call.

    tools/check_settings_writes.py [ROOT]     # ROOT: the repository (default: this one)
    tools/check_settings_writes.py --self-test
"""
import pathlib
import re
import sys
import tempfile

# Path under src/ -> the functions in it that may call save_settings (None: the whole file),
# and why.
ALLOWED = {
    # The store itself: save_settings is defined and declared here, and the cycle saves
    # through it.
    "base/settings_store.cpp": None,
    "base/settings_store.hpp": None,
}

CALL = re.compile(r"\bsave_settings\s*\(")
# A function definition's head at the start of a line: `type name(` or `Class::name(`.
DEFINITION = re.compile(r"^[A-Za-z_][\w:<>,\s\*&]*?\b([A-Za-z_]\w*)\s*\([^;]*$")
SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".cc", ".inc"}


def strip_comments_and_strings(text: str) -> str:
    """The text with comments and string literals blanked, line breaks kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("".join("\n" if ch == "\n" else " " for ch in text[i:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + " " * (min(j, n) - i - 1) + (c if j < n else ""))
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def enclosing_function(lines: list[str], index: int) -> str | None:
    """The name of the function whose definition starts last at or before line `index`."""
    for k in range(index, -1, -1):
        line = lines[k]
        if line[:1].isspace() or not line.strip():
            continue
        match = DEFINITION.match(line)
        if match:
            return match.group(1)
    return None


def violations(root: pathlib.Path) -> list[str]:
    src = root / "src"
    found = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        relative = path.relative_to(src).as_posix()
        allowed = ALLOWED.get(relative, ())
        if allowed is None:
            continue
        lines = strip_comments_and_strings(path.read_text(encoding="utf-8")).split("\n")
        for index, line in enumerate(lines):
            if not CALL.search(line):
                continue
            function = enclosing_function(lines, index)
            if function in allowed:
                continue
            found.append(f"src/{relative}:{index + 1}: save_settings in "
                         f"{function or 'a declaration'}; change the settings with "
                         f"update_settings (a whole-document save belongs in "
                         f"tools/check_settings_writes.py's ALLOWED)")
    return found


def self_test() -> int:
    """The check finds a planted load-change-save and passes the forms that are allowed."""
    cases = [
        ("reading/a.cpp", "void f() {\n    Json s = load_settings();\n    save_settings(s);\n}\n",
         1),
        ("reading/b.cpp", "void f() {\n    update_settings([](Json& s) { s[\"k\"] = 1; });\n}\n",
         0),
        ("reading/c.cpp", "// save_settings(doc) is not called here\n"
                          "const char* t = \"save_settings(\";\n", 0),
        ("reading/d.cpp", "/* save_settings(\n   doc) */\nint x;\n", 0),
        ("themes/e.cpp", "bool X::g(int a,\n        int b) {\n    return save_settings (d);\n}\n",
         1),
        ("base/settings_store.cpp", "bool update() { return save_settings(d); }\n", 0),
    ]
    failures = 0
    for relative, text, expected in cases:
        with tempfile.TemporaryDirectory() as temp:
            root = pathlib.Path(temp)
            path = root / "src" / relative
            path.parent.mkdir(parents=True)
            path.write_text(text, encoding="utf-8")
            got = violations(root)
            if len(got) != expected:
                failures += 1
                print(f"self-test {relative}: expected {expected} finding(s), got {got}")
    if failures == 0:
        print("self-test passes")
    return 1 if failures else 0


def main() -> int:
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    root = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).parents[1]
    found = violations(root)
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
