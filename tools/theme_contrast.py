#!/usr/bin/env python3
"""Contrast (WCAG 2) of every colour pair the pages draw, in every theme and variant.

    tools/theme_contrast.py             a Markdown table: the worst pair of each theme
    tools/theme_contrast.py --all       every pair of every theme
    tools/theme_contrast.py --csv       every pair as CSV
    tools/theme_contrast.py --check     exit 1 when a pair falls short of its minimum

PAIRS below is the table of what the pages draw: a foreground token on a background token,
the minimum it needs and where it is drawn. Text needs 4.5:1 (WCAG 1.4.3, AA); icons,
control outlines and focus rings 3:1 (1.4.11, 2.4.7). Disabled controls are left out, as WCAG
leaves them out.

Some foregrounds are not palette tokens but computed on the page after every theme
(js/theme.js, LirevoTheme.drawn) and are computed here the same way:
  accent_label, accent_hover_label   the label on the accent fill and on its hover fill: the
                 palette's accent_text where it has 4.5:1 on that fill, else black or white,
                 whichever has more (one of them always has 4.5:1);
  accent_graphic the accent where it has 3.5:1 (RING) on every background a focus ring, the slider or
                 an outline is drawn over, else the accent toned (blended towards white on
                 dark backgrounds, black on light ones, in steps of 5 %) until it has;
  accent_link    accent_hover toned until it reads at 4.5:1 on bg, panel and secondary_bg;
  status_searching_text   status_searching toned until it reads at 4.5:1 on inset and bg.
A picked accent can be any colour, so these carry what the palette cannot promise.

Boring is checked in both variants with its default accent and every accent the gallery
offers, since the picked accent is what the pages draw.
"""

import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import theme_palettes as tp  # noqa: E402

TEXT = 4.5
GRAPHIC = 3.0
# What the ring colour is toned to: 3:1 is the need; the rest leaves room for the toolbar's
# sheen, which lightens its backgrounds a little.
RING = 3.5

# The accents the gallery offers for Boring (src/themes/theme_registry.cpp).
BORING_ACCENT_PRESETS = ("#5AA9E6", "#E6685A", "#4CAF7D", "#A369E6", "#E6B33D", "#E667A0",
                         "#3DC6C6")

# (computed colour, source token, backgrounds, minimum); "label" computes a label colour.
COMPUTED = [
    ("accent_label", "accent", ("accent",), "label"),
    ("accent_hover_label", "accent_hover", ("accent_hover",), "label"),
    ("accent_graphic", "accent", ("panel", "toolbar_bg", "bg", "dropdown_bg"), RING),
    ("accent_link", "accent_hover", ("bg", "panel", "secondary_bg"), TEXT),
    ("status_searching_text", "status_searching", ("inset", "bg"), TEXT),
]

# (foreground, background, minimum, where).
PAIRS = [
    # toolbar (index.html, css/toolbar.css, css/voice_picker.css)
    ("text_secondary", "panel", TEXT, "toolbar caption"),
    ("text_secondary", "toolbar_bg", TEXT, "toolbar caption"),
    ("text_heading", "row_hover", TEXT, "toolbar caption under the pointer"),
    ("sel_fg", "sel_bg", TEXT, "toolbar caption: pressed toggle, open popover"),
    ("accent_label", "accent", TEXT, "Play caption"),
    ("accent_hover_label", "accent_hover", TEXT, "Play caption under the pointer"),
    ("status_idle", "inset", TEXT, "status line"),
    ("status_searching_text", "inset", TEXT, "status line: reading"),
    ("status_paused", "inset", TEXT, "status line: paused"),
    ("status_error", "inset", TEXT, "status line: error"),
    ("text_heading", "dropdown_bg", TEXT, "popover label"),
    ("text", "dropdown_bg", TEXT, "popover value, picker list"),
    ("text_secondary", "dropdown_bg", TEXT, "popover unit"),
    ("text", "inset", TEXT, "picker select"),
    ("text_secondary", "inset", GRAPHIC, "picker select arrow"),
    ("text", "dropdown_hover", TEXT, "picker list: active row"),
    ("sel_fg", "sel_bg", TEXT, "picker list: chosen row"),
    ("text_secondary", "panel", GRAPHIC, "window controls (icons), grip"),
    ("text_secondary", "toolbar_bg", GRAPHIC, "window controls (icons), grip"),
    ("text", "secondary_bg", GRAPHIC, "window control under the pointer"),
    ("accent_label", "accent", GRAPHIC, "voice preview icon"),
    ("accent_graphic", "dropdown_bg", GRAPHIC, "slider: filled part, handle outline"),
    ("accent_graphic", "panel", GRAPHIC, "focus ring"),
    ("accent_graphic", "toolbar_bg", GRAPHIC, "focus ring"),
    ("accent_graphic", "dropdown_bg", GRAPHIC, "focus ring in a popover"),
    # dialogs (css/dialog.css, tool_dialog.css, search.css, update.css, caption_overlay.css)
    ("text", "bg", TEXT, "dialog text"),
    ("text", "panel", TEXT, "panel text"),
    ("text", "inset", TEXT, "result pane"),
    ("text", "inset_edit", TEXT, "text field"),
    ("text_heading", "bg", TEXT, "dialog heading"),
    ("text_heading", "panel", TEXT, "panel heading"),
    ("text_secondary", "bg", TEXT, "muted text"),
    ("text_secondary", "panel", TEXT, "muted text in a panel; caption bar: spoken words"),
    ("text_secondary", "inset", TEXT, "empty result hint"),
    ("text_secondary", "inset_edit", TEXT, "placeholder"),
    ("text_secondary", "secondary_bg", TEXT, "saved word: remove"),
    ("status_idle", "bg", TEXT, "dialog status"),
    ("status_searching_text", "bg", TEXT, "dialog status: busy"),
    ("status_error", "bg", TEXT, "dialog status: error"),
    ("text", "secondary_bg", TEXT, "secondary button"),
    ("text", "secondary_hover", TEXT, "secondary button under the pointer"),
    ("text", "cancel_bg", TEXT, "danger button"),
    ("sel_fg", "sel_bg", TEXT, "chosen completion"),
    ("text", "dropdown_bg", TEXT, "completion list"),
    ("text", "dropdown_hover", TEXT, "completion under the pointer"),
    ("accent_link", "bg", TEXT, "link"),
    ("accent_link", "secondary_bg", GRAPHIC, "saved-word star"),
    ("accent_label", "accent", TEXT, "caption bar: the spoken word; read-aloud mark"),
    ("accent_graphic", "bg", GRAPHIC, "focus ring"),
]


