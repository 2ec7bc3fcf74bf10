#!/bin/sh
# The "shell" of a start-up measurement: prints its marker at once, a band of one colour that
# nothing else in the window has (start-up's --marker), then keeps the terminal open.
printf '\033[48;2;255;0;255m%40s\033[0m\r\n' ''
exec cat
