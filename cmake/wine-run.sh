#!/bin/sh
# Runs a Windows test program under 64-bit wine, quietly.
# When wine itself loses its server connection ("wine client error"), the
# program never ran as written; that one failure of wine is run again once.
export WINEDEBUG=-all
errors=$(mktemp) || exit 1
trap 'rm -f "$errors"' EXIT
for attempt in 1 2; do
  /usr/lib/wine/wine64 "$@" 2>"$errors"
  status=$?
  cat "$errors" >&2
  if [ "$status" -eq 0 ] || ! grep -q '^wine client error' "$errors"; then
    exit "$status"
  fi
  echo "wine lost its server connection (attempt $attempt)" >&2
done
exit "$status"
