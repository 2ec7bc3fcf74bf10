#!/usr/bin/env python3
"""Writes the output that run-local-output.sh cats through the application's local shell.

  make-workloads.py FOLDER [MiB of glyph pages [columns rows]]

glyphs-COLUMNSxROWS (80x24 unless given): a page of a few thousand distinct symbols (Latin-1 and Latin Extended, Greek, Cyrillic,
IPA, arrows, mathematical and technical symbols, box drawing, other symbols and a few emoji) written again and again on the
alternate screen, each time from its top left corner, as a full-screen program redraws its window.
yes-lines: `y` lines, 32 MiB unless OUTPUT_LINES_MIB says otherwise, made once.
top-, bottom- and small-COLUMNSxROWS, made with the glyph pages when a grid is given: as many `y` lines in a scroll region of the
top half of the grid, of its bottom half, and of five rows in its middle, each written from the region's last row, as a pager,
a status line or a split window scrolls.
"""
import os
import sys
import unicodedata

folder = sys.argv[1]
glyph_mib = float(sys.argv[2]) if len(sys.argv) > 2 else 4
cols, rows = (int(sys.argv[3]), int(sys.argv[4])) if len(sys.argv) > 4 else (80, 24)
line_feeds = b"y\n" * int(float(os.environ.get("OUTPUT_LINES_MIB", 32)) * (1 << 19))

# Latin-1 and Latin Extended, IPA, Greek, Cyrillic, arrows, mathematical operators, technical
# symbols, box drawing, miscellaneous symbols, dingbats, supplemental arrows and miscellaneous
# symbols and arrows: most of the last ones are in no monospaced face and come from fallback faces.
ranges = [(0x00A1, 0x00FF), (0x0100, 0x024F), (0x0250, 0x02AF), (0x0370, 0x03FF), (0x0400, 0x04FF),
          (0x2190, 0x21FF), (0x2200, 0x22FF), (0x2300, 0x23FF), (0x2500, 0x257F), (0x2600, 0x26FF),
          (0x2700, 0x27BF), (0x2900, 0x297F), (0x2B00, 0x2BFF)]
# Unicode 16 made the trigrams and digrams wide, which the Python here may not know yet: taken
# as one column, each of them pushes its line past the grid's edge, and every page then scrolls
# the screen by a row or more instead of being written over the last one.
wide_since_unicode_16 = set(range(0x2630, 0x2638)) | set(range(0x268A, 0x2690))
symbols = []
for lo, hi in ranges:
    for code in range(lo, hi + 1):
        ch = chr(code)
        # One column each: no marks, no unassigned or wide code points.
        if unicodedata.category(ch) in ("Mn", "Me", "Cn", "Cc", "Cf") or unicodedata.east_asian_width(ch) in "WF":
            continue
        if code in wide_since_unicode_16:
            continue
        symbols.append(ch)
emoji = ["\U0001F600", "\U0001F680", "\U0001F44D", "\u2764\uFE0F", "\U0001F389", "\U0001F34E"]

lines = []
k = 0
for row in range(rows):
    line = []
    width = 0
    while width < cols:
        if (row * 7 + width) % 53 == 0 and width + 2 <= cols:
            line.append(emoji[(row + width) % len(emoji)])
            width += 2
        else:
            line.append(symbols[k % len(symbols)])
            k += 1
            width += 1
    lines.append("".join(line))
page = ("\x1b[H" + "\r\n".join(lines)).encode()
count = max(1, int(glyph_mib * (1 << 20) / len(page)))
with open(f"{folder}/glyphs-{cols}x{rows}", "wb") as out:
    out.write(b"\x1b[?1049h\x1b[2J")
    for _ in range(count):
        out.write(page)
    out.write(b"\x1b[?1049l")

if not os.path.exists(f"{folder}/yes-lines"):
    with open(f"{folder}/yes-lines", "wb") as out:
        out.write(line_feeds)

if len(sys.argv) > 4:
    half, middle = max(2, rows // 2), max(1, rows // 2 - 2)
    regions = {"top": (1, half), "bottom": (half, rows), "small": (middle, middle + 4)}
    for name, (top, bottom) in regions.items():
        with open(f"{folder}/{name}-{cols}x{rows}", "wb") as out:
            out.write(f"\x1b[{top};{bottom}r\x1b[{bottom};1H".encode())
            out.write(line_feeds)
            out.write(b"\x1b[r")
