# The pieces of a running ORVEX installation on one machine, shared by scripts/demo and the
# end-to-end test. Sourced, not run. Every piece works on two folders:
#   PROGRAMS  the program folder: ORVEXCTRL, ORVEX_Service, orvex-panel-sim, orvex-settings;
#             the service keeps its INI files and log folders there
#   STATE     the data folder: db/ (MariaDB data, socket, log), tty/ (panel links), log/
# Processes are remembered by PID in STATE/run/ and stopped only by those PIDs.

ORVEX_SOURCE_ROOT=${ORVEX_SOURCE_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}

# The plant units as the programs know them, one a line, fields split by tabs: name, settings
# file, table, status label, ASCII link, caption.
orvex_units() { # PROGRAMS
  "$1/orvex-settings" units
}

orvex_admin_sql() { # STATE [DATABASE]; SQL on standard input, as the server's socket administrator
  mariadb --no-defaults --socket="$1/db/mariadbd.sock" -u"$(id -un)" --default-character-set=utf8mb4 --batch --skip-column-names ${2:+"$2"}
}

orvex_port_free() {
  ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# Starts the database server of STATE (initialised on first use, administrators only on its
# socket). Keeps the port of the first run while it is free. Prints the port.
orvex_db_start() { # STATE
  local state=$1 port
  mkdir -p "$state/db"
  port=$(cat "$state/db/port" 2>/dev/null || echo "${ORVEX_DB_PORT:-33306}")
  if [ -f "$state/db/server.pid" ] && kill -0 "$(cat "$state/db/server.pid")" 2>/dev/null; then
    echo "$port"
    return 0
  fi
  while ! orvex_port_free "$port"; do port=$((port + 1)); done
  "$ORVEX_SOURCE_ROOT/scripts/mariadb-local" start "$state/db" "$port" socket >&2 || return 1
  echo "$port" >"$state/db/port"
  echo "$port"
}

orvex_db_stop() { # STATE
  "$ORVEX_SOURCE_ROOT/scripts/mariadb-local" stop "$1/db"
}

# Schema and demo signals (both idempotent), and the service's account "orvex", which may read
# and write the rows of database orvex and nothing else.
orvex_db_prepare() { # STATE
  local state=$1
  orvex_admin_sql "$state" <"$ORVEX_SOURCE_ROOT/db/orvex.sql" || return 1
  orvex_admin_sql "$state" orvex <"$ORVEX_SOURCE_ROOT/db/demo-signals.sql" || return 1
}

orvex_new_password() {
  local pw=""
  while [ ${#pw} -lt 24 ]; do
    pw+=$(head -c 48 /dev/urandom | tr -dc 'A-Za-z0-9')
  done
  echo "${pw:0:24}"
}

# Gives the service's main settings file the server address and the account. A password made
# on an earlier run is kept while the settings file still holds it for this server; otherwise a
# new one is made, set on the server and stored (scrambled, mode 0600) by orvex-settings. The
# password itself is never written anywhere else.
orvex_db_account() { # PROGRAMS STATE PORT
  local programs=$1 state=$2 port=$3 ini="$1/ORVEX_Service.INI" stamp pw
  stamp="$(cd "$programs" && pwd) 127.0.0.1:$port"
  if [ -f "$ini" ] && [ "$(cat "$state/db/account" 2>/dev/null)" = "$stamp" ] \
    && tr -d '\r' <"$ini" | grep -qx 'Login=orvex' && grep -q '^Password=.' "$ini" \
    && [ -n "$(echo "SELECT 1 FROM mysql.user WHERE User='orvex' AND Host='127.0.0.1';" | orvex_admin_sql "$state")" ]; then
    return 0
  fi
  pw=$(orvex_new_password)
  orvex_admin_sql "$state" <<SQL || return 1
CREATE USER IF NOT EXISTS 'orvex'@'127.0.0.1' IDENTIFIED BY '$pw';
ALTER USER 'orvex'@'127.0.0.1' IDENTIFIED BY '$pw';
GRANT SELECT, INSERT, UPDATE, DELETE ON orvex.* TO 'orvex'@'127.0.0.1';
SQL
  echo "$pw" | "$programs/orvex-settings" database "$programs" "127.0.0.1:$port" orvex || return 1
  echo "$stamp" >"$state/db/account"
}

# An account of the viewer's kind with GRANTs (each "PRIVILEGES ON OBJECT"), and its login as
# PROGRAMS/FILE (the service's [MySQL] format, password scrambled, mode 0600), written by
# orvex-settings in a private folder and moved beside the programs. A new password each run.
orvex_db_login_account() { # PROGRAMS STATE PORT USER FILE GRANT...
  local programs=$1 state=$2 port=$3 user=$4 file=$5 pw grant folder
  shift 5
  pw=$(orvex_new_password)
  {
    echo "CREATE USER IF NOT EXISTS '$user'@'127.0.0.1' IDENTIFIED BY '$pw';"
    echo "ALTER USER '$user'@'127.0.0.1' IDENTIFIED BY '$pw';"
    for grant in "$@"; do
      echo "GRANT $grant TO '$user'@'127.0.0.1';"
    done
  } | orvex_admin_sql "$state" || return 1
  folder=$(mktemp -d "$programs/.login.XXXXXX") || return 1
  if echo "$pw" | "$programs/orvex-settings" database "$folder" "127.0.0.1:$port" "$user"; then
    mv "$folder/ORVEX_Service.INI" "$programs/$file"
  fi
  rm -rf "$folder"
  [ -f "$programs/$file" ]
}

# The data viewer's account "orvex_view", which may only read database orvex; its login in
# PROGRAMS/ORVEXVIEW.INI.
orvex_db_viewer_account() { # PROGRAMS STATE PORT
  orvex_db_login_account "$1" "$2" "$3" orvex_view ORVEXVIEW.INI "SELECT ON orvex.*"
}

# The engineers' account "orvex_eng": reads database orvex like the viewer's, and may in
# addition write the signal descriptions (signal_info) and rebuild the hourly ranges
# (trend_hour), as the README's grants give it; its login in PROGRAMS/ORVEXVIEW-engineer.INI, for
# "ORVEXVIEW --login". The read-only account stays read-only.
orvex_db_engineer_account() { # PROGRAMS STATE PORT
  orvex_db_login_account "$1" "$2" "$3" orvex_eng ORVEXVIEW-engineer.INI "SELECT ON orvex.*" \
    "INSERT, DELETE ON orvex.signal_info" "INSERT, DELETE ON orvex.trend_hour"
}

# Starts the panel simulators with their links in STATE/tty and waits until every line is up.
orvex_sim_start() { # PROGRAMS STATE [simulator options...]
  local programs=$1 state=$2
  shift 2
  mkdir -p "$state/tty" "$state/log" "$state/run"
  rm -f "$state/tty/state"
  setsid "$programs/orvex-panel-sim" --dir "$state/tty" "$@" </dev/null >>"$state/log/panel-sim.log" 2>&1 &
  echo $! >"$state/run/panel-sim.pid"
  local pid=$!
  for _ in $(seq 1 100); do
    [ -f "$state/tty/state" ] && return 0
    kill -0 "$pid" 2>/dev/null || { echo "orvex-panel-sim ended; see $state/log/panel-sim.log" >&2; return 1; }
    sleep 0.1
  done
  echo "orvex-panel-sim did not bring its lines up; see $state/log/panel-sim.log" >&2
  return 1
}

# Points every unit's port at its simulator link and numbers the jig panels.
orvex_write_ports() { # PROGRAMS STATE
  local programs=$1 tty unit units n
  tty="$(cd "$2/tty" && pwd)"
  units=$(orvex_units "$programs") || return 1
  while IFS=$'\t' read -r unit _; do
    "$programs/orvex-settings" port "$programs" "$unit" "$tty/$unit" || return 1
  done <<<"$units"
  for n in 1 2 3; do
    "$programs/orvex-settings" jig "$programs" "$n" || return 1
  done
}

# Starts the control program, which starts the service beside itself. Without a display both
# run offscreen.
orvex_ctrl_start() { # PROGRAMS STATE
  local programs=$1 state=$2
  mkdir -p "$state/run" "$state/log"
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    export QT_QPA_PLATFORM=offscreen
  fi
  if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "$XDG_RUNTIME_DIR" ]; then
    export XDG_RUNTIME_DIR="$state/run/xdg"
    mkdir -p "$XDG_RUNTIME_DIR"
    chmod 0700 "$XDG_RUNTIME_DIR"
  fi
  (cd "$programs" && exec setsid ./ORVEXCTRL </dev/null >>"$state/log/programs.log" 2>&1) &
  echo $! >"$state/run/ORVEXCTRL.pid"
}

# PIDs of this user's processes whose program file is PATH (what the control program matches).
orvex_pids_of() { # PATH
  local want=$1 exe p
  for p in /proc/[0-9]*; do
    [ -O "$p" ] || continue
    exe=$(readlink "$p/exe" 2>/dev/null) || continue
    exe=${exe% (deleted)}
    [ "$exe" = "$want" ] && echo "${p#/proc/}"
  done
  return 0
}

orvex_stop_pid() { # PID [seconds before SIGKILL]
  local pid=$1 wait=${2:-10}
  kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 $((wait * 10))); do
    kill -0 "$pid" 2>/dev/null || return 0
    # A child of this shell that has ended is gone only once reaped.
    [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" = Z ] && { wait "$pid" 2>/dev/null; return 0; }
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

# Stops, in this order, the control program (so it starts nothing more), the service it
# started (found by its program file in PROGRAMS), the simulators and the database server.
orvex_stop_all() { # PROGRAMS STATE
  local programs state=$2 pid service
  programs=$(cd "$1" && pwd)
  if [ -f "$state/run/ORVEXCTRL.pid" ]; then
    orvex_stop_pid "$(cat "$state/run/ORVEXCTRL.pid")" 5
    rm -f "$state/run/ORVEXCTRL.pid"
  fi
  service=$(readlink -f "$programs/ORVEX_Service")
  for pid in $(orvex_pids_of "$service"); do
    orvex_stop_pid "$pid" 15
  done
  if [ -f "$state/run/panel-sim.pid" ]; then
    orvex_stop_pid "$(cat "$state/run/panel-sim.pid")" 5
    rm -f "$state/run/panel-sim.pid"
  fi
  orvex_db_stop "$state"
}

# One metric's value from a status file (first matching line); empty when missing.
orvex_metric() { # FILE NAME [LABEL-FRAGMENT]
  [ -f "$1" ] || return 0
  awk -v name="$2" -v frag="${3:-}" '
    $0 ~ /^#/ { next }
    { split($1, key, "{") }
    key[1] == name && index($1, frag) > 0 { print $NF; exit }' "$1"
}

orvex_watchdog_state() { # PROGRAMS
  local f="$1/ORVEXCTRL.prom"
  [ -f "$f" ] || { echo "(no status yet)"; return 0; }
  sed -n 's/^orvexctrl_service_state{state="\([^"]*\)".*/\1/p' "$f" | head -1
}

# Inserts a set-point vector, as the plant's dosing application would. Values are checked
# as plain decimal numbers before they reach SQL.
orvex_setpoint() { # STATE ZRRS1 ZRRS2 ZRRP1 ZRRP2
  local state=$1 v
  shift
  [ $# -eq 4 ] || { echo "set-point: four values ZRRS1 ZRRS2 ZRRP1 ZRRP2 are needed" >&2; return 2; }
  for v in "$@"; do
    [[ $v =~ ^[0-9]{1,6}(\.[0-9]{1,6})?$ ]] || { echo "set-point: '$v' is not a number like 42.5" >&2; return 2; }
  done
  echo "INSERT INTO control_vector (RecMoment, ZRRS1, ZRRS2, ZRRP1, ZRRP2) VALUES (NOW(), $1, $2, $3, $4);" \
    | orvex_admin_sql "$state" orvex
}

# "written and confirmed" when the panel reads back the latest vector, else "pending"; the
# service takes only vectors stored after its start.
orvex_setpoint_report() { # STATE
  echo "SELECT DATE_FORMAT(v.RecMoment, '%H:%i:%s'), v.ZRRS1, v.ZRRS2, v.ZRRP1, v.ZRRP2,
      s.ZRRS1, s.ZRRS2, s.ZRRP1, s.ZRRP2,
      CASE
        WHEN v.RecMoment < (SELECT MAX(RecMoment) FROM control_log WHERE MessageText = 'Запуск службы приема')
          THEN 'older than the service start, not taken'
        WHEN s.RecMoment > v.RecMoment
          AND ABS(s.ZRRS1 - v.ZRRS1) < 0.001 AND ABS(s.ZRRS2 - v.ZRRS2) < 0.001
          AND ABS(s.ZRRP1 - v.ZRRP1) < 0.001 AND ABS(s.ZRRP2 - v.ZRRP2) < 0.001
          THEN 'written and confirmed'
        ELSE 'pending'
      END
    FROM control_vector v, last_state s ORDER BY v.RecMoment DESC LIMIT 1;" | orvex_admin_sql "$1" orvex
}

orvex_day_log() { # PROGRAMS FOLDER: today's day log of a log folder, as UTF-8
  local f="$1/$2/$(date +%Y_%m_%d).log"
  [ -f "$f" ] && iconv -f CP1251 -t UTF-8 "$f"
  return 0
}

orvex_status() { # PROGRAMS STATE
  local programs=$1 state=$2 prom="$1/ORVEX_Service.prom" unit label table units counts=()
  units=$(orvex_units "$programs")
  echo "=== $(date '+%H:%M:%S')  watchdog: $(orvex_watchdog_state "$programs")"
  if [ -f "$prom" ]; then
    printf '    %-5s %8s %8s %8s\n' unit running cycles errors
    while IFS=$'\t' read -r unit _ _ label _; do
      label="unit=\"$label\""
      printf '    %-5s %8s %8s %8s\n' "$unit" \
        "$(orvex_metric "$prom" orvex_service_unit_running "$label")" \
        "$(orvex_metric "$prom" orvex_service_unit_cycle_counter "$label")" \
        "$(orvex_metric "$prom" orvex_service_unit_error_count "$label")"
    done <<<"$units"
    echo "    SQL statements done: $(orvex_metric "$prom" orvex_service_processed_command_count)," \
      "queued: $(orvex_metric "$prom" orvex_service_command_queue_length)," \
      "database connected: $(orvex_metric "$prom" orvex_service_database_connected)"
  else
    echo "    (the service has written no status yet)"
  fi
  # The flotation's table, the hourly sums, the other units' tables, the journal.
  while IFS=$'\t' read -r _ _ table _; do
    counts+=("CONCAT('$table ', (SELECT COUNT(*) FROM $table))")
    [ ${#counts[@]} -eq 1 ] && counts+=("CONCAT('hoursum ', (SELECT COUNT(*) FROM hoursum))")
  done <<<"$units"
  counts+=("CONCAT('control_log ', (SELECT COUNT(*) FROM control_log))")
  table=$(printf ', %s' "${counts[@]}")
  echo "    rows: $(echo "SELECT CONCAT_WS('  ', ${table:2});" \
    | orvex_admin_sql "$state" orvex 2>/dev/null)"
  local sp
  sp=$(orvex_setpoint_report "$state" 2>/dev/null) || sp=""
  if [ -n "$sp" ]; then
    echo "$sp" | awk -F'\t' '{ printf "    set-points of %s: %s %s %s %s; panel reads %s %s %s %s: %s\n",
      $1, $2, $3, $4, $5, $6, $7, $8, $9, $10 }'
  fi
  echo "    journal:"
  echo "SELECT CONCAT(DATE_FORMAT(RecMoment, '%H:%i:%s'), '  ', MessageText) FROM control_log
    ORDER BY RecMoment DESC, NPP DESC LIMIT 4;" | orvex_admin_sql "$state" orvex 2>/dev/null | sed 's/^/      /'
  local errors
  errors=$(orvex_day_log "$programs" SYS_LOG | tail -n 2)
  [ -n "$errors" ] && { echo "    SYS_LOG:"; echo "$errors" | sed 's/^/      /'; }
  return 0
}
