#!/bin/bash
# Whole-system test of the daemon's TLS listener with the real agent, run
# inside the test sandbox: a throw-away CA and server certificate, pelkd
# listening only on 127.0.0.1 port 413 with TLS mandatory and no local
# socket, and clients that reach the agent over TLS (or are refused).
#   system_tls_test.sh HOST PELKD KRVCONFIG CLIENT
set -u

host=$1 pelkd=$2 krvconfig=$3 client=$4
pidfile=/var/opt/corvane/run/corvane-pelkd.pid
socket=/var/opt/corvane/krv/pelkd.socket
log=/var/opt/corvane/krv/pelkd.log
agent="$host.Linux File System"
tls=/etc/opt/corvane/krv/tls
. "$(dirname "$0")/system_lib.sh"

write_daemon_config() {
  cat >/etc/opt/corvane/krv/pelkd.conf <<EOF
# TLS only, on the loopback address; no local socket.
ip=127.0.0.1
dataencryption=mandatory
publickeytype=pem
publickey=$tls/server.pem
privatekeytype=pem
privatekey=$tls/server.key
EOF
}

# What the daemon answers a client that asks for a plain TCP session: the
# one-byte answer, or nothing when it closed without answering.
plain_answer() {
  local answer=""
  exec 3<>/dev/tcp/127.0.0.1/413 || return 1
  printf P >&3
  IFS= read -r -n 1 -t 5 answer <&3
  exec 3<&- 3>&-
  printf '%s' "$answer"
}

trusting() { KRV_TRUSTED_CERTIFICATE=$tls/ca.pem "$@"; }

test_tls() {
  local user=$KRV_TEST_USER password=$KRV_TEST_PASSWORD pid

  make_certificates >/tmp/openssl.log 2>&1 && pass "a CA and a server certificate made" ||
    { fail "openssl: $(cat /tmp/openssl.log)"; return; }
  write_daemon_config
  point_host_name_at_listener

  expect_code 0 "pelkd starts and detaches" "$pelkd"
  wait_ready || fail "daemon does not answer"
  pid=$(cat "$pidfile" 2>/dev/null)
  [ -S "$socket" ] && fail "a local socket without --uds" || pass "no local socket"
  expect_code 0 "krvconfig loads the agent" "$krvconfig" -l vornfs

  # Mandatory encryption: a plain session is refused at its first byte.
  local answer
  answer=$(plain_answer)
  [ "$answer" = N ] && pass "a plain session on 127.0.0.1:413 is refused" ||
    fail "plain session answer: '$answer'"

  # A client that trusts the CA: everything over TLS.
  expect_code 0 "a trusting client lists the agents" trusting "$client" list "$host.*"
  [ "$out" = "$agent" ] && pass "the agent is listed over TLS" || fail "agents: '$out'"
  # By name and by address: the certificate must match either form.
  local via
  for via in "$host" 127.0.0.1; do
    expect_code 0 "login, resource list and logout over TLS via $via" \
      trusting "$client" resources "$via.Linux File System" "$host" "$user" "$password"
    contains "$out" "login=0x00000000" "the test account logs in via $via"
    contains "$out" "resources=0x00000000" "the resources are listed via $via"
    contains "$out" "resource=" "at least one resource via $via"
    contains "$out" "logout=0x00000000" "and logs out via $via"
  done
  expect_code 0 "a wrong password over TLS is answered" \
    trusting "$client" login "$agent" "$host" "$user" "x$password"
  contains "$out" "login=0xFFFDFFD7" "a wrong password is refused"

  # Clients that do not trust the CA: the system's trust store, and a CA
  # that signed something else. The session never opens, so the login
  # (and its password) is never sent.
  local trust
  for trust in "" "$tls/other-ca.pem"; do
    expect_code 1 "an untrusting client (trust '${trust:-system}') cannot bind" \
      env KRV_TRUSTED_CERTIFICATE="$trust" "$client" login "$agent" "$host" "$user" "$password"
    contains "$out" "bind=0xFFFEFFCC" "the TLS session is refused (trust '${trust:-system}')"
    lacks "$out" "login=" "no login is attempted (trust '${trust:-system}')"
    expect_code 0 "an untrusting list (trust '${trust:-system}')" \
      env KRV_TRUSTED_CERTIFICATE="$trust" "$client" list "$host.*"
    [ -z "$out" ] && pass "no agent listed without trust" || fail "listed without trust: '$out'"
  done
  # The daemon saw the handshakes fail, not a refusal of its own.
  grep -q "TLS session refused" "$log" 2>/dev/null && pass "the daemon logs the failed handshakes" ||
    fail "no handshake failure in $log"

  # A logged-in client killed outright leaves no connection behind.
  rm -f /tmp/hold.in /tmp/hold.out
  mkfifo /tmp/hold.in
  trusting "$client" holdlogin "$agent" "$host" "$user" "$password" </tmp/hold.in >/tmp/hold.out 2>&1 &
  local hold_pid=$!
  exec 7>/tmp/hold.in
  for _ in $(seq 100); do
    grep -q "logged in" /tmp/hold.out && break
    sleep 0.05
  done
  grep -q "logged in" /tmp/hold.out && pass "a client holds a login" ||
    fail "no login held: $(cat /tmp/hold.out)"
  expect_code 37 "no unload while the client is logged in" "$krvconfig" -u vornfs
  kill -9 "$hold_pid"
  wait "$hold_pid" 2>/dev/null
  exec 7>&-
  local unloaded=1
  for _ in $(seq 50); do
    "$krvconfig" -u vornfs >/tmp/out 2>/tmp/err
    unloaded=$?
    [ "$unloaded" -eq 37 ] || break
    sleep 0.1
  done
  [ "$unloaded" -eq 0 ] && pass "the agent unloads after the client was killed" ||
    fail "unload after kill -9: exit $unloaded, $(cat /tmp/err)"

  # SIGTERM ends the daemon.
  if [ -z "$pid" ]; then
    fail "no pid file"
    return
  fi
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 500); do
    running "$pid" || break
    sleep 0.01
  done
  running "$pid" && fail "daemon did not end on SIGTERM" || pass "daemon ends on SIGTERM"
}

test_tls
finish
