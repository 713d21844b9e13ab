#!/usr/bin/python3
"""Draws the eleven toolbar icons of every theme into webui/Images/<images_dir>/.

One vector drawing per button (on a 24-unit grid), one badge shape per collection, coloured
from each theme's palette (tools/theme_palettes.py). The output is reproducible: the same
palettes give the same PNG files, byte for byte.

    tools/theme_icons.py                 write every theme's icons
    tools/theme_icons.py --sheet FILE    also write a contact sheet of all themes (for review)

Needs Python 3 with cairo (Debian package python3-cairo).
"""

import json
import math
import pathlib
import sys

import cairo

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import theme_palettes as tp  # noqa: E402

SIZE = 64  # pixels; the toolbar shows them at 22 CSS pixels, so this is sharp up to 2.9x
IMAGES = pathlib.Path(__file__).resolve().parent.parent / "webui" / "Images"

TOOLBAR_BUTTONS = pathlib.Path(__file__).resolve().parent.parent / "webui" / "js" / "toolbar_buttons.js"


def toolbar_buttons(path=TOOLBAR_BUTTONS):
    """The buttons' table of the pages: the JSON array assigned to BUTTONS in the script."""
    text = path.read_text(encoding="utf-8")
    start = text.index("var BUTTONS = ") + len("var BUTTONS = ")
    return json.loads(text[start:text.index("];", start) + 1])


# (button id, icon file) in toolbar order.
ICON_FILES = [(button["id"], button["icon"]) for button in toolbar_buttons()]


def rgb(colour, alpha=1.0):
    r, g, b = tp.hex_to_rgb(colour)
    return (r / 255, g / 255, b / 255, alpha)


# ---- glyphs: paths on a 24-unit grid; `fill` glyphs are filled, the rest stroked ----

def _rounded_rect(cr, x, y, w, h, r):
    cr.new_sub_path()
    cr.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    cr.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    cr.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    cr.arc(x + r, y + r, r, math.pi, 3 * math.pi / 2)
    cr.close_path()


def _line(cr, *points):
    cr.move_to(*points[0])
    for p in points[1:]:
        cr.line_to(*p)


def g_play(cr):
    cr.move_to(8.6, 5.4)
    cr.line_to(19.2, 12)
    cr.line_to(8.6, 18.6)
    cr.close_path()


def g_stop(cr):
    _rounded_rect(cr, 6.5, 6.5, 11, 11, 2.4)


def g_pause(cr):
    _rounded_rect(cr, 6.6, 5.5, 3.9, 13, 1.3)
    _rounded_rect(cr, 13.5, 5.5, 3.9, 13, 1.3)


def g_speed(cr):
    cr.new_sub_path()
    cr.arc(12, 14.5, 8.3, math.radians(155), math.radians(25))
    _line(cr, (12, 14.5), (16.4, 9.6))
    cr.new_sub_path()
    cr.arc(12, 14.5, 1.3, 0, 2 * math.pi)
    _line(cr, (6.2, 10.4), (7.3, 11.1))
    _line(cr, (12, 6.9), (12, 8.2))
    _line(cr, (17.8, 10.4), (16.7, 11.1))


def g_voice(cr):
    _rounded_rect(cr, 9, 3.4, 6, 10.6, 3)
    cr.new_sub_path()
    cr.arc_negative(12, 11, 6.2, math.pi, 0)
    _line(cr, (12, 17.2), (12, 20.4))
    _line(cr, (8.8, 20.4), (15.2, 20.4))


def g_dictionary(cr):
    cr.move_to(12, 6.6)
    cr.curve_to(10.4, 5.2, 8, 4.6, 4.2, 4.6)
    cr.line_to(4.2, 17.8)
    cr.curve_to(8, 17.8, 10.4, 18.4, 12, 19.8)
    cr.curve_to(13.6, 18.4, 16, 17.8, 19.8, 17.8)
    cr.line_to(19.8, 4.6)
    cr.curve_to(16, 4.6, 13.6, 5.2, 12, 6.6)
    cr.close_path()
    _line(cr, (12, 6.6), (12, 19.8))
    _line(cr, (6.8, 8.6), (9.9, 9.1))
    _line(cr, (6.8, 11.6), (9.9, 12.1))
    _line(cr, (14.1, 9.1), (17.2, 8.6))


