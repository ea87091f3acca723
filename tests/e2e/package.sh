#!/usr/bin/env bash
# The Debian package, made by CPack from the build folder as scripts/package makes it.
#   package.sh build BUILD      makes BUILD/package-test/orvex_<version>_amd64.deb
#   package.sh content BUILD    its control data and file list: name, version, dependencies as
#                               Debian packages (every library the programs need among them),
#                               everything under /opt/orvex, no maintainer scripts; installed
#                               into an empty dpkg database and removed again, nothing is left
#   package.sh run BUILD        unpacked into a temporary root (dpkg -x): the installed service
#                               against the simulators writes state and minute rows
set -uo pipefail
mode=${1:?build, content or run}
build=${2:?build folder}
out=$build/package-test
prefix=opt/orvex
status=0
fail() { echo "FAIL: $*"; status=1; }

deb_file() {
  local deb
  deb=$(ls "$out"/orvex_*_amd64.deb 2>/dev/null | head -1)
  [ -n "$deb" ] || { echo "FAIL: no package in $out (package_build failed?)"; exit 1; }
  echo "$deb"
}

case "$mode" in
build)
  rm -rf "$out"
  mkdir -p "$out"
  (cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; exit 1; }
  deb=$(deb_file)
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
  [ "$(basename "$deb")" = "orvex_${version}_amd64.deb" ] || fail "package file is $(basename "$deb")"
  exit $status
  ;;