def relative_luminance(colour):
    def channel(c):
        c /= 255
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(v) for v in tp.hex_to_rgb(colour))
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((relative_luminance(a), relative_luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def readable_on(fill, preferred):
    """The label colour js/theme.js draws on a fill: preferred, else black or white."""
    if contrast(preferred, fill) >= TEXT:
        return preferred
    return "#FFFFFF" if contrast("#FFFFFF", fill) >= contrast("#000000", fill) else "#000000"


def toned(colour, backgrounds, minimum):
    """colour, or the first 5 % step towards white (dark backgrounds) or black that reaches
    minimum on every background, as js/theme.js tones it."""
    if all(contrast(colour, b) >= minimum for b in backgrounds):
        return colour
    target = "#FFFFFF" if relative_luminance(backgrounds[0]) < 0.18 else "#000000"
    for step in range(1, 21):
        candidate = tp.blend(target, colour, step / 20)
        if all(contrast(candidate, b) >= minimum for b in backgrounds):
            return candidate
    return target


def with_computed(p):
    p = dict(p)
    for name, source, backgrounds, minimum in COMPUTED:
        if minimum == "label":
            p[name] = readable_on(p[backgrounds[0]], p["accent_text"])
        else:
            p[name] = toned(p[source], [p[b] for b in backgrounds], minimum)
    return p


def rows():
    """(theme, variant, accent or "", palette with the computed colours)."""
    palettes = tp.palettes()
    for theme_id in tp.IMAGES_DIRS:
        if theme_id == "boring":
            for variant in ("dark", "light"):
                accents = [tp.BORING_DEFAULT_ACCENT[variant]]
                accents += [a for a in BORING_ACCENT_PRESETS if a not in accents]
                for accent in accents:
                    yield theme_id, variant, accent, with_computed(tp.boring_palette(variant, accent))
        else:
            yield theme_id, "dark", "", with_computed(palettes[theme_id])


def measured():
    for theme_id, variant, accent, p in rows():
        for fg, bg, minimum, where in PAIRS:
            ratio = contrast(p[fg], p[bg])
            yield theme_id, variant, accent, fg, bg, p[fg], p[bg], ratio, minimum, where


def grade(ratio):
    return "AAA" if ratio >= 7 else "AA" if ratio >= 4.5 else "AA large" if ratio >= 3 else "fail"


def main(argv):
    results = list(measured())
    if "--csv" in argv:
        print("theme,variant,accent,foreground,background,fg,bg,ratio,minimum,where")
        for t, v, a, fg, bg, cf, cb, ratio, minimum, where in results:
            print(f"{t},{v},{a},{fg},{bg},{cf},{cb},{ratio:.2f},{minimum or ''},{where}")
        return 0
    failures = [r for r in results if r[8] is not None and r[7] < r[8]]
    if "--check" in argv:
        for t, v, a, fg, bg, cf, cb, ratio, minimum, where in failures:
            print(f"{t} {v} {a}: {fg} {cf} on {bg} {cb} is {ratio:.2f}:1, needs {minimum}:1 ({where})")
        checked = sum(1 for r in results if r[8] is not None)
        print(f"{checked} pairs checked, {len(failures)} short of their minimum")
        return 1 if failures else 0
    if "--all" in argv:
        print("| theme | variant | accent | pair | colours | ratio | needs | where |")
        print("|---|---|---|---|---|---|---|---|")
        for t, v, a, fg, bg, cf, cb, ratio, minimum, where in results:
            print(f"| {t} | {v} | {a} | {fg} on {bg} | {cf} / {cb} | {ratio:.2f} ({grade(ratio)}) | "
                  f"{minimum or '-'} | {where} |")
        return 0
    print("| theme | variant | accent | text on bg | worst text pair | worst graphic pair |")
    print("|---|---|---|---|---|---|")
    for theme_id, variant, accent, p in rows():
        def worst(minimum):
            found = [(contrast(p[fg], p[bg]), fg, bg) for fg, bg, m, _ in PAIRS if m == minimum]
            ratio, fg, bg = min(found)
            return f"{fg} on {bg} {ratio:.2f}"
        on_bg = contrast(p["text"], p["bg"])
        print(f"| {theme_id} | {variant} | {accent} | {on_bg:.2f} ({grade(on_bg)}) | "
              f"{worst(TEXT)} | {worst(GRAPHIC)} |")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