def g_translate(cr):
    _line(cr, (3.5, 5.5), (12.5, 5.5))
    _line(cr, (8, 3.5), (8, 5.5))
    cr.move_to(10.6, 5.5)
    cr.curve_to(9.9, 8.7, 7.7, 11.5, 4.3, 13.3)
    cr.move_to(5.8, 8.3)
    cr.curve_to(6.9, 10.3, 8.7, 12, 10.8, 13)
    _line(cr, (12.5, 20.5), (16.5, 11.3), (20.5, 20.5))
    _line(cr, (13.9, 17.4), (19.1, 17.4))


def g_summarize(cr):
    _line(cr, (4, 5.5), (20, 5.5))
    _line(cr, (4, 9.5), (20, 9.5))
    _line(cr, (4, 13.5), (13, 13.5))
    _line(cr, (4, 17.5), (9.5, 17.5))
    _line(cr, (17, 12.8), (17, 19.2))
    _line(cr, (14.4, 16.6), (17, 19.2), (19.6, 16.6))


def g_ocr(cr):
    r = 2
    for (cx, cy, sx, sy) in ((4, 4, 1, 1), (20, 4, -1, 1), (20, 20, -1, -1), (4, 20, 1, -1)):
        cr.move_to(cx, cy + sy * 4.2)
        cr.line_to(cx, cy + sy * r)
        cr.curve_to(cx, cy + sy * r * 0.45, cx + sx * r * 0.45, cy, cx + sx * r, cy)
        cr.line_to(cx + sx * 4.2, cy)
    _line(cr, (8.5, 8.5), (15.5, 8.5))
    _line(cr, (12, 8.5), (12, 15.5))


def g_write(cr):
    cr.move_to(4.5, 19.5)
    cr.line_to(5.4, 15.4)
    cr.line_to(15.7, 5.1)
    cr.curve_to(16.45, 4.35, 17.65, 4.35, 18.4, 5.1)
    cr.line_to(18.9, 5.6)
    cr.curve_to(19.65, 6.35, 19.65, 7.55, 18.9, 8.3)
    cr.line_to(8.6, 18.6)
    cr.close_path()
    _line(cr, (14.2, 6.6), (17.4, 9.8))
    _line(cr, (12.5, 19.5), (19.5, 19.5))


GEAR = [(19.03, 13.01), (21.15, 14.17), (20, 16.93), (17.68, 16.26), (16.26, 17.68), (16.93, 20),
        (14.17, 21.15), (13.01, 19.03), (10.99, 19.03), (9.83, 21.15), (7.07, 20), (7.74, 17.68),
        (6.32, 16.26), (4, 16.93), (2.85, 14.17), (4.97, 13.01), (4.97, 10.99), (2.85, 9.83),
        (4, 7.07), (6.32, 7.74), (7.74, 6.32), (7.07, 4), (9.83, 2.85), (10.99, 4.97),
        (13.01, 4.97), (14.17, 2.85), (16.93, 4), (16.26, 6.32), (17.68, 7.74), (20, 7.07),
        (21.15, 9.83), (19.03, 10.99)]


def g_settings(cr):
    _line(cr, *GEAR)
    cr.close_path()
    cr.new_sub_path()
    cr.arc(12, 12, 3, 0, 2 * math.pi)


GLYPHS = {
    "play": (g_play, True), "stop": (g_stop, True), "pause": (g_pause, True),
    "speed": (g_speed, False), "voice": (g_voice, False), "dictionary": (g_dictionary, False),
    "translate": (g_translate, False), "summarize": (g_summarize, False), "ocr": (g_ocr, False),
    "write": (g_write, False), "settings": (g_settings, False),
}


