#!/usr/bin/env python3
"""End-to-end test of the word marks in LibreOffice Writer, on a real X server.

Runs inside scripts/xsession (Xvfb, openbox with its title bars, xcompmgr, the accessibility
bus):

    scripts/xsession -- python3 tests/e2e/writer_marks_e2e.py build/default/src/app/lirevo \\
        build/default/tests/lirevo_fake_voice_service

Writer opens a document of two paragraphs of about 60 words in a window of its own under the
window manager's decoration, moved and sized as a user would. Each paragraph is selected with
the mouse and read with the toolbar's Play button (Writer takes the play/stop key F8 for its
own "extend selection" mode), twice in the same window. As in editor_marks_e2e.py, the words'
places come from OCR of a screenshot, and at three moments of each read the accent lies under
the word being spoken (not a line above it, where a frame's title bar would put it) and not
under the word two on; the device plays the paragraph's speech. Writer's accessibility needs
its GTK 3 interface (Debian: libreoffice-gtk3).
"""

import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import editor_marks_e2e as marks  # noqa: E402
import reading_session as rs  # noqa: E402
from reading_session import Failure  # noqa: E402


def case_writer(ctx):
    """LibreOffice Writer: both paragraphs read with the Play button, each marked at three
    moments; the window moved and sized before, under openbox's title bar."""
    if not shutil.which("soffice"):
        raise Failure("LibreOffice is not installed (scripts/setup installs it)")
    profile = os.path.join(ctx.session.home, "libreoffice-profile")
    editor = marks.Editor(ctx.session, ctx.workdir, "writer",
                          ["soffice", "--writer", "--norestore", "--nologo", "--nodefault",
                           f"-env:UserInstallation=file://{profile}"],
                          "LibreOffice Writer", (1100, 660), marks.PARAGRAPHS,
                          env={"SAL_USE_VCLPLUGIN": "gtk3"})
    try:
        boxes = editor.places()
        for index in range(2):
            own = marks.boxes_of_paragraph(editor, index, boxes)
            marks.read_paragraph(editor, index, marks.word_places(editor.paragraphs[index], own),
                                 words=own, start=ctx.session.click_play)
    finally:
        editor.close()


CASES = [("LibreOffice Writer: marks under the spoken words, two reads", case_writer)]

if __name__ == "__main__":
    sys.exit(marks.main(CASES))
