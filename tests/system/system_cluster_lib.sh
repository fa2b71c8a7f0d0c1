# What the cluster tests share, sourced after system_lib.sh with $pelkd,
# $krvconfig, $client, $raw, $agent, $user, $password, $log, $pidfile and
# $script (the cluster SDK stand-in's control file) set.

start_daemon() {
  expect_code 0 "pelkd starts and detaches" "$pelkd"
  wait_ready || fail "daemon does not answer"
}

stop_daemon() {
  local pid
  pid=$(cat "$pidfile" 2>/dev/null)
  [ -n "$pid" ] || { fail "no pid file"; return; }
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 500); do
    running "$pid" || break
    sleep 0.01
  done
  running "$pid" && fail "daemon did not end on SIGTERM" || pass "daemon ends"
}

# Appends a line to the stand-in's script and waits until it is handled
# (at most 30 s: a first registration pauses for 5).
zul() {
  echo "$*" >>"$script"
  local n
  n=$(wc -l <"$script")
  for _ in $(seq 1500); do
    grep -qx "done $n" "$script.done" 2>/dev/null && return 0
    sleep 0.02
  done
  fail "the stand-in did not handle '$*'"
}

# The events the agent sent, as the daemon hands them out: one line each,
# "TYPE DROPPED RECORD SENDER" (the record in hex), until none is left.
take_events() {
  local line
  for _ in $(seq 64); do
    line=$("$raw" 5) || { echo "no reply"; return; }
    case $line in
      "result=0 "*) echo "${line#*text=}" ;;
      *) return ;;
    esac
  done
}

# expect_events DESCRIPTION [TYPE RECORD SENDER]...: the events queued since
# the last call are exactly these, in order, none dropped.
expect_events() {
  local what=$1 want="" got
  shift
  while [ $# -ge 3 ]; do
    want+="$1 0 $2 $3"$'\n'
    shift 3
  done
  got=$(take_events)
  [ -n "$got" ] && got+=$'\n'
  [ "$got" = "$want" ] && pass "$what" || fail "$what: got '$got', want '$want'"
}

# The 365-byte event records in hex: a u32 code, the virtual server name in
# 129 bytes, eight 28-byte transport entries, a u32 count, 4 bytes unused.
zeros() { printf "%0$(($1 * 2))d" 0; }
name_field() {
  local hex
  hex=$(printf %s "$1" | od -An -tx1 -v | tr -d ' \n' | tr a-f A-F)
  printf '%s%s' "$hex" "$(zeros $((129 - ${#hex} / 2)))"
}
# arrival NAME ADDRESS: ADDRESS as its 4 bytes in network order, in hex.
arrival() {
  # "TCP" in 8 bytes, kind 4, the address in 16 bytes; 7 empty entries; 1.
  printf '0F437C56%s%s%s%s%s%s%s' "$(name_field "$1")" 5443500000000000 04000000 "$2" \
    "$(zeros 12)" "$(zeros $((7 * 28)))" "01000000$(zeros 4)"
}
departure() { printf '1F437C56%s%s' "$(name_field "$1")" "$(zeros $((365 - 133)))"; }
# How often the daemon's log says that the record of this display name was
# registered (withdrawn).
registrations() { grep -c "Module record \"$1\" registered" "$log"; }
withdrawals() { grep -c "Module record \"$1\" withdrawn" "$log"; }

# A login held across the calls of a test: session_start TARGET, then
# session_op LINE (the answer in $out), then session_end.
session_start() {
  coproc SESSION { "$client" session "$agent" "$1" "$user" "$password"; }
  read -r -t 30 -u "${SESSION[0]}" out || out="no answer"
}
session_op() {
  echo "$1" >&"${SESSION[1]}"
  read -r -t 30 -u "${SESSION[0]}" out || out="no answer"
}
session_end() {
  local pid=$SESSION_PID
  eval "exec ${SESSION[1]}>&-"
  read -r -t 30 -u "${SESSION[0]}" out || out="no answer"
  wait "$pid"
}
