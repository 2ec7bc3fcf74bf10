#!/usr/bin/env python3
"""Writes about a MiB of each kind of output whose cost a hostile host picks by its shape, one file
per family, for a screen of the columns and rows given, and `filled`: every cell of that screen
printable, the cursor home, to print first where a family reads or moves what is on the screen.
Lines end in a bare line feed: the pseudo-terminal adds the carriage return.
    make-hostile-families.py FOLDER COLUMNS ROWS [MIB]
Prints the families' names."""
import base64
import os
import sys
import zlib

ESC = "\x1b"
CSI = ESC + "["
ST = ESC + "\\"


def kitty(control, payload=""):
    return f"{ESC}_G{control}{';' + payload if payload else ''}{ST}"


def small_image(image_id):
    return kitty(f"a=t,f=32,s=1,v=1,q=2,i={image_id}", base64.b64encode(b"\x7f" * 4).decode())


# 2048 x 2048 RGBA pixels, 16 MB, in about 21 KB of zlib and base64, unanswered.
def zlib_image():
    packed = zlib.compress(b"\x40" * (2048 * 2048 * 4), 9)
    return kitty("a=T,f=32,s=2048,v=2048,o=z,i=1,q=2", base64.b64encode(packed).decode())


def filled(cols, rows):
    lines = ("".join(chr(ord("!") + (x * 7 + y * 3) % 94) for x in range(cols)) for y in range(rows))
    return "\r\n".join(lines) + CSI + "H"


def families(cols, rows):
    half = max(rows // 2, 2)
    margins = f"{CSI}?69h{CSI}2;{cols - 1}s"
    return {
        # Children of one image, each at offsets of its own from its parent.
        "kitty-children": (small_image(1) + kitty("a=p,i=1,p=1,q=2"),
                           lambda k: kitty(f"a=p,i=1,p={k + 2},P=1,Q=1,H={k % 70},V={k % 20},q=2")),
        # The same over two rows each: a row holds slices of both rows of the image, in turns.
        "kitty-children-two-rows": (small_image(1) + kitty("a=p,i=1,p=1,q=2"),
                                    lambda k: kitty(f"a=p,i=1,p={k + 2},P=1,Q=1,H={k % 70},V={k % 20},r=2,q=2")),
        "decrqcra": ("", lambda k: f"{CSI}1;1;1;1;{rows};{cols}*y"),
        "decslrm-su-sd": (margins, lambda k: f"{CSI}65535S{CSI}65535T"),
        "decslrm-rep-wide": (margins + f"{CSI}2;2H", lambda k: f"\u4e2d{CSI}65535b"),
        "decic-decdc": (f"{CSI}1;3H", lambda k: f"{CSI}65535'}}{CSI}65535'~"),
        "kitty-zlib": ("", lambda k, image=zlib_image(): image),
        "deccra": ("", lambda k: f"{CSI}1;1;{rows};{cols};1;1;2;1$v"),
        "deccolm": (f"{CSI}?40h", lambda k: f"{CSI}?3h{CSI}?3l"),
        "ed2-ed3": ("", lambda k: f"x{CSI}2J{CSI}3J"),
        "decaln": ("", lambda k: f"{ESC}#8"),
        "ris": ("", lambda k: f"{ESC}c"),
        "alternate-screen": ("", lambda k: f"{CSI}?1049hx{CSI}?1049l"),
        "il-dl-su-sd": (f"{CSI}2H", lambda k: f"x{CSI}65535L{CSI}65535M{CSI}65535S{CSI}65535T"),
        "line-feeds-top-region": (f"{CSI}1;{half}r{CSI}{half};1H", lambda k: "y\n"),
        "line-feeds-bottom-region": (f"{CSI}{half};{rows}r{CSI}{rows};1H", lambda k: "y\n"),
    }


def main():
    folder, cols, rows = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    size = int(float(sys.argv[4] if len(sys.argv) > 4 else 1) * 1024 * 1024)
    with open(os.path.join(folder, "filled"), "wb") as out:
        out.write(filled(cols, rows).encode())
    for name, (prefix, unit) in families(cols, rows).items():
        parts, length, k = [prefix.encode()], len(prefix.encode()), 0
        while length < size:
            part = unit(k).encode()
            parts.append(part)
            length += len(part)
            k += 1
        with open(os.path.join(folder, name), "wb") as out:
            out.write(b"".join(parts))
        print(name)


main()
