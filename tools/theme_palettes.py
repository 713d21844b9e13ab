#!/usr/bin/env python3
"""Palettes of the Lirevo themes: the source of src/themes/theme_palettes.inc.

Pirate's palette and Boring's neutrals are written out in full. Every other theme is given by
seven signature colours (bg, panel, panel_border, accent, accent_text, text, text_heading); its
other 37 tokens come from one rule, the same for every theme:

    token = blend(A, B, w)  =  A * w + B * (1 - w), channel by channel, halves to even

where A and B are two anchors and w a weight, both fixed per token in RECIPES below. The anchors
are the theme's own bg, panel, accent, text and text_heading, black and white, and two fixed hues
for the meaning-carrying tokens (GREEN for success, RED for danger and errors). panel_border and
accent_text are never anchors: in every theme but Pirate panel_border is the accent itself, and
accent_text is light in half of the themes, so either would leak into neutral tokens.

The anchors and weights were chosen by a least-squares fit of Pirate's palette from Pirate's own
seven colours (`--fit` repeats the search); the four lighter accent tokens were fitted to Pirate's
and Galaxy's accent families together. Galaxy's lighter accent tokens are known (its accent family
is what a mix with Galaxy as accent theme shows) and are kept as known, in KNOWN_TOKENS.
A few derived tokens are lightened past the rule so that the pages' text reads at 4.5:1
(CONTRAST_FIXES); Boring light's status_idle and status_paused are written a shade darker than
first drawn for the same reason (tools/theme_contrast.py --check holds every theme to it).
`--report` prints how close the rule comes to Pirate's real palette.

    tools/theme_palettes.py --write    regenerate src/themes/theme_palettes.inc
    tools/theme_palettes.py --check    exit 1 when the committed file differs from the rule
    tools/theme_palettes.py --report   distance of the rule's Pirate from the real Pirate
    tools/theme_palettes.py --fit      the search the recipes came from
"""

import itertools
import math
import pathlib
import sys

TOKENS = (
    "bg panel panel_border inset inset_border inset_edit accent accent_hover accent_text text "
    "text_heading text_muted border cancel_bg cancel_hover sel_bg sel_fg success success_active "
    "danger danger_track dropdown_bg section_bg row_hover secondary_bg secondary_hover toolbar_bg "
    "text_secondary danger_text success_btn success_btn_hover slider_track slider_progress "
    "slider_handle slider_handle_hover dropdown_hover dropdown_border status_error status_warn "
    "status_paused status_searching status_idle text_disabled slider_disabled_progress"
).split()
SIGNATURE = ("bg", "panel", "panel_border", "accent", "accent_text", "text", "text_heading")
ACCENT_FAMILY = ("accent", "accent_hover", "accent_text", "slider_progress", "slider_handle",
                 "slider_handle_hover", "status_searching", "sel_bg")


def _table(tokens, text):
    values = text.split()
    assert len(values) == len(tokens), (len(values), len(tokens))
    return dict(zip(tokens, values))


PIRATE = _table(TOKENS, """
    #0E0804 #1E0E06 #4A2A14 #0D0702 #3A2010 #1C1006 #C19048 #D9AE6E #140D06 #DED0B0
    #D9AE6E #8A7860 #4A2A14 #1A0804 #2E1208 #4F351A #F0E6CC #3D6830 #5C9E45 #8B2020
    #7B2020 #160A03 #1A0A04 #2E160A #2C1508 #3D1E0A #120A04 #BFAD8E #C05050 #2C4E22
    #3D6830 #3C1E0A #C19048 #E6C68A #F2DBA8 #2A1208 #3A2010 #E07070 #D7866A #D7C090
    #E6C68A #CBB68C #6A4828 #4A3218""")

NEUTRAL_TOKENS = [t for t in TOKENS if t not in ACCENT_FAMILY] + ["icon_badge"]
BORING_NEUTRALS = {
    "dark": _table(NEUTRAL_TOKENS, """
        #16181D #1E2128 #2E323C #121417 #2E323C #24272E #D6D9DE #F2F4F7 #8A8F98 #2E323C
        #1E2128 #2A2E36 #F2F4F7 #2F7D4F #3FA866 #B0413E #5C2A28 #1B1E24 #20232A #262A32
        #24272E #2A2E36 #16181D #A9AEB6 #E0837F #2F7D4F #3FA866 #2E323C #2A2E36 #363A44
        #E0837F #E0A96E #E3CE96 #8A8F98 #5A5F68 #3A3E46 #25292F"""),
    "light": _table(NEUTRAL_TOKENS, """
        #F5F6F8 #FFFFFF #DCE0E6 #F0F1F4 #DCE0E6 #FFFFFF #2B2E33 #15171A #6B7078 #DCE0E6
        #EDEEF1 #E2E4E8 #15171A #2F7D4F #3FA866 #C0433F #EAC6C5 #FFFFFF #EEF0F3 #E7E9ED
        #EDEEF1 #E2E4E8 #F5F6F8 #484C52 #B03A36 #2F7D4F #3FA866 #DCE0E6 #E2E4E8 #C9CDD3
        #B03A36 #B5652E #846A2C #696E76 #A6AAB1 #C9CDD3 #E7E9ED"""),
}

