#!/bin/sh
# The shared library must define exactly the eight ambrel functions, and
# carry nothing of yyjson (which only the tests and ambrel-status use).
set -eu
library=$1
symbols=$(${NM:-nm} -D --defined-only "$library" | awk '{ print $NF }' | sort)
expected=$(printf '%s\n' ambrel_free_string ambrel_last_error ambrel_power ambrel_status ambrel_watch_close \
                          ambrel_watch_handle ambrel_watch_open ambrel_watch_wait)
if [ "$symbols" != "$expected" ]; then
  echo "exported symbols differ from the eight functions:"
  echo "$symbols"
  exit 1
fi
if grep -qi yyjson "$library"; then
  echo "the library carries yyjson"
  exit 1
fi
soname=$(objdump -p "$library" | awk '$1 == "SONAME" { print $2 }')
[ "$soname" = libambrel.so.1 ] || { echo "SONAME is '$soname'"; exit 1; }
echo "exports: $(echo $symbols); SONAME $soname"
