#!/bin/bash
# Whole-system tests of pelkd hosting the real file-system agent, run inside
# the test sandbox (the daemon's queue, socket, port and the agent's fixed
# paths are the sandbox's own).
#   system_sandbox_test.sh GROUP HOST PELKD KRVCONFIG RAW_REQUEST CLIENT
# GROUP: agent (load, list, refresh, finding and binding the agent, unload
# with and without a session), noconfig (the agent refuses to start without
# its configuration file), login (logins through the agent's connect) or
# scan (backup scans of a fixture tree through the daemon).
set -u

group=$1 host=$2 pelkd=$3 krvconfig=$4 raw=$5 client=$6
pidfile=/var/opt/corvane/run/corvane-pelkd.pid
agent="$host.Linux File System"
conf=/etc/opt/corvane/krv/vornfs.conf
. "$(dirname "$0")/system_lib.sh"

# expect_reply DESCRIPTION WANT COMMAND [TEXT]: one raw request to the
# daemon and its exact reply.
expect_reply() {
  local what=$1 want=$2
  shift 2
  expect_code 0 "$what (request sent)" "$raw" "$@"
  [ "$out" = "$want" ] && pass "$what" || fail "$what: reply '$out', want '$want'"
}

start_daemon() {
  expect_code 0 "pelkd starts and detaches" "$pelkd"
  wait_ready || fail "daemon does not answer"
  [ -S /var/opt/corvane/krv/pelkd.socket ] && pass "local socket present" || fail "no local socket"
}

# Stops the daemon with SIGTERM and checks that it ends within 5 s.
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

# hold_session: a client keeps a session bound to the agent until
# release_session closes its standard input.
hold_session() {
  rm -f /tmp/hold.in /tmp/hold.out
  mkfifo /tmp/hold.in
  "$client" hold "$agent" </tmp/hold.in >/tmp/hold.out 2>&1 &
  hold_pid=$!
  exec 7>/tmp/hold.in
  for _ in $(seq 100); do
    grep -q "session open" /tmp/hold.out && break
    sleep 0.05
  done
  grep -q "session open" /tmp/hold.out && pass "a client binds a session to the agent" ||
    fail "no session: $(cat /tmp/hold.out)"
}

release_session() {
  exec 7>&-
  wait "$hold_pid"
  local st=$?
  [ "$st" -eq 0 ] && grep -q "session closed rc=0x00000000" /tmp/hold.out &&
    pass "the session ends" || fail "session end: exit $st, $(cat /tmp/hold.out)"
}

# The daemon lowers the use count when it has taken the session down,
# which may follow the client's exit by a moment: retries while -7 comes
# back, for at most 5 s, and leaves the last reply in $out.
unload_when_idle() {
  for _ in $(seq 50); do
    "$raw" 1 vornfs >/tmp/out 2>/tmp/err
    out=$(cat /tmp/out)
    case $out in "result=-7 "*) sleep 0.1 ;; *) return ;; esac
  done
}