# id -> the seven signature colours, in SIGNATURE order (theme table order).
SIGNATURES = {
    "pirate": "#0E0804 #1E0E06 #4A2A14 #C19048 #140D06 #DED0B0 #D9AE6E",
    "galaxy": "#0B0E17 #131826 #4DE0FF #4DE0FF #071019 #D8E6F2 #F0F8FF",
    "forest": "#182615 #24331E #7FB069 #7FB069 #14200F #E4E9D8 #F2F5E8",
    "neon": "#0A0F0A #0F1A0F #33FF66 #33FF66 #04140A #B8FFC8 #CFFFDC",
    "solar": "#1F0D05 #331708 #E8720F #E8720F #2A0F03 #F0D9B5 #FFC15E",
    "earth": "#120E08 #241C10 #3F9468 #3F9468 #080604 #B8A587 #D4B980",
    "water": "#050F0E #0D211F #2FBFAE #2FBFAE #020706 #7FB8B0 #A8ECE3",
    "fire": "#0A0604 #1A0E08 #E85D1A #E85D1A #040302 #D69068 #FFB25C",
    "air": "#070B15 #121B2C #5FA8E0 #5FA8E0 #030509 #A8C0DE #EAF3FF",
    "ruby": "#0B0305 #1E0810 #D6284A #D6284A #FBE7EA #D2A0AA #F5D2DA",
    "sapphire": "#050810 #0D1730 #3A6FEA #3A6FEA #E8F0FF #9FB8E0 #D6E6FF",
    "amethyst": "#0B0612 #1D1030 #9B5FE0 #9B5FE0 #F5EEFC #C6AEDD #EBDCF7",
    "diamond": "#050A10 #0E1A26 #7FCCFF #7FCCFF #04141F #A8CBE0 #E4F5FF",
    "emerald": "#050F09 #0E2416 #2ECC71 #2ECC71 #04150A #9FD9B4 #D6FCE4",
    "gold": "#120C04 #2C1D0A #E8B23A #E8B23A #241A06 #D9B978 #FFE9A8",
    "blood_ritual": "#0B0304 #1E080B #D6203A #D6203A #FAE6E9 #D2A0A7 #F5D2D7",
    "moon_oracle": "#03060B #08111E #8FAEE0 #8FAEE0 #091220 #A0B3D2 #D2DFF5",
    "star_seer": "#05030B #0E081E #E0C468 #E0C468 #FAF5E6 #ACA0D2 #DBD2F5",
    "sun_priestess": "#0B0703 #1E1408 #FFA83A #FFA83A #FAF1E6 #D2BCA0 #F5E6D2",
    "verdant_witch": "#030B04 #081E0C #5AC26E #5AC26E #E6FAEA #A0D2A9 #D2F5D9",
    "void_tarot": "#05030B #0F081E #8158E0 #8158E0 #ECE6FA #AFA0D2 #DCD2F5",
    "abyssal_shadow": "#04080A #0A2024 #2FA8B8 #2FA8B8 #F5EEDD #78C6D1 #B0DEE4",
    "coral_sanctuary": "#140704 #32160C #D96A3C #D96A3C #F5EEDD #E69E80 #F1C6B5",
    "deepsea_mystic": "#05070F #0F142D #4A5FD8 #4A5FD8 #F5EEDD #8997E6 #BAC2F0",
    "pearl_kingdom": "#0F0A10 #2B202B #C79FC2 #C79FC2 #1A1005 #DBC1D7 #EADBE8",
    "sirens_embrace": "#031012 #0A2C2B #2FC9B8 #2FC9B8 #1A1005 #78DCD1 #B0EAE4",
    "tidal_currents": "#04120A #0A2718 #2F9D6A #2F9D6A #F5EEDD #78BF9E #B0DAC6",
    "champagne_marquee": "#1C130A #362A19 #C9A96E #C9A96E #1A1005 #DCC7A1 #EADEC8",
    "emerald_velvet": "#040F08 #0A2615 #2FA85C #2FA85C #F5EEDD #78C695 #B0DEC1",
    "noir_ballroom": "#08080A #251F0E #C9A227 #C9A227 #1A1005 #DCC373 #EADCAD",
    "onyx_private_club": "#0A0806 #241B0E #B8863D #B8863D #F5EEDD #D1B081 #E4D1B5",
    "ruby_lounge": "#120407 #2B0B11 #B8324A #B8324A #F5EEDD #D17A89 #E4B1BA",
    "sapphire_jazz": "#050912 #0B162D #2E5FC7 #2E5FC7 #F5EEDD #7797DB #B0C2EA",
}
SIGNATURES = {k: _table(SIGNATURE, v) for k, v in SIGNATURES.items()}

