#!/usr/bin/env python3
"""Prints inline images for inline-images-e2e.sh, and counts colours in its screenshots.

  inline-images.py show        kitty image 42, red, over 10 x 5 cells, then a sixel line plot
                               of 1600 x 900 pixels on a transparent canvas below it
  inline-images.py again       kitty image 42 sent again under its id, blue, and not placed
  inline-images.py count FILE  the pure red, green and blue pixels of a binary PPM picture
"""
import base64
import math
import sys

WIDTH, HEIGHT = 1600, 900


def line_rows():
    # A thick sine line: each column sets six rows from its top, so a picture scaled to the
    # window still shows pure colour along it.
    return [int(HEIGHT / 2 + HEIGHT / 3 * math.sin(x * 6 * math.pi / WIDTH)) for x in range(WIDTH)]


def sixel_plot():
    rows = line_rows()
    out = ["\x1bPq#1;2;0;100;0#1"]
    for top in range(0, HEIGHT, 6):
        bits = []
        for x in range(WIDTH):
            value = 0
            for k in range(6):
                y = top + k
                if y < HEIGHT and (x < 6 or y >= HEIGHT - 6 or rows[x] <= y < rows[x] + 6):
                    value |= 1 << k
            bits.append(value)
        x = 0
        while x < WIDTH:
            run = 1
            while x + run < WIDTH and bits[x + run] == bits[x]:
                run += 1
            out.append(("!%d" % run if run > 3 else "") + chr(63 + bits[x]) * (1 if run > 3 else run))
            x += run
        out.append("-")
    out.append("\x1b\\")
    return "".join(out)


def kitty(action, rgb):
    pixels = base64.b64encode(bytes(rgb) * (32 * 32)).decode()
    return "\x1b_G%s,f=24,s=32,v=32,i=42,q=2;%s\x1b\\" % (action, pixels)


def count(path):
    with open(path, "rb") as picture:
        data = picture.read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at : at + 1].isspace():
            at += 1
        if data[at : at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end : end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    pixels = data[at + 1 :]
    counts = {"red": 0, "green": 0, "blue": 0}
    for i in range(0, len(pixels) - 2, 3):
        r, g, b = pixels[i], pixels[i + 1], pixels[i + 2]
        if r > 240 and g < 15 and b < 15:
            counts["red"] += 1
        elif g > 240 and r < 15 and b < 15:
            counts["green"] += 1
        elif b > 240 and r < 15 and g < 15:
            counts["blue"] += 1
    print(counts["red"], counts["green"], counts["blue"])


if __name__ == "__main__":
    if sys.argv[1] == "show":
        sys.stdout.write("\x1b[?25l" + kitty("a=T,c=10,r=5", (255, 0, 0)) + "\r\n" + sixel_plot())
    elif sys.argv[1] == "again":
        sys.stdout.write(kitty("a=t", (0, 0, 255)))
    else:
        count(sys.argv[2])
    sys.stdout.flush()
