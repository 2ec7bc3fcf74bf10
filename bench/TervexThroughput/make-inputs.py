#!/usr/bin/env python3
"""Writes the throughput inputs into the folder given (default ./tervex-inputs):
plain ASCII at 80 columns, the same after ESC ( B, seq-style short lines, SGR-heavy text,
CJK, emoji clusters (alone and mixed with accented letters), random cursor positioning, a full-screen program on the alternate
screen (one at 80x25 and, with moves and colours of every kind, one each at 80x25 and 300x100), a scroll region fed line feeds
and one large OSC payload. Then run:
    build/bench/tervex-throughput <folder>/*.txt
and the 300x100 input at its size:
    build/bench/tervex-throughput --cols 300 --rows 100 <folder>/alt-screen-moves-300x100.txt
"""
import base64
import os
import random
import sys

folder = sys.argv[1] if len(sys.argv) > 1 else "tervex-inputs"
os.makedirs(folder, exist_ok=True)
random.seed(1)
words = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor".split()


def write(name, text):
    with open(os.path.join(folder, name), "w", encoding="utf-8", newline="") as out:
        out.write(text)


def line80():
    text = ""
    while len(text) < 80:
        text += random.choice(words) + " "
    return text[:80]


ascii_text = "".join(line80() + "\r\n" for _ in range(10000))
write("ascii.txt", ascii_text)
write("ascii-after-sgr0.txt", "\x1b(B" + ascii_text)
write("seq.txt", "".join(f"{i}\r\n" for i in range(1, 1500000)))
sgr = []
for i in range(60000):
    sgr.append(f"\x1b[38;5;{i % 256}m\x1b[48;2;{i % 255};{i * 7 % 255};{i * 13 % 255}m{random.choice(words)}\x1b[0m ")
    if i % 10 == 9:
        sgr.append("\r\n")
write("sgr.txt", "".join(sgr))
write("cjk.txt", "".join("".join(chr(random.randrange(0x4E00, 0x9FA5)) for _ in range(40)) + "\r\n" for _ in range(50000)))
emoji = ["\U0001F600", "\U0001F44D\U0001F3FD", "\U0001F468\u200D\U0001F469\u200D\U0001F467", "\u2764\uFE0F",
         "\U0001F1E9\U0001F1EA", "\U0001F680"]
write("emoji.txt", "".join("".join(random.choice(emoji) for _ in range(20)) + "\r\n" for _ in range(30000)))
# Chat and log lines: ZWJ families, skin tones, flags, VS16 and combining marks among words.
mixed = emoji + ["\U0001F469\U0001F3FB\u200D\U0001F4BB", "\U0001F1EF\U0001F1F5", "\u263A\uFE0F", "e\u0301", "a\u0308\u0323",
                 "\U0001F44B\U0001F3FF", "\U0001F3F3\uFE0F\u200D\U0001F308"]
emoji_text = []
for _ in range(30000):
    line = ""
    while len(line) < 30:
        line += random.choice(words) + " " + random.choice(mixed) + " "
    emoji_text.append(line + "\r\n")
write("emoji-mixed.txt", "".join(emoji_text))
write("cursor.txt", "".join(f"\x1b[{random.randrange(1, 26)};{random.randrange(1, 81)}H{random.choice('abcdefghij')}"
                            for _ in range(1000000)))
alt = ["\x1b[?1049h"]
for _ in range(300000):
    alt.append(f"\x1b[{random.randrange(1, 26)};{random.randrange(1, 75)}H\x1b[38;5;{random.randrange(256)}m"
               f"{random.choice(words)[:6]}\x1b[m")
alt.append("\x1b[?1049l")
write("alt-screen.txt", "".join(alt))
write("scroll-region.txt", "\x1b[5;20r\x1b[20;1H" + "".join(f"{line80()[:60]}\n\r" for _ in range(100000)) + "\x1b[r")
write("osc.txt", "\x1b]1337;File=inline=1:" + base64.b64encode(os.urandom(6 << 20)).decode() + "\x07")
# Emoji of every kind and accented letters, 20 clusters a line, no words between them; from a
# generator of its own, so that the inputs above stay as they were.
clusters_random = random.Random(2)
clusters = emoji + ["\U0001F469\U0001F3FB\u200D\U0001F4BB", "\U0001F1EF\U0001F1F5", "\U0001F3F3\uFE0F\u200D\U0001F308",
                    "e\u0301", "a\u0308\u0323", "\U0001F44B\U0001F3FF"]
write("emoji-clusters.txt", "".join("".join(clusters_random.choice(clusters) for _ in range(20)) + "\r\n" for _ in range(30000)))
# A full-screen program redrawing at random places: a move, none to two colour or style changes
# (256-colour and direct foreground and background, bold, reset), then 1 to 20 printable ASCII
# characters that fit on the row; from a generator of its own, so that the inputs above stay as they were.
moves_random = random.Random(3)


def redraw(cols, rows, count):
    out = ["\x1b[?1049h"]
    for _ in range(count):
        length = moves_random.randint(1, 20)
        out.append(f"\x1b[{moves_random.randint(1, rows)};{moves_random.randint(1, cols - length + 1)}H")
        for _ in range(moves_random.choice((0, 1, 1, 2))):
            kind = moves_random.randrange(4)
            if kind == 0:
                out.append(f"\x1b[38;5;{moves_random.randrange(256)}m")
            elif kind == 1:
                out.append(f"\x1b[48;2;{moves_random.randrange(256)};{moves_random.randrange(256)};{moves_random.randrange(256)}m")
            else:
                out.append("\x1b[1m" if kind == 2 else "\x1b[0m")
        out.append("".join(chr(moves_random.randrange(0x20, 0x7F)) for _ in range(length)))
    out.append("\x1b[?1049l")
    return "".join(out)


write("alt-screen-moves.txt", redraw(80, 25, 250000))
write("alt-screen-moves-300x100.txt", redraw(300, 100, 250000))
