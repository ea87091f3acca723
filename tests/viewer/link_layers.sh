#!/usr/bin/env bash
# The read-only viewer and orvex-export link only common and the database layer: no function
# that the links, units or frame libraries define, no Modbus master, no serial port, no ASCII
# link, no poll thread. The linker leaves out what nothing calls, so this reads the programs
# themselves, not their link lines.
#   link_layers.sh LIBRARY.a... -- PROGRAM...
set -uo pipefail
libs=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  libs+=("$1")
  shift
done
shift
[ ${#libs[@]} -gt 0 ] && [ $# -gt 0 ] || { echo "usage: link_layers.sh LIBRARY.a... -- PROGRAM..."; exit 2; }

work=$(mktemp -d /tmp/orvex-layers.XXXXXX)
trap 'rm -rf "$work"' EXIT
# The global functions the upper layers define (weak ones are header code that any layer may hold).
nm -C --defined-only "${libs[@]}" | sed -n 's/^[0-9a-f]* T //p' | sort -u >"$work/upper"
[ -s "$work/upper" ] || { echo "FAIL: no functions read from ${libs[*]}"; exit 1; }

status=0
for program in "$@"; do
  name=$(basename "$program")
  nm -C "$program" >"$work/symbols" || { echo "FAIL: nm cannot read $program"; status=1; continue; }
  sed -n 's/^[0-9a-f]* T //p' "$work/symbols" | sort -u | comm -12 - "$work/upper" >"$work/found"
  grep -E ' (modbus_|orvex::(SerialPort|TAsciiLink|AsciiLinkSet|AsciiUnitControl|PollThread|UnitController|TPUF_control|TPUO_control|TPUG_control|TPKN_control)\b)' \
    "$work/symbols" >>"$work/found"
  if readelf -d "$program" | grep -q 'NEEDED.*libmodbus'; then
    echo "libmodbus (shared library needed)" >>"$work/found"
  fi
  if [ -s "$work/found" ]; then
    echo "FAIL: $name holds code of the links, units or frame:"
    sort -u "$work/found" | head -20 | sed 's/^/  /'
    status=1
  else
    echo "ok: $name"
  fi
done
exit $status
