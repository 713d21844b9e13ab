#!/usr/bin/env python3
"""Contrast ratio (WCAG 2) of `text` on `bg` and on `panel` for every theme and variant.

    tools/theme_contrast.py             a Markdown table
    tools/theme_contrast.py --csv       the same as CSV

Boring's neutrals carry text, bg and panel, so its accent does not change the figures.
WCAG asks for 4.5:1 for body text (AA) and 7:1 for AAA.
"""

import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import theme_palettes as tp  # noqa: E402


def relative_luminance(colour):
    def channel(c):
        c /= 255
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(v) for v in tp.hex_to_rgb(colour))
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((relative_luminance(a), relative_luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def rows():
    palettes = tp.palettes()
    for theme_id in tp.IMAGES_DIRS:
        if theme_id == "boring":
            for variant in ("dark", "light"):
                yield theme_id, variant, tp.boring_palette(variant)
        else:
            yield theme_id, "dark", palettes[theme_id]


def grade(ratio):
    return "AAA" if ratio >= 7 else "AA" if ratio >= 4.5 else "AA large" if ratio >= 3 else "fail"


def main(argv):
    csv = "--csv" in argv
    if csv:
        print("theme,variant,text,bg,panel,text_on_bg,text_on_panel")
    else:
        print("| theme | variant | text | bg | panel | text on bg | text on panel |")
        print("|---|---|---|---|---|---|---|")
    for theme_id, variant, p in rows():
        on_bg = contrast(p["text"], p["bg"])
        on_panel = contrast(p["text"], p["panel"])
        if csv:
            print(f"{theme_id},{variant},{p['text']},{p['bg']},{p['panel']},{on_bg:.2f},{on_panel:.2f}")
        else:
            print(f"| {theme_id} | {variant} | {p['text']} | {p['bg']} | {p['panel']} | "
                  f"{on_bg:.2f} ({grade(on_bg)}) | {on_panel:.2f} ({grade(on_panel)}) |")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
