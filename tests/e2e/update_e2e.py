#!/usr/bin/env python3
"""End-to-end test of the update check on a real X server.

Runs inside scripts/xsession:

    scripts/xsession -- python3 tests/e2e/update_e2e.py build/default/src/app/lirevo \\
        build/default/tests/lirevo_fake_manifest_service

Each case starts the loopback manifest site (tests/support) and the real program, whose
services file points the update check at that site, and looks at the program from outside:
the site's count of requests, the X windows (xdotool, xwininfo, xprop) and the log. With a
newer manifest the notice appears once, at its size, active, with its Download button focused
and announced as an alert dialog (seen over AT-SPI when python3-gi has it), and Tab never leaves
the focus on nothing; with one that is not newer, or a version that was skipped, none appears. On failure the case's folder is kept and its path printed.
"""

import json
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (LoopbackService, case_home, check, report_failure, run,  # noqa: E402
                         wait_for, x_display_usable)
from toolbar_e2e import Toolbar, geometry, prop, read_log  # noqa: E402

NOTICE_TITLE = "Lirevo (webview) \u2014 Update Available"
NOTICE_SIZE = (380, 400)
REQUEST_TIMEOUT = 30  # program start to the manifest request (a cold start can be slow)
NOTICE_TIMEOUT = 20  # manifest request to the visible notice
QUIET_WAIT = 3  # how long nothing more may appear after the check


class ManifestSite(LoopbackService):
    """The loopback manifest site as a process; counts the requests it reports."""

    def __init__(self, binary, version):
        super().__init__("manifest site",
                         [binary, "--version", version, "--url", "https://lirevo.test/download",
                          "--highlight", "Faster start-up", "--time-limit", "300"],
                         "/version.json")


def notices(toolbar):
    """The program's visible update notice windows."""
    out = run("xdotool", "search", "--onlyvisible", "--name", "Update Available$", check_rc=False)
    return [int(w) for w in out.split()
            if toolbar.owns(prop(w, "_NET_WM_PID")) and NOTICE_TITLE in (prop(w, "_NET_WM_NAME") or "")]


def start(binary, site_binary, home, version, settings=None):
    site = ManifestSite(site_binary, version)
    if settings is not None:
        config = os.path.join(home, "config", "lirevo")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "lirevo_settings.json"), "w") as out:
            json.dump(settings, out)
    toolbar = Toolbar(binary, home, services={"update": {"manifest_url": site.url}})
    return site, toolbar


def after_check(site, toolbar):
    """Waits for the toolbar and the program's one request of the manifest."""
    toolbar.find_window()
    wait_for("the manifest request", REQUEST_TIMEOUT, lambda: site.requests >= 1, interval=0.1)


def case_newer(site, toolbar):
    after_check(site, toolbar)
    found = wait_for("the update notice", NOTICE_TIMEOUT, lambda: notices(toolbar), interval=0.2)
    time.sleep(QUIET_WAIT)
    found = notices(toolbar)
    check(len(found) == 1, f"{len(found)} update notices are shown, expected one")
    check(site.requests == 1, f"the manifest was asked for {site.requests} times")
    g = geometry(found[0])
    check((g["width"], g["height"]) == NOTICE_SIZE,
          f"the notice is {g['width']}x{g['height']}, expected {NOTICE_SIZE}")
    errors = [line for line in read_log(toolbar.log_path) if "ERROR" in line]
    check(not errors, f"the log has errors: {errors}")
    check_notice_focus(toolbar, found[0])


def check_notice_focus(toolbar, notice):
    """Once the notice is the active window, it is announced by its role and title, its
    Download button has the focus, and Tab past its last control lands on a control again."""
    run("xdotool", "windowactivate", "--sync", str(notice), check_rc=False)
    wait_for("the notice to be the active window", 10,
             lambda: run("xdotool", "getactivewindow", check_rc=False).strip() == str(notice),
             interval=0.2)
    try:
        from accessibility_e2e import Atspi, application_of, focused_control, walk
    except (ImportError, ValueError):
        print("SKIP the notice's focus over AT-SPI: no Atspi typelib")
        return
    app = wait_for("the program in the AT-SPI tree", 20, lambda: application_of(toolbar), 0.2)
    focused = wait_for("a focused control in the notice", 10, lambda: focused_control(app), 0.2)
    check(focused == ("push button", "Download"), f"the notice opened with {focused} focused")
    alerts = [n for n in walk(app) if n.get_role() == Atspi.Role.ALERT]
    check(alerts and alerts[0].get_name() == "Update Available",
          "the notice is no alert dialog named by its title")
    for _ in range(4):
        run("xdotool", "key", "Tab")
        now = wait_for("a focused control after Tab", 3, lambda: focused_control(app), 0.1)
        check(now is not None, "Tab left the focus on nothing")


def case_none(site, toolbar):
    after_check(site, toolbar)
    time.sleep(QUIET_WAIT)
    found = notices(toolbar)
    check(not found, f"{len(found)} update notices are shown, expected none")
    check(site.requests == 1, f"the manifest was asked for {site.requests} times")


CASES = [
    ("newer manifest: the notice appears once", "3.3.0", None, case_newer),
    ("the running version: no notice", "3.2.2", None, case_none),
    ("a pre-release of the running version: no notice", "3.2.2-beta", None, case_none),
    ("the skipped version: no notice", "3.3.0", {"dismissed_update_version": "3.3.0"}, case_none),
]


def main():
    if len(sys.argv) != 3:
        print(f"usage: {sys.argv[0]} LIREVO_BINARY MANIFEST_SITE_BINARY", file=sys.stderr)
        return 2
    binary, site_binary = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if not x_display_usable():
        print("no usable X display: run this inside scripts/xsession", file=sys.stderr)
        return 2
    base = tempfile.mkdtemp(prefix="lirevo-update-e2e.")
    failed = []
    for name, version, settings, case in CASES:
        home = case_home(base, name)
        started = time.monotonic()
        site = toolbar = None
        try:
            site, toolbar = start(binary, site_binary, home, version, settings)
            case(site, toolbar)
            print(f"ok   {name} ({time.monotonic() - started:.1f} s)")
        except Exception as e:  # every failure of a case is reported, the others still run
            failed.append(name)
            report_failure(name, e, toolbar.diagnostics() if toolbar else None)
        finally:
            if toolbar:
                toolbar.stop()
            if site:
                site.stop()
    if failed:
        print(f"{len(failed)} of {len(CASES)} cases failed; case folders kept in {base}")
        return 1
    shutil.rmtree(base, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
