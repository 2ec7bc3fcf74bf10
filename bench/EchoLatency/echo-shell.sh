#!/bin/sh
# The "shell" of an echo measurement: a cleared screen, a steady block caret, and cat, whose input
# the pseudo-terminal echoes at once.
printf '\033[2J\033[H\033[2 q'
exec cat
