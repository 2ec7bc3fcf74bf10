#!/bin/sh
# Checks tervex-headless from the outside: screen dump, exit code, standard input and a query
# the engine answers.
set -u
tool=$1
fail() { echo "FAIL: $*"; exit 1; }

out=$("$tool" --cols 20 --rows 3 --dump -- /bin/sh -c 'printf "hi\r\n  there"; exit 3')
[ $? -eq 3 ] || fail "exit code"
[ "$out" = "$(printf 'hi\n  there\n')" ] || fail "dump: $out"

out=$(printf 'abc\n' | "$tool" --rows 2 --dump -- sh -c 'read x; printf "got %s" "$x"')
[ $? -eq 0 ] || fail "stdin exit code"
case "$out" in *"got abc"*) ;; *) fail "stdin: $out" ;; esac

out=$("$tool" --dump --rows 2 -- bash --norc -c 'stty raw -echo; printf "\033P\$qm\033\\"; IFS= read -r -d "\\" r; printf "%s" "${r#?}" | od -An -c | tr -d " "')
case "$out" in *'P1$r'*) ;; *) fail "query: $out" ;; esac

"$tool" -- /bin/sh -c 'kill -9 $$'
[ $? -eq 137 ] || fail "signal exit code"
echo ok
