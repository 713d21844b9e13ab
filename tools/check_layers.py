#!/usr/bin/env python3
"""Checks that every #include "..." under src/ points down the layers, never back up.

Inside a folder, the modules MODULE_ORDER lists must use each other in that order only.

Each folder (a library target) may include only from itself and from the folders listed for
it below. A folder that is not in the table is an error too, so a new folder has to be given
its place. The portable core (every folder but the backends and the executable) includes no
operating-system or toolkit header and asks no "which system is this" question; the one file
allowed to, because file access differs there, is listed in OS_FILES. Exit status 1 lists
every include that runs the wrong way.
"""
import pathlib
import re
import sys

# Lowest first. Each entry names the folders (under src/) its files may include from.
LAYERS = {
    "platform/api": set(),
    "base": {"platform/api"},
    "platform/common": {"platform/api", "base"},
    "platform/lazy": set(),
    "platform/sdl_audio": {"platform/api", "base", "platform/lazy"},
    "platform/linux": {"platform/api", "base", "platform/common", "platform/sdl_audio",
                       "platform/lazy"},
    "platform/windows": {"platform/api", "base", "platform/common"},
    "platform/fake": {"platform/api", "base", "platform/common"},
    "language": {"platform/api", "base"},
    "themes": {"platform/api", "base"},
    "speech": {"platform/api", "base", "language"},
    "core/bridge": {"platform/api", "base", "language", "themes", "speech"},
    "core/shell": {"platform/api", "base", "language", "themes", "speech", "core/bridge"},
    "reading": {"platform/api", "base", "language", "themes", "speech", "core/bridge", "core/shell"},
    "wordtrack": {"platform/api", "base", "language", "themes", "speech", "core/bridge", "core/shell",
                  "reading"},
    "tools": {"platform/api", "base", "language", "themes", "speech", "core/bridge", "core/shell",
              "reading", "wordtrack"},
    "app": None,  # the executable wires everything together
}

# Inside a folder: modules (a file stem, its header and its source) that must use each other
# one way only. Each may include the modules listed before it, never one after it; a module
# that is not listed is free.
MODULE_ORDER = {
    "core/shell": ["reading_controls", "dialog_table", "hotkeys", "window_manager", "update_check", "window_lifecycle"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

# Folders that talk to the operating system or its libraries directly.
BACKENDS = {"platform/linux", "platform/windows", "platform/sdl_audio", "platform/lazy", "app"}
# Core files that may hold system-specific code, and why.
OS_FILES = {
    "base/file_io.cpp",  # opening files by wide path, exclusive creation, locked appends
}
SYSTEM_INCLUDE = re.compile(
    r'^\s*#\s*include\s+<(unistd\.h|fcntl\.h|sys/[^>]+|windows\.h|[a-z]*api\.h|X11/[^>]+|'
    r'gtk/[^>]+|gdk/[^>]+|glib[^>]*|gio/[^>]+|webkit[^>]*|atspi/[^>]+|SDL[^>]*|espeak[^>]*|'
    r'curl/[^>]+|openssl/[^>]+|boost/[^>]+|dlfcn\.h|pthread\.h|signal\.h|poll\.h)>', re.M)
SYSTEM_QUESTION = re.compile(r'^\s*#\s*(if|ifdef|ifndef|elif)\b.*\b(_WIN32|__linux__|__unix__|'
                             r'__APPLE__|_MSC_VER|__MINGW32__)\b', re.M)


def layer_of(relative: pathlib.PurePosixPath) -> str | None:
    """The longest table entry that is a prefix of the file's folder."""
    folder = str(relative.parent)
    best = None
    for name in LAYERS:
        if folder == name or folder.startswith(name + "/"):
            if best is None or len(name) > len(best):
                best = name
    return best


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    src = root / "src"
    errors = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in {".hpp", ".cpp", ".h", ".inc"}:
            continue
        relative = pathlib.PurePosixPath(path.relative_to(src).as_posix())
        layer = layer_of(relative)
        if layer is None:
            errors.append(f"{relative}: folder has no place in the layer table")
            continue
        allowed = LAYERS[layer]
        if layer not in BACKENDS and str(relative) not in OS_FILES:
            text = path.read_text(encoding="utf-8")
            for header in SYSTEM_INCLUDE.findall(text):
                errors.append(f"{relative}: the portable core includes <{header}>")
            for _, macro in SYSTEM_QUESTION.findall(text):
                errors.append(f"{relative}: the portable core asks #if {macro}")
        for target in INCLUDE.findall(path.read_text(encoding="utf-8")):
            target_path = pathlib.PurePosixPath(target)
            if "/" not in target:
                errors.append(f"{relative}: include \"{target}\" must name its folder")
                continue
            if not (src / target).exists():
                errors.append(f"{relative}: include \"{target}\" does not exist under src/")
                continue
            target_layer = layer_of(target_path)
            if target_layer == layer and layer in MODULE_ORDER:
                order = MODULE_ORDER[layer]
                here, there = relative.stem, target_path.stem
                if here in order and there in order and order.index(there) > order.index(here):
                    errors.append(f"{relative}: includes \"{target}\" ({here} comes before "
                                  f"{there} in {layer})")
            if target_layer == layer or allowed is None:
                continue
            if target_layer not in allowed:
                errors.append(f"{relative}: includes \"{target}\" ({layer} -> {target_layer})")
    for line in errors:
        print(line)
    if errors:
        print(f"{len(errors)} include(s) run against the layers")
        return 1
    print("layers: every include points down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
