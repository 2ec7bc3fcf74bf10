#!/usr/bin/env python3
"""Run in the application's local shell: asks the terminal, as hostile output would, for kitty
images in plain files (t=f) and writes each answer to a line of the file named first. The files
are made in the folder named second: a missing one, a text file probed at two offsets (raw
pixels from a file of the user's would tell where it ends) and a PNG image."""
import base64
import os
import select
import struct
import sys
import termios
import tty
import zlib

ESC = b"\x1b"
ST = ESC + b"\\"


def png(width, height):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    rows = b"".join(b"\x00" + b"\x80\x40\x20" * width for _ in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def ask(tty_fd, keys, path):
    os.write(sys.stdout.fileno(), ESC + b"_Ga=t,i=1," + keys + b";" + base64.b64encode(path.encode()) + ST)
    reply = b""
    while not reply.endswith(ST):
        # Only a guard against hanging: the answer comes at once.
        ready, _, _ = select.select([tty_fd], [], [], 30)
        if not ready:
            return "no answer"
        reply += os.read(tty_fd, 1)
    return reply[reply.index(b";") + 1:-len(ST)].decode()


def main():
    answers, folder = sys.argv[1], sys.argv[2]
    with open(os.path.join(folder, "notes.txt"), "wb") as out:
        out.write(b"secret!!!\n")
    with open(os.path.join(folder, "picture.png"), "wb") as out:
        out.write(png(2, 2))
    probes = [
        (b"f=100", "missing"),
        (b"f=100", "notes.txt"),
        (b"f=24,s=1,v=1,O=7", "notes.txt"),
        (b"f=24,s=1,v=1,O=8", "notes.txt"),
        (b"f=100", "picture.png"),
    ]
    tty_fd = sys.stdin.fileno()
    saved = termios.tcgetattr(tty_fd)
    tty.setraw(tty_fd)
    try:
        lines = [ask(tty_fd, b"t=f," + keys, os.path.join(folder, name)) for keys, name in probes]
    finally:
        termios.tcsetattr(tty_fd, termios.TCSADRAIN, saved)
    with open(answers, "w") as out:
        out.write("\n".join(lines) + "\n")


main()