# ---- badges: one shape per collection ----

def _polygon(cr, cx, cy, radius, sides, rotation):
    for i in range(sides):
        a = rotation + 2 * math.pi * i / sides
        (cr.move_to if i == 0 else cr.line_to)(cx + radius * math.cos(a), cy + radius * math.sin(a))
    cr.close_path()


def _chamfered(cr, x, y, w, h, cut):
    _line(cr, (x + cut, y), (x + w - cut, y), (x + w, y + cut), (x + w, y + h - cut),
          (x + w - cut, y + h), (x + cut, y + h), (x, y + h - cut), (x, y + cut))
    cr.close_path()


def badge_path(cr, shape, inset=0.0):
    m = 3.5 + inset
    s = SIZE - 2 * m
    c = SIZE / 2
    if shape == "circle":
        cr.new_sub_path()
        cr.arc(c, c, s / 2, 0, 2 * math.pi)
    elif shape == "octagon":
        _polygon(cr, c, c, s / 2 / math.cos(math.pi / 8), 8, math.pi / 8)
    elif shape == "hexagon":
        _polygon(cr, c, c, s / 2 / math.cos(math.pi / 6), 6, 0)
    elif shape == "chamfer":
        _chamfered(cr, m, m, s, s, 10 - inset * 0.4)
    elif shape == "squircle":
        _rounded_rect(cr, m, m, s, s, 18 - inset)
    else:  # "rounded"
        _rounded_rect(cr, m, m, s, s, max(2.0, 12 - inset))


SHAPES = {
    None: "rounded", "universe": "circle", "elements": "squircle", "crystal": "octagon",
    "arcana": "circle", "abyssal_realms": "hexagon", "art_deco_royale": "chamfer",
}


def collection_of(theme_id):
    for key, members in tp.COLLECTIONS.items():
        if theme_id in members:
            return key
    return None


def colours_of(theme_id):
    """Badge, rim, glyph, glyph highlight and shadow colours of a theme's icons."""
    if theme_id == "boring":
        badge = tp.BORING_ICON_RECOLOR["badge"]
        glyph = tp.BORING_ICON_RECOLOR["glyph"]
        return dict(top=tp.blend("#FFFFFF", badge, 0.06), bottom=badge,
                    rim=tp.blend("#FFFFFF", badge, 0.14), inner=None,
                    glyph=glyph, glyph_top=glyph, shadow="#000000")
    p = tp.palettes()[theme_id]
    return dict(
        top=tp.blend(p["text"], p["panel"], 0.10),
        bottom=tp.blend(p["bg"], p["panel"], 0.55),
        rim=tp.blend(p["accent"], p["panel"], 0.55),
        inner=tp.blend(p["accent"], p["panel"], 0.22),
        glyph=p["accent"],
        glyph_top=p["accent_hover"],
        shadow="#000000",
    )


