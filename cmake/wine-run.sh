#!/bin/sh
# Runs a Windows test program under 64-bit wine, quietly.
export WINEDEBUG=-all
exec /usr/lib/wine/wine64 "$@"
