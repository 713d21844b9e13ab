"""Asks gedit's text view over AT-SPI where stretches of its text are and where its caret is.

    python3 wordtrack_atspi.py TITLE_PART OFFSET:LENGTH ...

TITLE_PART names the gedit window (a part of its frame's name). Prints one JSON object:
{"rects": [[left, top, right, bottom] or null, ...], "caret": offset, "chars": count}, with
screen coordinates of each stretch (document offsets in characters), as libatspi reports them.
Needs a Python with PyGObject and Atspi 2.0 (Debian: python3-gi, gir1.2-atspi-2.0); exits
with 3 when it has none, with 4 when no such text view is found.
"""

import json
import sys

try:
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
except (ImportError, ValueError):
    sys.exit(3)


def text_views(node, depth=0):
    if node is None or depth > 40:
        return
    try:
        if node.get_role() == Atspi.Role.TEXT and node.get_text_iface() is not None:
            yield node
        for i in range(node.get_child_count()):
            yield from text_views(node.get_child_at_index(i), depth + 1)
    except Exception:  # a node that went away meanwhile
        return


def find_view(title_part):
    desktop = Atspi.get_desktop(0)
    for a in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(a)
        if app is None or (app.get_name() or "") != "gedit":
            continue
        for f in range(app.get_child_count()):
            frame = app.get_child_at_index(f)
            if frame is None or title_part not in (frame.get_name() or ""):
                continue
            for view in text_views(frame):
                # The document's view is the editable one (the search entry is tiny).
                if view.get_state_set().contains(Atspi.StateType.EDITABLE) and \
                        view.get_text_iface().get_character_count() > 0:
                    return view.get_text_iface()
    return None


def main():
    title = sys.argv[1]
    view = find_view(title)
    if view is None:
        sys.exit(4)
    rects = []
    for spec in sys.argv[2:]:
        offset, length = map(int, spec.split(":"))
        r = view.get_range_extents(offset, offset + length, Atspi.CoordType.SCREEN)
        rects.append([r.x, r.y, r.x + r.width, r.y + r.height]
                     if r.width > 0 and r.height > 0 else None)
    print(json.dumps({"rects": rects, "caret": view.get_caret_offset(),
                      "chars": view.get_character_count()}))


if __name__ == "__main__":
    main()
