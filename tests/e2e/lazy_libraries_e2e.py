#!/usr/bin/env python3
"""End-to-end: the shown toolbar has none of the libraries it opens at their first use mapped.

    scripts/xsession -- python3 tests/e2e/lazy_libraries_e2e.py build/default/src/app/lirevo

The real program runs in a home folder of its own (toolbar_e2e.Toolbar). Once its toolbar is
painted and settled, /proc/PID/maps of the program must hold none of the text recognition
libraries (the module and Tesseract, Leptonica, libgomp, libarchive behind it) and none of
the audio libraries (SDL2, SDL2_mixer): nothing has read or recognised anything yet. (espeak-ng
is opened at start, when the voice catalogue lists the local voices.)
"""

import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from toolbar_e2e import Failure, Toolbar, check  # noqa: E402

# File name prefixes of the shared objects opened at their first use.
OPENED_AT_FIRST_USE = [
    "liblirevo_ocr_tesseract.so", "libtesseract.so", "liblept.so", "libgomp.so",
    "libarchive.so", "libSDL2-2.0.so", "libSDL2_mixer-2.0.so",
]
SETTLE_SECONDS = 3


def mapped_files(pid):
    """The file names of everything mapped into process pid."""
    names = set()
    with open(f"/proc/{pid}/maps") as maps:
        for line in maps:
            fields = line.split(maxsplit=5)
            if len(fields) == 6 and fields[5].startswith("/"):
                names.add(os.path.basename(fields[5].strip()))
    return names


def main():
    if len(sys.argv) != 2:
        print(f"usage: {sys.argv[0]} LIREVO_BINARY", file=sys.stderr)
        return 2
    home = tempfile.mkdtemp(prefix="lirevo-lazy-e2e.")
    toolbar = Toolbar(os.path.abspath(sys.argv[1]), home)
    try:
        toolbar.find_window()
        toolbar.wait_painted(os.path.join(home, "toolbar.png"))
        toolbar.settled_geometry()
        time.sleep(SETTLE_SECONDS)
        check(toolbar.alive(), "the program ended")
        files = mapped_files(toolbar.proc.pid)
        check(any(name.startswith("libgtk-3.so") for name in files),
              f"process {toolbar.proc.pid} is not the toolbar (no libgtk-3 mapped): {sorted(files)}")
        early = sorted(name for name in files
                       if any(name.startswith(prefix) for prefix in OPENED_AT_FIRST_USE))
        check(not early, f"mapped before their first use: {early}")
        print("ok   the shown toolbar maps none of the libraries opened at their first use")
        return 0
    except Failure as e:
        print(f"FAIL {e}")
        print(toolbar.diagnostics())
        return 1
    finally:
        toolbar.stop()


if __name__ == "__main__":
    sys.exit(main())
