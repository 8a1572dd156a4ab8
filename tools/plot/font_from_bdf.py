#!/usr/bin/env python3
"""Writes font_9x15.h, the glyphs the PNG plot draws its text with, from the
X11 misc-fixed 9x15 font (public domain) in Debian's xfonts-base:

    zcat /usr/share/fonts/X11/misc/9x15.pcf.gz >9x15.pcf && pcf2bdf -o 9x15.bdf 9x15.pcf
    tools/plot/font_from_bdf.py 9x15.bdf >tools/plot/font_9x15.h
"""
import sys

# What plot titles and labels are written in: Latin, Greek, Cyrillic and
# common punctuation. Anything else is drawn as a box.
WANTED = [(0x20, 0x7E), (0xA0, 0x17F), (0x370, 0x3FF), (0x400, 0x45F),
          (0x2010, 0x2027), (0x2030, 0x203A), (0x20AC, 0x20AC), (0x2122, 0x2122),
          (0x2190, 0x2193), (0x2212, 0x2212), (0x25A1, 0x25A1)]


def glyphs(path):
    width = height = ascent = None
    out = {}
    code, bbx, rows = None, None, None
    for line in open(path, encoding="latin-1"):
        word = line.split()
        if not word:
            continue
        if word[0] == "FONTBOUNDINGBOX":
            width, height = int(word[1]), int(word[2])
        elif word[0] == "FONT_ASCENT":
            ascent = int(word[1])
        elif word[0] == "ENCODING":
            code = int(word[1])
        elif word[0] == "BBX":
            bbx = [int(w) for w in word[1:5]]
        elif word[0] == "BITMAP":
            rows = []
        elif word[0] == "ENDCHAR":
            w, h, xoff, yoff = bbx
            cell = [0] * height
            top = ascent - (yoff + h)
            for i, text in enumerate(rows):
                bits = int(text, 16) >> (len(text) * 4 - w)
                for x in range(w):
                    if bits & (1 << (w - 1 - x)):
                        column = xoff + x
                        if 0 <= top + i < height and 0 <= column < width:
                            cell[top + i] |= 1 << (width - 1 - column)
            out[code] = cell
            rows = None
        elif rows is not None:
            rows.append(word[0])
    return width, height, ascent, out


def main():
    width, height, ascent, font = glyphs(sys.argv[1])
    ranges, data = [], []
    for first, last in WANTED:
        run = None
        for code in range(first, last + 1):
            if code in font:
                if run is None:
                    run = [code, code, len(data) // height]
                run[1] = code
                data.extend(font[code])
            elif run is not None:
                ranges.append(run)
                run = None
        if run is not None:
            ranges.append(run)
    print("// The glyphs the PNG plot writes with: the X11 misc-fixed 9x15 font,")
    print("// \"Public domain font.  Share and enjoy.\", from Debian's xfonts-base.")
    print("// Made by font_from_bdf.py (which says how); not edited by hand.")
    print("#pragma once\n\n#include <cstdint>\n")
    print("namespace tolvane::tools::plot_font {\n")
    print(f"inline constexpr int WIDTH = {width}, HEIGHT = {height}, ASCENT = {ascent};\n")
    print("// Code points first..last, their rows from `glyph` on.")
    print("struct Range {\n    char32_t first, last;\n    uint32_t glyph;\n};\n")
    print("inline constexpr Range RANGES[] = {")
    for first, last, glyph in ranges:
        print(f"    {{0x{first:04X}, 0x{last:04X}, {glyph}}},")
    print("};\n")
    print(f"// HEIGHT rows a glyph, top first; bit {width - 1} is the leftmost pixel.")
    print("inline constexpr uint16_t ROWS[] = {")
    for i in range(0, len(data), height):
        print("    " + ", ".join(f"0x{v:03X}" for v in data[i:i + height]) + ",")
    print("};\n\n}  // namespace tolvane::tools::plot_font")


main()