# Theme id -> icon folder below webui/Images, in the display order of the theme table.
IMAGES_DIRS = {
    "pirate": "Pirate", "boring": "Boring",
    "galaxy": "Universe/Galaxy", "forest": "Universe/Forest", "neon": "Universe/Neon",
    "solar": "Universe/Solar",
    "earth": "Elements/Earth", "water": "Elements/Water", "fire": "Elements/Fire",
    "air": "Elements/Air",
    "ruby": "Crystal/Ruby", "sapphire": "Crystal/Sapphire", "amethyst": "Crystal/Amethyst",
    "diamond": "Crystal/Diamond", "emerald": "Crystal/Emerald", "gold": "Crystal/Gold",
    "blood_ritual": "Arcana/Blood Ritual", "moon_oracle": "Arcana/Moon Oracle",
    "star_seer": "Arcana/Star Seer", "sun_priestess": "Arcana/Sun Priestess",
    "verdant_witch": "Arcana/Verdant Witch", "void_tarot": "Arcana/Void Tarot",
    "abyssal_shadow": "Abyssal Realms/Abyssal Shadow",
    "coral_sanctuary": "Abyssal Realms/Coral Sanctuary",
    "deepsea_mystic": "Abyssal Realms/Deepsea Mystic",
    "pearl_kingdom": "Abyssal Realms/Pearl Kingdom",
    "sirens_embrace": "Abyssal Realms/Sirens Embrace",
    "tidal_currents": "Abyssal Realms/Tidal Currents",
    "champagne_marquee": "Art Deco Royale/Champagne Marquee",
    "emerald_velvet": "Art Deco Royale/Emerald Velvet",
    "noir_ballroom": "Art Deco Royale/Noir Ballroom",
    "onyx_private_club": "Art Deco Royale/Onxy Private Club",
    "ruby_lounge": "Art Deco Royale/Ruby Lounge",
    "sapphire_jazz": "Art Deco Royale/Sapphire Jazz",
}
COLLECTIONS = {
    "universe": ["galaxy", "forest", "neon", "solar"],
    "elements": ["earth", "water", "fire", "air"],
    "crystal": ["ruby", "sapphire", "amethyst", "diamond", "emerald", "gold"],
    "arcana": ["blood_ritual", "moon_oracle", "star_seer", "sun_priestess", "verdant_witch",
               "void_tarot"],
    "abyssal_realms": ["abyssal_shadow", "coral_sanctuary", "deepsea_mystic", "pearl_kingdom",
                       "sirens_embrace", "tidal_currents"],
    "art_deco_royale": ["champagne_marquee", "emerald_velvet", "noir_ballroom",
                        "onyx_private_club", "ruby_lounge", "sapphire_jazz"],
}
BORING_DEFAULT_ACCENT = {"dark": "#5AA9E6", "light": "#2E7BC4"}
BORING_ICON_RECOLOR = {"badge": "#25292F", "glyph": "#EBEEF2"}

# Tokens known beyond the signature colours; they are kept instead of derived.
KNOWN_TOKENS = {
    "galaxy": {"accent_hover": "#7CEBFF", "slider_handle": "#7CEBFF",
               "slider_handle_hover": "#A6F3FF", "status_searching": "#7CEBFF"},
}

# Tokens moved off the rule so that what the pages draw with them reads at 4.5:1
# (tools/theme_contrast.py): each the rule's colour lightened by the least that does it.
CONTRAST_FIXES = {
    "ruby_lounge": {"text_secondary": "#B86F7B"},  # rule #B36673: 4.11:1 on secondary_bg
    "deepsea_mystic": {"text_secondary": "#7480C6"},  # rule #737FC5: 4.49:1 on secondary_bg
    "sapphire_jazz": {"text_secondary": "#6984BE"},  # rule #6480BC: 4.31:1 on secondary_bg
}

