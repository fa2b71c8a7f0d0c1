#!/bin/bash
# Whole-program tests of pelkd and krvconfig, run inside the test sandbox
# (the daemon's fixed paths, queue and port are the sandbox's own).
#   daemon_sandbox_test.sh GROUP PELKD KRVCONFIG RAW_REQUEST
# GROUP: startup (start, detach, refusals, switches, SIGTERM) or requests
# (load, list, refresh, unload and their failure replies).
set -u

group=$1 pelkd=$2 krvconfig=$3 raw=$4
pidfile=/var/opt/corvane/run/corvane-pelkd.pid
failures=0

if [ "${KRV_SANDBOX:-}" != 1 ]; then
  echo "must run inside krv-sandbox" >&2
  exit 1
fi
# Sanitizer runs: a leak at exit is a failure, not noise.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# expect_code WANT DESCRIPTION COMMAND...: runs the command, keeps its
# output in $out and $err, and checks its exit status.
expect_code() {
  local want=$1 what=$2
  shift 2
  "$@" >/tmp/out 2>/tmp/err
  got=$?
  out=$(cat /tmp/out) err=$(cat /tmp/err)
  if [ "$got" -eq "$want" ]; then pass "$what"; else fail "$what: exit $got, want $want; out: $out; err: $err"; fi
}

contains() {  # contains HAYSTACK NEEDLE DESCRIPTION
  case $1 in *"$2"*) pass "$3" ;; *) fail "$3: '$2' not in '$1'" ;; esac
}

