#!/usr/bin/env bash
# cmake --install into a temporary prefix: the programs side by side, the tools, the schema,
# and a systemd user unit whose ExecStart is the installed control program.
set -uo pipefail
build=${1:?build folder}
prefix=$(mktemp -d /tmp/orvex-install.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "FAIL: cmake --install"; exit 1; }
status=0
for f in lib/orvex/ORVEX_Service lib/orvex/ORVEXCTRL lib/orvex/ORVEXVIEW bin/orvex-panel-sim bin/orvex-settings bin/orvex-export bin/orvex-monitor; do
  [ -x "$prefix/$f" ] || { echo "FAIL: $f is not an installed program"; status=1; }
done
for f in share/orvex/db/orvex.sql share/orvex/db/demo-signals.sql share/doc/orvex/panel-sim.md; do
  [ -s "$prefix/$f" ] || { echo "FAIL: $f missing"; status=1; }
done
# The scripts read the plant units from the installed settings tool.
units=$("$prefix/bin/orvex-settings" units | cut -f1 | paste -sd' ')
[ "$units" = "puf puo1 puo2 puo3 pug pkn" ] || { echo "FAIL: orvex-settings units gives '$units'"; status=1; }
unit=$prefix/share/systemd/user/orvexctrl.service
exec_start=$(sed -n 's/^ExecStart=//p' "$unit" 2>/dev/null)
[ "$exec_start" = "$prefix/lib/orvex/ORVEXCTRL" ] || { echo "FAIL: unit starts '$exec_start'"; status=1; }
[ -x "$exec_start" ] || { echo "FAIL: the unit's program is not installed"; status=1; }
grep -qx 'KillMode=process' "$unit" || { echo "FAIL: stopping the unit would stop the service"; status=1; }
grep -q '@' "$unit" && { echo "FAIL: unit has unreplaced placeholders"; status=1; }
exit $status