group_agent() {
  start_daemon
  local pid
  pid=$(cat "$pidfile")

  expect_code 0 "krvconfig loads the real agent" "$krvconfig" -l vornfs
  expect_code 0 "list" "$krvconfig" -t
  contains "$out" "The loaded VORNs are:" "agents listed"
  contains "$out" "vornfs" "the agent is listed"
  expect_code 30 "a second load is refused" "$krvconfig" -l vornfs
  contains "$err" "VORN 'vornfs' already loaded" "message 30"
  expect_reply "raw LOAD of the loaded agent" "result=-3 length=12 text=Entry Exists" 0 vornfs

  # Refresh: the agent only knows the withdrawal of a cluster target; an
  # unknown one is looked for and the refresh succeeds.
  expect_code 0 "krvconfig refreshes the agent" "$krvconfig" -r vornfs -p notatarget
  expect_reply "raw REFRESH with a target" "result=0 length=11 text=VORNUpdated" 2 "vornfs -p notatarget"
  expect_reply "raw REFRESH with another option" "result=-1 length=11 text=VORNUpdated" 2 "vornfs -x y"

  # The agent through the transport.
  expect_code 0 "the client lists the agents of this host" "$client" list "$host.*"
  [ "$out" = "$agent" ] && pass "QZKRListVORNs names '$agent'" || fail "agents: '$out'"
  expect_code 0 "a list by the full name" "$client" list "$agent"
  [ "$out" = "$agent" ] && pass "exact name listed" || fail "exact: '$out'"
  expect_code 0 "a pattern without a match" "$client" list "$host.Nothing*"
  [ -z "$out" ] && pass "nothing listed" || fail "listed: '$out'"
  expect_code 1 "a session with an agent that is not loaded" "$client" hold "$host.No Such Agent"

  # Whatever the connect operation does today, a wrong password never
  # logs in.
  expect_code 0 "a login with a wrong password is answered" \
    "$client" login "$agent" "$host" "$KRV_TEST_USER" "not-$KRV_TEST_PASSWORD"
  case $out in *"login=0x00000000"*) fail "a wrong password logged in" ;;
    *) pass "a wrong password is refused ($out)" ;; esac

  # Informational: which state of the agent this run met.
  "$client" probe "$agent" "$host" "$KRV_TEST_USER" >/tmp/out 2>&1
  echo "note: $(cat /tmp/out)"

  # A bound session keeps the agent loaded.
  hold_session
  expect_code 37 "krvconfig cannot unload while a session is bound" "$krvconfig" -u vornfs
  contains "$err" "VORN 'vornfs' cannot be unloaded as it has active connections" "message 37"
  expect_reply "raw UNLOAD with a session" "result=-7 length=27 text=Vorn has active connections" 1 vornfs
  expect_code 0 "the agent is still listed" "$krvconfig" -t
  contains "$out" "vornfs" "still loaded"
  release_session

  # Without a session: VORNShutdown's result (0) and "VORNUnloaded".
  unload_when_idle
  [ "$out" = "result=0 length=12 text=VORNUnloaded" ] && pass "unload without a session" ||
    fail "unload without a session: '$out'"
  expect_code 0 "list after the unload" "$krvconfig" -t
  contains "$out" "No VORNs are loaded" "nothing loaded"
  expect_code 0 "the client lists no agent" "$client" list "$host.*"
  [ -z "$out" ] && pass "no agent advertised after the unload" || fail "still advertised: '$out'"
  expect_reply "raw UNLOAD of an agent not loaded" "result=-5 length=20 text=Entry does not exist" 1 vornfs

  # The agent starts again after its shutdown in the same daemon.
  expect_code 0 "the agent loads again" "$krvconfig" -l vornfs
  expect_code 0 "the client finds it again" "$client" list "$agent"
  [ "$out" = "$agent" ] && pass "advertised again" || fail "after reload: '$out'"
  expect_code 0 "krvconfig unloads it" "$krvconfig" -u vornfs

  kill -0 "$pid" 2>/dev/null && pass "daemon survived every request" || fail "daemon died"
  stop_daemon
}

group_noconfig() {
  [ -e "$conf" ] && fail "the sandbox holds $conf"
  start_daemon
  # The agent's start-up refuses to run without its configuration file;
  # VORNInit answers -1 and the daemon says so.
  expect_reply "raw LOAD without vornfs.conf" "result=-1 length=35 text=Internal error while loading module" 0 vornfs
  expect_code 0 "list after the failed load" "$krvconfig" -t
  contains "$out" "No VORNs are loaded" "nothing loaded"
  expect_code 0 "no agent advertised" "$client" list "$host.*"
  [ -z "$out" ] && pass "nothing advertised" || fail "advertised: '$out'"
  # krvconfig's own dry run reads the same file and stops before asking.
  expect_code 31 "krvconfig's dry run refuses the load" "$krvconfig" -l vornfs
  contains "$err" "Unable to load VORN 'vornfs'" "message 31"
  contains "$out" "vornfs:" "the agent says why"

  # With the file in place the same daemon loads it.
  mkdir -p /etc/opt/corvane/krv
  printf 'useCodeset=UTF-8\nCluster=disable\n' >"$conf"
  expect_code 0 "the load works once the file exists" "$krvconfig" -l vornfs
  expect_code 0 "unload" "$krvconfig" -u vornfs
  stop_daemon
}

# Needs the agent's connect operation.
group_login() {
  start_daemon
  expect_code 0 "load" "$krvconfig" -l vornfs
  local user=$KRV_TEST_USER password=$KRV_TEST_PASSWORD

  # The clients' test for a missing connect must not mistake the real one.
  expect_code 0 "probe the connect operation" "$client" probe "$agent" "$host" "$user"
  [ "$out" = "connect=present" ] && pass "the connect is seen as present" || fail "probe: '$out'"

  expect_code 0 "login with the test account" "$client" login "$agent" "$host" "$user" "$password"
  contains "$out" "login=0x00000000" "the right password logs in"
  contains "$out" "logout=0x00000000" "and logs out"
  expect_code 0 "login with a wrong password" "$client" login "$agent" "$host" "$user" "x$password"
  contains "$out" "login=0xFFFDFFD7" "a wrong password is denied"
  expect_code 0 "login of an unknown user" "$client" login "$agent" "$host" nosuchuser "$password"
  contains "$out" "login=0xFFFDFFD7" "an unknown user is denied"
  expect_code 0 "login to another target" "$client" login "$agent" "not-$host" "$user" "$password"
  contains "$out" "login=0xFFFDFFDD" "a foreign target name is refused"

  # Nothing is left behind by the logins: the agent unloads.
  unload_when_idle
  [ "$out" = "result=0 length=12 text=VORNUnloaded" ] && pass "unload after the logins" ||
    fail "unload after the logins: '$out'"
  stop_daemon
}