# The fixed hues of the meaning-carrying tokens (fitted with the recipes).
GREEN = "#8AED6A"
RED = "#C52E2F"

# token -> (anchor A, anchor B, weight of A).
RECIPES = {
    "inset": ("bg", "black", 0.83),
    "inset_border": ("accent", "panel", 0.16),
    "inset_edit": ("bg", "panel", 0.04),
    "accent_hover": ("white", "accent", 0.25),
    "text_muted": ("text", "panel", 0.55),
    "border": ("accent", "panel", 0.25),
    "cancel_bg": ("panel", "black", 0.82),
    "cancel_hover": ("accent", "panel", 0.08),
    "sel_bg": ("accent", "panel", 0.30),
    "sel_fg": ("white", "text_heading", 0.65),
    "success": ("green", "bg", 0.43),
    "success_active": ("green", "bg", 0.65),
    "danger": ("red", "bg", 0.69),
    "danger_track": ("red", "bg", 0.60),
    "dropdown_bg": ("panel", "black", 0.72),
    "section_bg": ("panel", "black", 0.82),
    "row_hover": ("accent", "panel", 0.08),
    "secondary_bg": ("accent", "panel", 0.08),
    "secondary_hover": ("accent", "panel", 0.14),
    "toolbar_bg": ("bg", "panel", 0.75),
    "text_secondary": ("text", "panel", 0.82),
    "danger_text": ("red", "text", 0.78),
    "success_btn": ("green", "bg", 0.32),
    "success_btn_hover": ("green", "bg", 0.43),
    "slider_track": ("accent", "panel", 0.14),
    "slider_progress": ("accent", "accent", 1.0),
    "slider_handle": ("white", "accent", 0.32),
    "slider_handle_hover": ("white", "accent", 0.53),
    "dropdown_hover": ("accent", "panel", 0.06),
    "dropdown_border": ("accent", "panel", 0.16),
    "status_error": ("red", "white", 0.68),
    "status_warn": ("red", "text", 0.49),
    "status_paused": ("text", "accent", 0.72),
    "status_searching": ("white", "accent", 0.32),
    "status_idle": ("text", "accent", 0.63),
    "text_disabled": ("accent", "panel", 0.47),
    "slider_disabled_progress": ("accent", "panel", 0.27),
}
assert sorted(RECIPES) == sorted(t for t in TOKENS if t not in SIGNATURE)


def hex_to_rgb(colour):
    c = colour.lstrip("#")
    return tuple(int(c[i:i + 2], 16) for i in (0, 2, 4))


def rgb_to_hex(channels):
    # round() goes to the even neighbour on exact halves, as the program's own blend does.
    return "#" + "".join("%02X" % max(0, min(255, round(v))) for v in channels)


def blend(a, b, w):
    return rgb_to_hex([x * w + y * (1 - w) for x, y in zip(hex_to_rgb(a), hex_to_rgb(b))])


def anchors(signature):
    found = {k: signature[k] for k in ("bg", "panel", "accent", "text", "text_heading")}
    found.update(black="#000000", white="#FFFFFF", green=GREEN, red=RED)
    return found


def derive(signature):
    """The 44-token palette the rule gives for seven signature colours."""
    at = anchors(signature)
    palette = {}
    for token in TOKENS:
        if token in SIGNATURE:
            palette[token] = signature[token]
        else:
            a, b, w = RECIPES[token]
            palette[token] = blend(at[a], at[b], w)
    return palette


def palettes():
    """Fixed palettes of every theme but Boring: Pirate as written, the others derived."""
    result = {}
    for tid, sig in SIGNATURES.items():
        result[tid] = dict(PIRATE) if tid == "pirate" else derive(sig)
        result[tid].update(KNOWN_TOKENS.get(tid, {}))
        result[tid].update(CONTRAST_FIXES.get(tid, {}))
    return result


def boring_palette(variant, accent=None):
    """Boring's neutrals with its accent family (the program's own derivation)."""
    n = dict(BORING_NEUTRALS[variant])
    accent = accent or BORING_DEFAULT_ACCENT[variant]
    r, g, b = hex_to_rgb(accent)
    light = variant == "light"
    n["accent"] = accent
    n["accent_hover"] = blend("#FFFFFF", accent, 0.14)
    n["accent_text"] = "#101418" if (0.299 * r + 0.587 * g + 0.114 * b) / 255 > 0.6 else "#FFFFFF"
    n["slider_progress"] = accent
    n["slider_handle"] = blend("#FFFFFF", accent, 0.26)
    n["slider_handle_hover"] = blend("#FFFFFF", accent, 0.40)
    n["status_searching"] = blend("#000000", accent, 0.08) if light else blend("#FFFFFF", accent, 0.16)
    n["sel_bg"] = blend(accent, n["panel"], 0.30)
    return n


