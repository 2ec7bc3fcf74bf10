#!/usr/bin/env python3
"""Writes FILE to standard output as cat does, then appends to REPORT how its time went.

  timed-cat.py FILE REPORT

The line holds the seconds it took, those it ran, those it waited for a core, and those it was
blocked, nearly all of them on a full terminal: the time its reader kept it waiting.
"""
import os
import sys
import time



def schedstat():
    """Seconds this process has run and has waited for a core."""
    with open("/proc/self/schedstat") as stat:
        return [int(field) / 1e9 for field in stat.read().split()[:2]]


path, report = sys.argv[1], sys.argv[2]
ran_before, waited_before = schedstat()
started = time.monotonic()
with open(path, "rb") as source:
    while chunk := source.read(131072):
        view = memoryview(chunk)
        while view:
            view = view[os.write(1, view):]
seconds = time.monotonic() - started
ran, waited = (now - before for now, before in zip(schedstat(), (ran_before, waited_before)))
with open(report, "a") as out:
    out.write(f"child {seconds:6.2f} s: ran {ran:5.2f} s, waited for a core {waited:5.2f} s, "
              f"blocked {max(0.0, seconds - ran - waited):5.2f} s\n")