# The depth-first order of a backup scan, from the directories' own order
# (ls -U): each directory's own data set, then its files, then each
# subdirectory with its subtree. One "d PATH" or "f PATH" a line.
scan_order() {
  local dir=$1 entry
  echo "d $dir"
  for entry in $(ls -U "$dir"); do [ -d "$dir/$entry" ] || echo "f $dir/$entry"; done
  for entry in $(ls -U "$dir"); do [ -d "$dir/$entry" ] && scan_order "$dir/$entry"; done
  return 0
}

make_scan_tree() {
  local root=$1 d f
  for d in "" /a /a/b /skip /skip/inner /c /c/d; do mkdir -p "$root$d"; chmod 0755 "$root$d"; done
  for f in /top.txt /notes.tmp /a/one /a/two.tmp /a/b/deep /skip/x /skip/inner/y /c/last \
    /c/d/leaf.tmp /c/d/keep; do
    printf 'data\n' >"$root$f"
    chmod 0644 "$root$f"
  done
}

# Needs the agent's scan operations and scan worker.
group_scan() {
  local user=$KRV_TEST_USER password=$KRV_TEST_PASSWORD root=/var/opt/krvsys/scantree
  make_scan_tree "$root"
  start_daemon
  expect_code 0 "load" "$krvconfig" -l vornfs

  expect_code 0 "a scan of the fixture tree" "$client" scan "$agent" "$host" "$user" "$password" "$root/"
  contains "$out" "login=0x00000000" "the test account logs in"
  contains "$out" "scan=0xFFFDFFD1" "the scan ends with no more data sets"
  contains "$out" "end=0xFFFDFFD8" "the step that met the end took the job"
  contains "$out" "logout=0x00000000" "and logs out"
  local want got
  want=$(scan_order "$root")
  got=$(printf '%s\n' "$out" | grep -E '^[df] ')
  [ "$got" = "$want" ] && pass "every entry once, depth first" ||
    fail "scan order: got"$'\n'"$got"$'\n'"want"$'\n'"$want"

  # A directory excluded by its full path and files by a name pattern: the
  # directory is left out with its subtree, the files wherever they lie.
  expect_code 0 "a scan with a selection list" "$client" scan "$agent" "$host" "$user" "$password" \
    "$root/" "4=$root/skip/" "8=*.tmp"
  contains "$out" "scan=0xFFFDFFD1" "the selective scan ends with no more data sets"
  want=$(scan_order "$root" | grep -v -e "^d $root/skip\$" -e "^[df] $root/skip/" -e '\.tmp$')
  got=$(printf '%s\n' "$out" | grep -E '^[df] ')
  [ "$got" = "$want" ] && pass "the excluded directory and files are left out" ||
    fail "selective scan: got"$'\n'"$got"$'\n'"want"$'\n'"$want"

  # A path that does not exist fails the scan: it must not pass for an
  # empty one.
  expect_code 0 "a scan of a path that does not exist" \
    "$client" scan "$agent" "$host" "$user" "$password" "$root/nothere/"
  got=$(printf '%s\n' "$out" | grep -E '^[df] ')
  [ -z "$got" ] && pass "no data set of a missing path" || fail "data sets of a missing path: $got"
  got=$(printf '%s\n' "$out" | grep '^scan=')
  case $got in scan=0x00000000 | scan=0xFFFDFFD1) fail "a missing path scans as empty: $got" ;;
    *) pass "a missing path fails the scan ($got)" ;; esac

  unload_when_idle
  [ "$out" = "result=0 length=12 text=VORNUnloaded" ] && pass "unload after the scans" ||
    fail "unload after the scans: '$out'"
  stop_daemon
}

case $group in
  agent) group_agent ;;
  noconfig) group_noconfig ;;
  login) group_login ;;
  scan) group_scan ;;
  *) echo "unknown group $group" >&2; exit 2 ;;
esac

finish
