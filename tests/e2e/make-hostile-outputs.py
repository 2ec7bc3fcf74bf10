#!/usr/bin/env python3
"""Writes output a hostile host could print, one file per case, into the folder given."""
import base64
import os
import struct
import sys
import zlib

ESC = "\x1b"
CSI = ESC + "["
OSC = ESC + "]"
ST = ESC + "\\"


def kitty_placement(columns, rows, image_id=0):
    ident = f",i={image_id}" if image_id else ""
    return f"{ESC}_Ga=T,f=32,s=1,v=1,c={columns},r={rows}{ident};AAAA/w=={ST}"


def hebrew_paragraph(columns, rows):
    words = ["שלום", "עולם", "אבגד", "מילה", "ספר", "תורה"]
    text, length, i = [], 0, 0
    while length < columns * rows:
        word = words[i % len(words)]
        text.append(word)
        length += len(word) + 1
        i += 1
    return " ".join(text)


def sixel_raster(width, height, repeats):
    row = f"#1!{width}~"
    body = (row + "-") * repeats
    return f"{ESC}Pq\"1;1;{width};{height}#1;2;100;0;0{body}{ST}"


def png(width, height, rgb):
    row = b"\x00" + bytes(rgb) * width
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(row * height)) + chunk(b"IEND", b"")


# Zero pixels, zlib compressed, in chunks as programs send a large image: a few hundred KB that
# inflate to side x side x 4 bytes.
def kitty_zlib_chunked(side, chunk=4096):
    text = base64.b64encode(zlib.compress(bytes(side * side * 4), 9)).decode()
    out = []
    for at in range(0, len(text), chunk):
        keys = f"a=T,f=32,o=z,s={side},v={side},i=1,q=2,m=1" if at == 0 else ("m=0" if at + chunk >= len(text) else "m=1")
        out.append(f"{ESC}_G{keys};{text[at:at + chunk]}{ST}")
    return "".join(out)


# An image file one cell in size: each costs one row, so the ring holds hundreds of them.
def inline_image(file):
    return f"{OSC}1337;File=inline=1;width=1;height=1:{base64.b64encode(file).decode()}\x07\n"


CASES = {
    # Ordinary output, for comparison.
    "plain-lines": "".join(f"line {n} of ordinary output\n" for n in range(2_000)),
    "combining-marks": "e" + "\u0301" * 20_000 + "\n",
    "zwj-chain": "\u200d".join(["\U0001F469"] * 15_000) + "\n",
    "kitty-one-huge-placement": kitty_placement(3000, 1500) + "\n",
    "kitty-59-placements": "".join(kitty_placement(400, 200) for _ in range(59)) + "\n",
    "hebrew-paragraph": hebrew_paragraph(200, 490) + "\n",
    "repeat-counts": ("a" + CSI + "65535b") * 200 + "\n",
    "rectangles": (CSI + "88;1;1;9999;9999$x" + CSI + "1;1;9999;9999;1;2;2;1$v") * 2_000 + "\n",
    "parameter-flood": (CSI + ";".join(["1"] * 50_000) + "m") * 20 + CSI + "0m\n",
    "title-stack": OSC + "2;" + "t" * 4096 + "\x07" + (CSI + "22t") * 10_000 + (CSI + "23t") * 10_000 + "\n",
    "link-flood": "".join(f"{OSC}8;;https://example.invalid/{n}{ST}l{OSC}8;;{ST}" for n in range(100_000)) + "\n",
    # Past the engine's 16 MiB string limit.
    "unterminated-osc": OSC + "2;" + "a" * (24 * 1024 * 1024),
    "unterminated-dcs": ESC + "P1$q" + "a" * (24 * 1024 * 1024),
    "unterminated-kitty-payload": ESC + "_Ga=T,f=32,s=4000,v=4000;" + "A" * (24 * 1024 * 1024),
    "sixel-huge-raster": sixel_raster(10_000, 10_000, 200) + "\n",
    # 285 bytes each that declare a band 10,000 pixels wide and move down 270 bands.
    "sixels-wide-bands": (ESC + "Pq#0!10000~" + "-" * 270 + ST) * 10 + "\n",
    "kitty-zlib-huge-image": kitty_zlib_chunked(8000) + "\n",
    # 4 MiB of pixels each: one image many times, and many images.
    "inline-image-repeated": inline_image(png(1024, 1024, (200, 30, 30))) * 400,
    "inline-images-distinct": "".join(inline_image(png(1024, 1024, (n % 256, n // 256, 90))) for n in range(300)),
}


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, text in CASES.items():
        with open(os.path.join(folder, name), "w", encoding="utf-8") as out:
            out.write(text)
    print("\n".join(CASES))


if __name__ == "__main__":
    main()