content)
  deb=$(deb_file)
  tmp=$(mktemp -d /tmp/orvex-deb.XXXXXX)
  trap 'rm -rf "$tmp"' EXIT
  field() { dpkg-deb -f "$deb" "$1"; }
  [ "$(field Package)" = orvex ] || fail "Package is '$(field Package)'"
  [ "$(field Architecture)" = amd64 ] || fail "Architecture is '$(field Architecture)'"
  depends=$(field Depends)
  # The package names alone, one a line (versions and alternatives' bars dropped).
  echo "$depends" | tr ',|' '\n\n' | sed 's/(.*//; s/ //g' | grep -v '^$' >"$tmp/depends"
  depends_on() { grep -qxF "$1" "$tmp/depends"; }
  for p in libc6 libstdc++6 libmariadb3 libmodbus5 libqt6core6 libqt6gui6 libqt6widgets6 libqt6charts6; do
    depends_on "$p" || fail "Depends lacks $p: $depends"
  done
  # Control members: no maintainer scripts at all.
  for script in preinst postinst prerm postrm config; do
    dpkg-deb -I "$deb" "$script" >/dev/null 2>&1 && fail "maintainer script $script in the package"
  done
  # Files: every path under the prefix, all owned by root.
  dpkg-deb -c "$deb" >"$tmp/list" || fail "dpkg-deb -c"
  awk '{print $6}' "$tmp/list" | grep -Ev "^\./(|opt/|$prefix/.*)$" | sed 's/^/outside the prefix: /' >"$tmp/outside"
  [ -s "$tmp/outside" ] && fail "$(cat "$tmp/outside")"
  awk '$2 != "root/root" {print $6}' "$tmp/list" | sed 's/^/not owned by root: /' >"$tmp/owners"
  [ -s "$tmp/owners" ] && fail "$(cat "$tmp/owners")"
  for f in lib/orvex/ORVEX_Service lib/orvex/ORVEXCTRL lib/orvex/ORVEXVIEW bin/orvex-settings bin/orvex-panel-sim \
    bin/orvex-export share/orvex/db/orvex.sql share/orvex/db/demo-signals.sql share/systemd/user/orvexctrl.service \
    share/doc/orvex/README.md share/doc/orvex/panel-sim.md; do
    grep -q " \./$prefix/$f\$" "$tmp/list" || fail "$f is not in the package"
  done
  dpkg-deb -x "$deb" "$tmp/root" || fail "dpkg-deb -x"
  unit=$tmp/root/$prefix/share/systemd/user/orvexctrl.service
  grep -qx "ExecStart=/$prefix/lib/orvex/ORVEXCTRL" "$unit" || fail "the unit starts $(grep ^ExecStart "$unit")"
  # Every library a program needs belongs to a package the package depends on.
  for f in "$tmp/root/$prefix"/lib/orvex/* "$tmp/root/$prefix"/bin/*; do
    [ -x "$f" ] || { fail "$f is not executable"; continue; }
    for lib in $(objdump -p "$f" | awk '$1 == "NEEDED" {print $2}'); do
      path=$(ldconfig -p | awk -v l="$lib" '$1 == l && /x86-64/ {print $NF; exit}')
      [ -n "$path" ] || { fail "$(basename "$f") needs $lib, found nowhere"; continue; }
      owner=$(dpkg -S "$(readlink -f "$path")" 2>/dev/null | head -1 | cut -d: -f1)
      [ -n "$owner" ] || owner=$(dpkg -S "$path" 2>/dev/null | head -1 | cut -d: -f1)
      depends_on "$owner" || fail "$(basename "$f") needs $lib of $owner, not a dependency"
    done
  done
  # Installed into an empty system root and removed again: dpkg leaves nothing behind.
  admin=$tmp/sys/var/lib/dpkg
  mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
  touch "$admin/status" "$admin/available"
  dpkg --root="$tmp/sys" --force-depends --force-not-root -i "$deb" >"$tmp/dpkg.log" 2>&1 \
    || fail "dpkg -i: $(cat "$tmp/dpkg.log")"
  [ -x "$tmp/sys/$prefix/lib/orvex/ORVEX_Service" ] || fail "dpkg -i installed no service"
  dpkg --root="$tmp/sys" --force-not-root --purge orvex >"$tmp/dpkg.log" 2>&1 || fail "dpkg --purge: $(cat "$tmp/dpkg.log")"
  left=$(cd "$tmp/sys" && find . -mindepth 1 -not -path './var' -not -path './var/lib' -not -path './var/lib/dpkg*')
  [ -z "$left" ] && exit $status
  fail "left after removal: $left"
  exit $status
  ;;

run)
  deb=$(deb_file)
  src=${ORVEX_SOURCE_DIR:?}
  ORVEX_SOURCE_ROOT=$src
  # shellcheck source=../../scripts/lib/demo-pieces.sh
  . "$src/scripts/lib/demo-pieces.sh"
  tmp=$(mktemp -d /tmp/orvex-deb-run.XXXXXX)
  root=$tmp/root
  state=$tmp/var
  dpkg -x "$deb" "$root" || { echo "FAIL: dpkg -x"; exit 1; }
  programs=$root/$prefix/lib/orvex
  # The demo's helpers find the tools beside the programs.
  ln -s ../../bin/orvex-settings "$programs/orvex-settings"
  ln -s ../../bin/orvex-panel-sim "$programs/orvex-panel-sim"
  export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$tmp/xdg ORVEX_LINK_ENDPOINT=orvex-package-test-$$
  mkdir -m 0700 "$XDG_RUNTIME_DIR"
  unset DISPLAY WAYLAND_DISPLAY
  service_pid=""
  finish() {
    [ -n "$service_pid" ] && orvex_stop_pid "$service_pid" 15
    orvex_stop_all "$programs" "$state" >/dev/null 2>&1
    if [ $status -eq 0 ]; then
      rm -rf "$tmp"
    else
      echo "--- service output"; tail -n 20 "$state/log/service.log" 2>/dev/null
      echo "--- SYS_LOG"; orvex_day_log "$programs" SYS_LOG | tail -n 20
      echo "(kept in $tmp)"
    fi
    exit $status
  }
  trap finish EXIT
  trap 'status=1; exit 1' INT TERM
  sql() { orvex_admin_sql "$state" orvex; }
  port=$(ORVEX_DB_PORT=$((34000 + RANDOM % 20000)) orvex_db_start "$state") || { status=1; exit 1; }
  # The installed schema and signal set, as the README's installation uses them.
  orvex_admin_sql "$state" <"$root/$prefix/share/orvex/db/orvex.sql" >/dev/null || { status=1; exit 1; }
  orvex_admin_sql "$state" orvex <"$root/$prefix/share/orvex/db/demo-signals.sql" >/dev/null || { status=1; exit 1; }
  orvex_db_account "$programs" "$state" "$port" || { status=1; exit 1; }
  orvex_sim_start "$programs" "$state" --seed 11 || { status=1; exit 1; }
  orvex_write_ports "$programs" "$state" || { status=1; exit 1; }
  started=$(echo "SELECT NOW();" | sql)
  (cd "$programs" && exec setsid ./ORVEX_Service </dev/null >>"$state/log/service.log" 2>&1) &
  service_pid=$!
  # Every unit's state row stamped after the start, and minute rows of every minute table.
  pending=""
  for _ in $(seq 1 90); do
    pending=""
    for table in last_state pu1_state pu2_state pu3_state pug_state pkn_state; do
      [ "$(echo "SELECT COUNT(*) FROM $table WHERE RecMoment >= '$started';" | sql)" -ge 1 ] || pending+=" $table"
    done
    for table in paf_data pu1 pu2 pu3 pug pkn; do
      [ "$(echo "SELECT COUNT(*) FROM $table;" | sql)" -ge 1 ] || pending+=" $table"
    done
    [ -z "$pending" ] && break
    kill -0 "$service_pid" 2>/dev/null || { fail "the installed service ended"; exit 1; }
    sleep 1
  done
  [ -z "$pending" ] || fail "no rows from the installed service in:$pending"
  exit $status
  ;;
*)
  echo "usage: $0 build|content|run BUILD" >&2
  exit 2
  ;;
esac
