#!/bin/bash
# Whole-system tests of the daemon under load, with the real agent, inside
# the test sandbox: clients guessing passwords beside a right login and a
# scan, logins running beside a burst of TLS connects, the user's own
# groups deciding what a scan may read, and the daemon's descriptor limit.
#   system_load_test.sh GROUP HOST PELKD KRVCONFIG CLIENT LOAD_CLIENT
# GROUP: guess (local socket) or tls (TLS only, no local socket).
set -u

group=$1 host=$2 pelkd=$3 krvconfig=$4 client=$5 load=$6
pidfile=/var/opt/corvane/run/corvane-pelkd.pid
log=/var/opt/corvane/krv/pelkd.log
agent="$host.Linux File System"
tls=/etc/opt/corvane/krv/tls
. "$(dirname "$0")/system_lib.sh"

user=$KRV_TEST_USER password=$KRV_TEST_PASSWORD

start_daemon() {
  expect_code 0 "pelkd starts and detaches" "$pelkd"
  wait_ready || fail "daemon does not answer"
  expect_code 0 "krvconfig loads the agent" "$krvconfig" -l vornfs
}

stop_daemon() {
  local pid
  pid=$(cat "$pidfile" 2>/dev/null)
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 500); do
    running "$pid" || break
    sleep 0.01
  done
  running "$pid" && fail "daemon did not end on SIGTERM" || pass "daemon ends"
}

# field KEY: the value of KEY=VALUE in $out.
field() { printf '%s\n' "$out" | tr ' ' '\n' | sed -n "s/^$1=//p" | head -1; }

# below WHAT VALUE LIMIT: VALUE is a number under LIMIT.
below() {
  [ -n "$2" ] && [ "$2" -lt "$3" ] && pass "$1 ($2 < $3)" || fail "$1: '$2', want under $3"
}

group_guess() {
  local dir=/var/opt/krvsys/many i
  mkdir -p "$dir" && for i in $(seq 100); do : >"$dir/f$i"; done

  # The user's supplementary group, for the scans at the end.
  groupadd krvgrp && usermod -a -G krvgrp "$user" || fail "test group"

  # The soft descriptor limit is raised to the hard one at start-up.
  ulimit -Sn 256
  start_daemon
  local pid soft hard
  pid=$(cat "$pidfile" 2>/dev/null)
  read -r soft hard < <(awk '/^Max open files/ {print $4, $5}' "/proc/$pid/limits")
  [ -n "$soft" ] && [ "$soft" = "$hard" ] && [ "$soft" != 256 ] &&
    pass "the daemon's soft descriptor limit is its hard one ($soft)" ||
    fail "descriptor limits of the daemon: soft '$soft', hard '$hard'"

  # Eight guessers, each wrong login paused by PAM: a right login and a scan
  # of 101 entries on another session take their usual time.
  expect_code 0 "guessers beside a right login and a scan" \
    "$load" guess "$agent" "$host" "$user" "$password" 8 "$dir/"
  contains "$out" "login=0x00000000" "the right login succeeds"
  below "the right login's time in ms" "$(field login_ms)" 1500
  contains "$out" "scan=0xFFFDFFD1" "the scan ends with no more data sets"
  [ "$(field scan_entries)" = 101 ] && pass "the scan gives 101 entries" ||
    fail "scan entries: $(field scan_entries)"
  below "the scan's time in ms" "$(field scan_ms)" 1500
  [ "$(field guesses)" -ge 8 ] 2>/dev/null && pass "the guesses were answered" ||
    fail "guesses: '$(field guesses)'"
  grep -q "login of user \"$user\" from local failed (0xFFFDFFD7)" "$log" &&
    pass "failed logins are logged with their peer" || fail "no failed login in $log"

  # The user's supplementary groups decide what a scan may read: a group
  # directory is read, a directory of a group the user is not in is not.
  mkdir -p /var/opt/krvsys/grp /var/opt/krvsys/nogrp
  : >/var/opt/krvsys/grp/secret && : >/var/opt/krvsys/nogrp/secret
  chgrp krvgrp /var/opt/krvsys/grp && chmod 0750 /var/opt/krvsys/grp /var/opt/krvsys/nogrp
  expect_code 0 "a scan of a directory of the user's group" \
    "$client" scan "$agent" "$host" "$user" "$password" /var/opt/krvsys/grp/
  contains "$out" "f /var/opt/krvsys/grp/secret" "the user's group opens its directory"
  contains "$out" "scan=0xFFFDFFD1" "that scan ends with no more data sets"
  expect_code 0 "a scan of a directory of root's group" \
    "$client" scan "$agent" "$host" "$user" "$password" /var/opt/krvsys/nogrp/
  lacks "$out" "secret" "root's group does not"
  stop_daemon
}

write_tls_config() {
  cat >/etc/opt/corvane/krv/pelkd.conf <<CONF
ip=127.0.0.1
dataencryption=mandatory
publickeytype=pem
publickey=$tls/server.pem
privatekeytype=pem
privatekey=$tls/server.key
CONF
}

group_tls() {
  make_certificates >/tmp/openssl.log 2>&1 || { fail "openssl: $(cat /tmp/openssl.log)"; return; }
  write_tls_config
  point_host_name_at_listener
  start_daemon
  # Logins change the identity of the thread that serves them only: TLS
  # handshakes and binds of other clients are never interrupted.
  expect_code 0 "logins beside a burst of 200 TLS connects" \
    env KRV_TRUSTED_CERTIFICATE=$tls/ca.pem "$load" connects "$agent" "$host" "$user" "$password" 200 4
  [ "$(field lost)" = 0 ] && pass "no TLS connect is lost" || fail "lost TLS connects: $out"
  [ "$(field logins)" -gt 0 ] 2>/dev/null && [ "$(field failed_logins)" = 0 ] &&
    pass "the logins beside them succeed ($(field logins))" || fail "logins: $out"
  stop_daemon
}

case $group in
  guess) group_guess ;;
  tls) group_tls ;;
  *) echo "unknown group $group" >&2; exit 2 ;;
esac

finish
