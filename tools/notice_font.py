#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Makes the notice's serif font: the glyphs of the notice's texts, taken from a system font.

  notice_font.py FONT INDEX FAMILY SOURCE OUT

FONT (face INDEX of a collection) is the serif font that the notice would otherwise load whole
(Noto Serif CJK SC): mapped for a few dozen characters, it holds about 5 MiB of the program's
memory for as long as the program runs. OUT is the same font with only the characters of the
string literals in SOURCE (the notice's C++ file), renamed FAMILY: a modified font may not keep
the original's reserved names. Needs fontTools (Debian: python3-fonttools); the same inputs give
the same bytes (no time stamp). scripts/update-notice-font runs it.
"""

import re
import sys

from fontTools import subset
from fontTools.ttLib import TTFont

# The name records that carry the family's name: family, unique ID, full name, PostScript name,
# typographic family, and the variations' PostScript prefix.
FAMILY_NAMES = (1, 3, 4, 6, 16, 25)


def literal_characters(source: str) -> str:
    """Every character other than ASCII in the C++ string literals of `source`."""
    text = "".join(re.findall(r'"((?:[^"\\\n]|\\.)*)"', source))
    return "".join(sorted({c for c in text if ord(c) > 0x7F}))


def main(argv: list) -> int:
    if len(argv) != 6:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    font_path, index, family, source_path, out = argv[1:]
    with open(source_path, encoding="utf-8") as source:
        characters = literal_characters(source.read())
    if not characters:
        print(f"{source_path}: no text to make a font for", file=sys.stderr)
        return 1

    font = TTFont(font_path, fontNumber=int(index), recalcTimestamp=False)
    options = subset.Options()
    options.layout_features = ["*"]  # the vertical and the full-width forms as the font has them
    options.name_IDs = ["*"]  # copyright and licence included
    options.name_languages = ["*"]
    options.notdef_outline = True
    subsetter = subset.Subsetter(options)
    subsetter.populate(text=characters)
    subsetter.subset(font)

    missing = [c for c in characters if ord(c) not in font.getBestCmap()]
    if missing:
        print(f"{font_path}: no glyph for {''.join(missing)}", file=sys.stderr)
        return 1
    postscript = re.sub(r"[^A-Za-z0-9-]", "", family)
    for record in font["name"].names:
        if record.nameID in FAMILY_NAMES:
            record.string = postscript if record.nameID in (6, 25) else family
    if "CFF " in font:
        cff = font["CFF "].cff
        cff.fontNames = [postscript]
        top = cff.topDictIndex[0]
        for key in ("FullName", "FamilyName"):
            if hasattr(top, key):
                setattr(top, key, family)
    font.save(out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
