#!/usr/bin/env bash
# End to end: the demo's pieces in a temporary folder (own database server, simulators,
# ORVEXCTRL starting ORVEX_Service offscreen). Runs until every check holds, at most about
# 90 s of plant time, then stops what it started and says which checks failed.
set -uo pipefail
src=${ORVEX_SOURCE_DIR:?}
bin=${ORVEX_BIN_DIR:?}
ORVEX_SOURCE_ROOT=$src
# shellcheck source=../../scripts/lib/demo-pieces.sh
. "$src/scripts/lib/demo-pieces.sh"

RUN_SECONDS=${ORVEX_E2E_SECONDS:-90}
tmp=$(mktemp -d /tmp/orvex-e2e.XXXXXX)
programs=$tmp/bin
state=$tmp/var
mkdir -p "$programs"
for p in ORVEXCTRL ORVEX_Service orvex-panel-sim orvex-settings; do
  cp "$bin/$p" "$programs/" || { echo "missing program $bin/$p"; exit 1; }
done
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR=$tmp/xdg
mkdir -m 0700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY

result=1
finish() {
  orvex_stop_all "$programs" "$state" >/dev/null 2>&1
  left=$(orvex_pids_of "$programs/ORVEX_Service")
  if [ -n "$left" ]; then
    echo "FAIL: service processes left after the stop: $left"
    kill -KILL $left 2>/dev/null
    result=1
  fi
  if [ $result -eq 0 ]; then
    rm -rf "$tmp"
  else
    echo "--- programs' output"; tail -n 30 "$state/log/programs.log" 2>/dev/null
    echo "--- GUARDLOG"; orvex_day_log "$programs" GUARDLOG | tail -n 15
    echo "--- SYS_LOG"; orvex_day_log "$programs" SYS_LOG | tail -n 30
    echo "(kept in $tmp)"
  fi
  exit $result
}
trap finish EXIT
trap 'exit 1' INT TERM

sql() { orvex_admin_sql "$state" orvex; }
value() { echo "$1" | sql 2>/dev/null; }

port=$(ORVEX_DB_PORT=$((34000 + RANDOM % 20000)) orvex_db_start "$state") || exit 1
orvex_db_prepare "$state" >/dev/null || exit 1
orvex_db_account "$programs" "$state" "$port" || exit 1
# Short jig periods, so the working-state messages come within the run.
orvex_sim_start "$programs" "$state" --seed 7 --jig-work 40 --jig-idle 20 --jig-unloaded 10 || exit 1
orvex_write_ports "$programs" "$state" || exit 1
started=$(value "SELECT NOW();")
orvex_ctrl_start "$programs" "$state"
echo "control program started at $started; database on port $port; folder $tmp"

# Set-points exactly representable as floats, away from the panel's start values (40 and 20).
setpoints=(45.5 42.25 22.5 19.75)
vector_stored=""

check_state_tables() {
  local t n
  for t in last_state pu1_state pu2_state pu3_state pug_state pkn_state; do
    n=$(value "SELECT CONCAT(COUNT(*), ' ', SUM(RecMoment >= '$started')) FROM $t;")
    [ "$n" = "1 1" ] || { echo "state table $t not updated since the start (rows, updated: $n)"; return 1; }
  done
}

check_minute_rows() {
  local t n
  for t in paf_data pu1 pu2 pu3 pug pkn; do
    n=$(value "SELECT COUNT(*) FROM $t WHERE RecMoment >= DATE_FORMAT('$started', '%Y-%m-%d %H:%i:00');")
    [ "${n:-0}" -ge 1 ] || { echo "no minute row in $t"; return 1; }
  done
}

check_setpoints() {
  [ -n "$vector_stored" ] || { echo "no set-point vector stored yet"; return 1; }
  local got
  got=$(value "SELECT CONCAT_WS(' ', ZRRS1, ZRRS2, ZRRP1, ZRRP2) FROM last_state WHERE RecMoment > '$vector_stored';")
  [ "$got" = "${setpoints[*]}" ] || { echo "panel reads set-points '$got', want '${setpoints[*]}'"; return 1; }
}

check_journal() {
  local n
  n=$(value "SELECT COUNT(*) FROM control_log WHERE MessageText = 'Запуск службы приема' AND RecMoment >= '$started';")
  [ "${n:-0}" -ge 1 ] || { echo "journal has no start row"; return 1; }
  n=$(value "SELECT COUNT(*) FROM control_log WHERE MessageText LIKE 'ОМ №_включена' AND ObjectName LIKE 'pu_';")
  [ "${n:-0}" -ge 1 ] || { echo "journal has no jig working-state row"; return 1; }
}

check_logs() {
  orvex_day_log "$programs" SYS_LOG | grep -qF -- '--> Запуск программы <---' \
    || { echo "SYS_LOG has no start line"; return 1; }
  orvex_day_log "$programs" GUARDLOG | grep -qF -- '*** Запуск службы приема ***' \
    || { echo "GUARDLOG has no service start"; return 1; }
}

check_watchdog() {
  local s
  s=$(orvex_watchdog_state "$programs")
  [ "$s" = "Выполняется нормально" ] || { echo "watchdog shows '$s'"; return 1; }
}

check_db_access() {
  if mariadb --no-defaults -h127.0.0.1 -P"$port" -uroot -e 'SELECT 1' >/dev/null 2>&1; then
    echo "root logs in over TCP without a password"
    return 1
  fi
  [ "$(stat -c %a "$programs/ORVEX_Service.INI")" = 600 ] || { echo "settings file is not mode 0600"; return 1; }
  tr -d '\r' <"$programs/ORVEX_Service.INI" | grep -qx 'Login=orvex' || { echo "service does not log in as orvex"; return 1; }
}

checks=(check_db_access check_state_tables check_minute_rows check_setpoints check_journal check_logs check_watchdog)
deadline=$((SECONDS + RUN_SECONDS))
while :; do
  sleep 2
  if [ -z "$vector_stored" ] \
    && [ "$(value "SELECT COUNT(*) FROM last_state WHERE RecMoment >= '$started';")" = 1 ]; then
    # The flotation panel is polled: a vector stored now is newer than the service's start.
    vector_stored=$(value "SELECT NOW();")
    orvex_setpoint "$state" "${setpoints[@]}" || exit 1
    echo "set-point vector stored at $vector_stored"
  fi
  failures=()
  for c in "${checks[@]}"; do
    msg=$($c) || failures+=("$msg")
  done
  [ ${#failures[@]} -eq 0 ] && break
  if [ $SECONDS -ge $deadline ]; then
    printf 'FAIL: %s\n' "${failures[@]}"
    orvex_status "$programs" "$state"
    exit 1
  fi
done
orvex_status "$programs" "$state"
echo "all checks hold after $((SECONDS)) s"
result=0
