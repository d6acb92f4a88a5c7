#!/bin/sh
# Every compile goes through here: cmake/compile.sh [ccache] <compiler> <arguments>.
#
# A precompiled header is made by compiling its header with `-include` of that same
# header, and GCC then reads the .gch the previous build left beside it instead of the
# header: an edited header would not reach the new .gch, and the compiler cache keyed
# it on the old .gch's bytes, so no other build folder ever matched the cached entry
# (and every test object keyed on that .gch missed with it). The old one goes first.
previous=
for argument in "$@"; do
  if [ "$previous" = -o ]; then
    case $argument in *.gch) rm -f "$argument" ;; esac
  fi
  previous=$argument
done
exec "$@"