# ---- colour distance ----

def _lab(colour):
    def lin(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (lin(v) for v in hex_to_rgb(colour))
    x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047
    y = 0.2126 * r + 0.7152 * g + 0.0722 * b
    z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883
    f = lambda t: t ** (1 / 3) if t > 0.008856 else 7.787 * t + 16 / 116
    return 116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))


def delta_e(a, b):
    """CIE76 colour difference."""
    return math.dist(_lab(a), _lab(b))


def rgb_distance(a, b):
    return math.dist(hex_to_rgb(a), hex_to_rgb(b))


# ---- the generated C++ table ----

INC_PATH = pathlib.Path(__file__).resolve().parent.parent / "src" / "themes" / "theme_palettes.inc"


def _cpp_map(name, palette, keys):
    lines = [f"inline const ColourTable {name} = {{"]
    for k in keys:
        lines.append(f'    {{"{k}", "{palette[k]}"}},')
    lines.append("};")
    return "\n".join(lines)


def render_inc():
    out = [
        "// Generated by tools/theme_palettes.py from the themes' signature colours; do not edit.",
        "// Regenerate with: tools/theme_palettes.py --write",
        "// clang-format off",
        "namespace lirevo::detail {",
        "",
    ]
    for tid, palette in palettes().items():
        out.append(_cpp_map(f"PALETTE_{tid.upper()}_DARK", palette, TOKENS))
        out.append("")
    for variant, neutrals in BORING_NEUTRALS.items():
        out.append(_cpp_map(f"NEUTRALS_BORING_{variant.upper()}", neutrals, NEUTRAL_TOKENS))
        out.append("")
    out.append("}  // namespace lirevo::detail")
    out.append("// clang-format on")
    return "\n".join(out) + "\n"


def report():
    derived = derive(SIGNATURES["pirate"])
    rows = []
    for t in TOKENS:
        if t in SIGNATURE:
            continue
        rows.append((t, PIRATE[t], derived[t], rgb_distance(PIRATE[t], derived[t]),
                     delta_e(PIRATE[t], derived[t])))
    print(f"{'token':26} {'Pirate':8} {'rule':8} {'RGB dist':>8} {'dE76':>6}")
    for t, real, made, d, e in rows:
        print(f"{t:26} {real:8} {made:8} {d:8.1f} {e:6.1f}")
    n = len(rows)
    print(f"\n{n} derived tokens: RGB distance mean {sum(r[3] for r in rows) / n:.1f}, "
          f"max {max(r[3] for r in rows):.1f}; dE76 mean {sum(r[4] for r in rows) / n:.1f}, "
          f"max {max(r[4] for r in rows):.1f}; exact {sum(1 for r in rows if r[3] == 0)}")
    galaxy = derive(SIGNATURES["galaxy"])
    print("\nGalaxy's lighter accent tokens (known, kept as known) against the rule:")
    for t, real in KNOWN_TOKENS["galaxy"].items():
        print(f"  {t:22} {real} {galaxy[t]} dE76 {delta_e(real, galaxy[t]):.1f}")


def fit():
    """For every derived token, the best anchor pair and weight for Pirate (by RGB distance)."""
    at = anchors(SIGNATURES["pirate"])
    for t in TOKENS:
        if t in SIGNATURE:
            continue
        best = None
        for a, b in itertools.permutations(at, 2):
            for i in range(101):
                e = rgb_distance(blend(at[a], at[b], i / 100), PIRATE[t])
                if best is None or e < best[0]:
                    best = (e, a, b, i / 100)
        print(f"{t:26} {best[1]:>12} {best[2]:>12} {best[3]:.2f}  RGB distance {best[0]:.1f}")


def main(argv):
    mode = argv[1] if len(argv) > 1 else "--report"
    if mode == "--write":
        INC_PATH.write_text(render_inc())
    elif mode == "--check":
        if not INC_PATH.exists() or INC_PATH.read_text() != render_inc():
            print(f"{INC_PATH} is not what tools/theme_palettes.py generates; run it with --write")
            return 1
    elif mode == "--report":
        report()
    elif mode == "--fit":
        fit()
    else:
        print(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