# Waits until the daemon answers a list request (at most 10 s).
wait_ready() {
  for _ in $(seq 100); do
    "$krvconfig" -t >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

daemon_pid() { cat "$pidfile" 2>/dev/null; }

# True while the process runs (a zombie waiting to be reaped has ended).
running() {
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

# Sends SIGTERM and waits for the process to end; prints the milliseconds.
stop_daemon() {
  local pid=$1 start end
  start=$(date +%s%N)
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 500); do
    running "$pid" || break
    sleep 0.01
  done
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

start_daemon() {
  expect_code 0 "pelkd $* starts and detaches" "$pelkd" "$@"
  wait_ready || fail "daemon does not answer"
}

group_startup() {
  expect_code 255 "a non-root user is refused" setpriv --reuid=65534 --regid=65534 --clear-groups "$pelkd"
  contains "$err" "PELKD-FATAL:pelkd must be started by root" "root message"

  expect_code 0 "help ends with 0" "$pelkd" --help
  expect_code 0 "a stray word prints the usage and ends with 0" "$pelkd" stray
  contains "$err" "invalid option 'stray" "stray word named"
  contains "$out" "Try 'pelkd --help' for more information" "usage printed"
  expect_code 255 "an unreadable private key fails the start" "$pelkd" --privatekey /nonexistent/key.pem
  contains "$out" "Unable to access private key file for reading." "key message"
  [ -e "$pidfile" ] && fail "no pid file after a refused start"

  start_daemon
  local pid
  pid=$(daemon_pid)
  if [[ "$pid" =~ ^[0-9]+$ ]] && kill -0 "$pid" 2>/dev/null; then pass "pid file names the daemon"; else fail "pid file '$pid'"; fi
  [ "$(stat -c %a "$pidfile")" = 600 ] && pass "pid file mode 0600" || fail "pid file mode $(stat -c %a "$pidfile")"
  [ "$(tail -c1 "$pidfile" | od -An -c | tr -d ' ')" != '\n' ] && pass "pid file without newline" || fail "newline in pid file"
  [ "$(ps -o sid= -p "$pid" | tr -d ' ')" = "$pid" ] && pass "daemon leads its own session" || fail "no own session"
  grep -q "PELK coming up" /var/opt/corvane/krv/pelkd.log && pass "log opened" || fail "no log line"

  # Signals only set flags; the loop does the work between requests.
  for _ in $(seq 200); do kill -ALRM "$pid"; done
  kill -XCPU "$pid"
  expect_code 0 "the daemon answers after a storm of SIGALRM" "$krvconfig" -t
  for _ in $(seq 20); do grep -q "CPU hog detected. Ignoring and continuing." /var/opt/corvane/krv/pelkd.log && break; sleep 0.05; done
  grep -q "CPU hog detected. Ignoring and continuing." /var/opt/corvane/krv/pelkd.log && pass "SIGXCPU logged by the loop" || fail "no SIGXCPU log line"

  expect_code 255 "a second daemon refuses to start" "$pelkd"
  contains "$err" "PELKD-WARN:PELK instance already running..." "second daemon message"
  kill -0 "$pid" 2>/dev/null && pass "first daemon still runs" || fail "first daemon gone"

  local ms
  ms=$(stop_daemon "$pid")
  if running "$pid"; then fail "SIGTERM did not end the daemon"; else
    [ "$ms" -le 1000 ] && pass "SIGTERM ends the idle daemon (${ms} ms)" || fail "SIGTERM took ${ms} ms"
  fi
  [ -e "$pidfile" ] && fail "pid file left behind" || pass "pid file removed"
  expect_code 36 "krvconfig without a daemon" "$krvconfig" -t
  contains "$err" "Could not communicate with PELK" "message 36"

  # Foreground: no fork, no pid file, standard streams kept.
  "$pelkd" --krvdebug2 2000 >/tmp/fg.out 2>&1 &
  local fg=$!
  wait_ready || fail "foreground daemon does not answer"
  kill -0 "$fg" 2>/dev/null && pass "foreground daemon keeps its pid" || fail "foreground daemon forked"
  [ -e "$pidfile" ] && fail "foreground daemon wrote a pid file" || pass "no pid file in the foreground"
  ms=$(stop_daemon "$fg")
  wait "$fg"
  local st=$?
  [ "$st" -eq 0 ] && pass "foreground daemon ends with 0 on SIGTERM (${ms} ms)" || fail "foreground exit $st"

  # A configuration file the option library cannot read through: reported,
  # and the daemon starts all the same.
  mkdir -p /etc/opt/corvane/krv
  printf -- '--slprefreshtime=notanumber\n--ip\n' >/etc/opt/corvane/krv/pelkd.conf
  expect_code 0 "a malformed configuration file is reported and start-up goes on" "$pelkd"
  contains "$out" "pelkd [--(no)slp] [--(no)hosts]" "usage after the configuration error"
  wait_ready && pass "daemon runs after a malformed configuration file" || fail "no daemon"
  stop_daemon "$(daemon_pid)" >/dev/null
  rm -f /etc/opt/corvane/krv/pelkd.conf

  # An agent named by --autoload is loaded at start and shut down at the end.
  start_daemon --autoload "krvtestagent --auto=1"
  expect_code 0 "list after auto-load" "$krvconfig" -t
  contains "$out" "krvtestagent --auto=1" "auto-loaded agent listed"
  stop_daemon "$(daemon_pid)" >/dev/null
  grep -c '^shutdown$' /tmp/krvtestagent.calls | grep -qx 1 && pass "agent shut down at the end" || fail "agent not shut down once"
}

group_requests() {
  start_daemon
  local pid
  pid=$(daemon_pid)
  local calls=/tmp/krvtestagent.calls

  expect_code 0 "list with nothing loaded" "$krvconfig" -t
  contains "$out" "No VORNs are loaded" "message 39"
  expect_code 0 "command 7 gets an empty reply" "$raw" 7
  [ "$out" = "result=0 length=0 text=" ] && pass "reply to command 7" || fail "reply to command 7: $out"

  # Local checks, before the daemon is asked anything.
  expect_code 26 "no arguments" "$krvconfig"
  expect_code 20 "unload with one more word" "$krvconfig" -u krvtestagent extra
  contains "$err" "Invalid option 'extra'" "extra word named"
  expect_code 20 "refresh without module options" "$krvconfig" -r krvtestagent
  expect_code 20 "options reaching 2,048 bytes" "$krvconfig" -l krvtestagent "--x=$(head -c 2040 /dev/zero | tr '\0' a)"
  contains "$err" "The value passed to the option '--load' is out of range" "message 18 names --load"
  expect_code 27 "a process outside the root group" setpriv --regid=1 --clear-groups "$krvconfig" -t
  expect_code 28 "krvconfig refuses ../x" "$krvconfig" -l ../x
  expect_code 28 "krvconfig refuses a system library name" "$krvconfig" -l libc.so.6
  expect_code 28 "an agent library that does not exist" "$krvconfig" -l nosuchagent
  expect_code 0 "the agent's help ends with 0 and no request" "$krvconfig" -l krvtestagent --validate=-2
  grep -q '^init' "$calls" 2>/dev/null && fail "a request was sent after the agent's help"

  # The daemon itself refuses names that are not plain module names.
  for name in ../x /tmp/x "a/b" "" libc.so.6; do
    expect_code 0 "raw LOAD of '$name'" "$raw" 0 "$name"
    [ "$out" = "result=-6 length=24 text=Cannot open vorn library" ] && pass "daemon refuses '$name'" || fail "daemon reply for '$name': $out"
  done

  # Failed starts close the library and leave no entry.
  expect_code 0 "raw LOAD whose VORNInit fails -1" "$raw" 0 "krvtestagent --init=-1"
  [ "$out" = "result=-1 length=35 text=Internal error while loading module" ] && pass "reply -1" || fail "reply -1: $out"
  expect_code 32 "krvconfig LOAD whose VORNInit fails -4" "$krvconfig" -l krvtestagent --init=-4
  contains "$err" "VORN registration with PELK failed. VORN 'krvtestagent' not loaded" "message 32"
  expect_code 0 "list after failed loads" "$krvconfig" -t
  contains "$out" "No VORNs are loaded" "nothing listed after failed loads"

  # Load, with an option holding a blank: validated and loaded as one word.
  : >"$calls"
  expect_code 0 "load" "$krvconfig" -l krvtestagent --opt "a b" 'q"x'
  grep -qF 'validate argc=4 [krvtestagent] [--opt] [a b] [q"x]' "$calls" && pass "validated words" || fail "validation: $(cat "$calls")"
  grep -qF 'init argc=4 [pelkd] [--opt] [a b] [q"x]' "$calls" && pass "the daemon passes the same words" || fail "init: $(cat "$calls")"
  expect_code 0 "list" "$krvconfig" -t
  contains "$out" "The loaded VORNs are:" "message 38"
  contains "$out" 'krvtestagent --opt "a b" "q\"x"' "agent listed with its options"
  expect_code 30 "load again" "$krvconfig" -l krvtestagent
  contains "$err" "VORN 'krvtestagent' already loaded" "message 30"
  expect_code 0 "raw LOAD again" "$raw" 0 krvtestagent
  [ "$out" = "result=-3 length=12 text=Entry Exists" ] && pass "Entry Exists" || fail "reply: $out"
  [ "$(grep -c '^init' "$calls")" = 1 ] && pass "a second load does not start the agent" || fail "init ran again"

  # Refresh.
  expect_code 0 "refresh" "$krvconfig" -r krvtestagent -p target
  grep -qF 'update argc=3 [pelkd] [-p] [target]' "$calls" && pass "VORNUpdate got the options" || fail "update: $(cat "$calls")"
  expect_code 0 "raw REFRESH" "$raw" 2 "krvtestagent -p t"
  [ "$out" = "result=0 length=11 text=VORNUpdated" ] && pass "VORNUpdated" || fail "reply: $out"
  expect_code 32 "refresh of an agent not loaded" "$krvconfig" -r nosuchagent -p t
  expect_code 0 "raw REFRESH of an agent not loaded" "$raw" 2 "nosuchagent -p t"
  [ "$out" = "result=-5 length=20 text=Entry does not exist" ] && pass "refresh -5" || fail "reply: $out"

  # Unload.
  expect_code 0 "unload" "$krvconfig" -u krvtestagent
  [ "$(grep -c '^shutdown$' "$calls")" = 1 ] && pass "VORNShutdown once" || fail "shutdown: $(cat "$calls")"
  expect_code 33 "unload of an agent not loaded" "$krvconfig" -u krvtestagent
  contains "$err" "VORN 'krvtestagent' is not loaded. Only loaded VORNs can be unloaded" "message 33"
  expect_code 0 "load after unload" "$krvconfig" -l krvtestagent
  expect_code 0 "raw UNLOAD" "$raw" 1 krvtestagent
  [ "$out" = "result=0 length=12 text=VORNUnloaded" ] && pass "VORNUnloaded" || fail "reply: $out"

  # An agent without VORNShutdown and VORNUpdate stays loaded.
  expect_code 0 "load the agent without shutdown" "$krvconfig" -l krvtestnoshut
  expect_code 0 "raw UNLOAD of it" "$raw" 1 krvtestnoshut
  [ "$out" = "result=-65627 length=49 text=Cannot find VORNShutdown() symbol in vorn library" ] && pass "missing VORNShutdown" || fail "reply: $out"
  expect_code 0 "raw REFRESH of it" "$raw" 2 "krvtestnoshut -p t"
  [ "$out" = "result=-65627 length=47 text=Cannot find VORNUpdate() symbol in vorn library" ] && pass "missing VORNUpdate" || fail "reply: $out"
  expect_code 34 "krvconfig unload of it" "$krvconfig" -u krvtestnoshut

  # Active connections keep an agent loaded.
  expect_code 0 "load with 3 connections" "$krvconfig" -l krvtestagent --connections=3
  expect_code 37 "unload with active connections" "$krvconfig" -u krvtestagent
  contains "$err" "cannot be unloaded as it has active connections" "message 37"
  expect_code 0 "raw UNLOAD with connections" "$raw" 1 krvtestagent
  [ "$out" = "result=-7 length=27 text=Vorn has active connections" ] && pass "reply -7" || fail "reply: $out"
  expect_code 30 "list, then load: the exit code is the load's" "$krvconfig" -t -l krvtestagent
  contains "$out" "krvtestagent --connections=3" "still listed"
  [ "$got" -eq 0 ] || true

  kill -0 "$pid" 2>/dev/null && pass "daemon survived every request" || fail "daemon died"
  local ms
  ms=$(stop_daemon "$pid")
  running "$pid" && fail "daemon did not end" || pass "daemon ends with agents loaded (${ms} ms)"
}

case $group in
  startup) group_startup ;;
  requests) group_requests ;;
  *) echo "unknown group $group" >&2; exit 2 ;;
esac

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "all passed"