def draw_icon(theme_id, button):
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, SIZE, SIZE)
    cr = cairo.Context(surface)
    cr.set_antialias(cairo.ANTIALIAS_BEST)
    col = colours_of(theme_id)
    shape = SHAPES[collection_of(theme_id)]

    # Badge: soft drop shadow, gradient body, rim, inner hairline.
    cr.save()
    cr.translate(0, 1.2)
    badge_path(cr, shape)
    cr.set_source_rgba(0, 0, 0, 0.35)
    cr.fill()
    cr.restore()
    badge_path(cr, shape)
    gradient = cairo.LinearGradient(0, 3, 0, SIZE - 3)
    gradient.add_color_stop_rgba(0, *rgb(col["top"]))
    gradient.add_color_stop_rgba(1, *rgb(col["bottom"]))
    cr.set_source(gradient)
    cr.fill_preserve()
    cr.set_line_width(2.2)
    cr.set_source_rgba(*rgb(col["rim"]))
    cr.stroke()
    if col["inner"]:
        badge_path(cr, shape, inset=3.2)
        cr.set_line_width(1.0)
        cr.set_source_rgba(*rgb(col["inner"], 0.9))
        cr.stroke()
    # A gloss on the upper half.
    cr.save()
    badge_path(cr, shape, inset=1.4)
    cr.clip()
    gloss = cairo.LinearGradient(0, 0, 0, SIZE / 2)
    gloss.add_color_stop_rgba(0, 1, 1, 1, 0.10)
    gloss.add_color_stop_rgba(1, 1, 1, 1, 0.0)
    cr.rectangle(0, 0, SIZE, SIZE / 2)
    cr.set_source(gloss)
    cr.fill()
    cr.restore()

    # Glyph: 24-unit grid scaled into the badge, with a shadow under it.
    drawing, filled = GLYPHS[button]
    scale = 36 / 24
    offset = (SIZE - 24 * scale) / 2

    def glyph(dx, dy):
        cr.save()
        cr.translate(offset + dx, offset + dy)
        cr.scale(scale, scale)
        cr.new_path()
        drawing(cr)
        cr.restore()

    def paint(source, dx=0.0, dy=0.0):
        glyph(dx, dy)
        cr.set_source(source)
        cr.set_line_cap(cairo.LINE_CAP_ROUND)
        cr.set_line_join(cairo.LINE_JOIN_ROUND)
        if filled:
            cr.set_line_width(1.6 * scale)
            cr.fill_preserve()
            cr.stroke()
        else:
            cr.set_line_width(2.1 * scale)
            cr.stroke()

    paint(cairo.SolidPattern(0, 0, 0, 0.55), 0, 1.3)
    shade = cairo.LinearGradient(0, offset, 0, SIZE - offset)
    shade.add_color_stop_rgba(0, *rgb(col["glyph_top"]))
    shade.add_color_stop_rgba(1, *rgb(col["glyph"]))
    paint(shade)
    return surface


def write_all():
    count = 0
    for theme_id, folder in tp.IMAGES_DIRS.items():
        target = IMAGES / folder
        target.mkdir(parents=True, exist_ok=True)
        for button, file_name in ICON_FILES:
            draw_icon(theme_id, button).write_to_png(str(target / file_name))
            count += 1
    return count


def contact_sheet(path, cell=30):
    """Every theme's icons at toolbar size, each row on its theme's toolbar colour."""
    rows = list(tp.IMAGES_DIRS)
    pad = 6
    width = 120 + len(ICON_FILES) * (cell + pad)
    height = len(rows) * (cell + pad) + pad
    sheet = cairo.ImageSurface(cairo.FORMAT_ARGB32, width, height)
    cr = cairo.Context(sheet)
    pals = tp.palettes()
    for r, theme_id in enumerate(rows):
        y = pad + r * (cell + pad)
        bg = tp.BORING_NEUTRALS["dark"]["toolbar_bg"] if theme_id == "boring" else pals[theme_id]["toolbar_bg"]
        text = tp.BORING_NEUTRALS["dark"]["text"] if theme_id == "boring" else pals[theme_id]["text"]
        cr.rectangle(0, y - pad / 2, width, cell + pad)
        cr.set_source_rgba(*rgb(bg))
        cr.fill()
        cr.set_source_rgba(*rgb(text))
        cr.select_font_face("DejaVu Sans", cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_NORMAL)
        cr.set_font_size(10)
        cr.move_to(4, y + cell / 2 + 4)
        cr.show_text(theme_id)
        for c, (button, _) in enumerate(ICON_FILES):
            icon = draw_icon(theme_id, button)
            cr.save()
            cr.translate(120 + c * (cell + pad), y)
            cr.scale(cell / SIZE, cell / SIZE)
            cr.set_source_surface(icon, 0, 0)
            cr.get_source().set_filter(cairo.FILTER_BEST)
            cr.paint()
            cr.restore()
    sheet.write_to_png(path)


def main(argv):
    print(f"{write_all()} icons written under {IMAGES}")
    if len(argv) > 2 and argv[1] == "--sheet":
        contact_sheet(argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
