#!/bin/bash
# Whole-system test of the cluster tracking: pelkd hosting the real agent
# with --Cluster on and the cluster SDK stand-in on its library path, run
# inside the test sandbox; then the same agent without any SDK.
#   system_cluster_test.sh HOST PELKD KRVCONFIG CLIENT RAW ZULDIR
set -u

host=$1 pelkd=$2 krvconfig=$3 client=$4 raw=$5 zuldir=$6
pidfile=/var/opt/corvane/run/corvane-pelkd.pid
agent="$host.Linux File System"
conf=/etc/opt/corvane/krv/vornfs.conf
log=/var/opt/corvane/krv/pelkd.log
script=/tmp/zul.script
user=$KRV_TEST_USER password=$KRV_TEST_PASSWORD
. "$(dirname "$0")/system_lib.sh"
. "$(dirname "$0")/system_cluster_lib.sh"

cluster_record="Linux Cluster File System"

# The agent's configuration with the cluster switch at its default (on).
printf 'useCodeset=UTF-8\n' >"$conf"

# The sandbox's one mount, /dev/krvsys on /var/opt/krvsys, is the volume
# "krvsys" of pool POOL1 (virtual server VS1, on this node 1). POOL2 is on
# node 2; POOL3 is on this node without volumes.
: >"$script"
: >"$script.done"
printf '%s\n' "node 1" \
  "pool POOL1 cn=VS1,o=org .cn=POOL1.o=org 1 16777343 krvsys" \
  "pool POOL2 cn=VS2,o=org .cn=POOL2.o=org 2 33554559 other" \
  "pool POOL3 cn=EMPTY,o=org .cn=POOL3.o=org 1 50331775" >"$script"

export ZUL_STANDIN_CONTROL=$script
LD_LIBRARY_PATH=$zuldir/full${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} start_daemon
expect_code 0 "the agent loads with the cluster SDK" "$krvconfig" -l vornfs
lacks "$(cat "$log")" "cluster tracking is off" "the SDK is found"

# The two pools on this node were announced once each, with the exact
# records, after one registration of the cluster record.
expect_events "an arrival event for each pool on this node" \
  1 "$(arrival VS1 7F000001)" "$cluster_record" 1 "$(arrival EMPTY 7F000003)" "$cluster_record"
[ "$(registrations "$cluster_record")" = 1 ] && pass "the cluster record is registered once" ||
  fail "the cluster record registered $(registrations "$cluster_record") times"
expect_code 0 "the daemon lists its agents" "$client" list "*"
[ "$(grep -cx "$host.$cluster_record" <<<"$out")" = 1 ] && pass "the cluster record is listed once" ||
  fail "the cluster record is not listed once: $out"

expect_code 0 "a login to the cluster target VS1" "$client" resources "$agent" VS1 "$user" "$password"
contains "$out" "login=0x00000000" "VS1 is served on this node"
contains "$out" "resource=/var/opt/krvsys" "the target's volume is offered on its connection"
expect_code 0 "a login to the node" "$client" resources "$agent" "$host" "$user" "$password"
contains "$out" "login=0x00000000" "the node itself logs in"
lacks "$out" "resource=/var/opt/krvsys" "a cluster volume is not offered on the node's connection"
expect_code 0 "a login to a target without volumes" "$client" login "$agent" EMPTY "$user" "$password"
contains "$out" "login=0xFFFDFFAE" "a target without volumes answers 0xFFFDFFAE"

# A login to VS1 held while its pool moves: a failing operation answers
# its own code while the pool is here, and 0xFFFDFFAF once it has gone.
session_start VS1
contains "$out" "login=0x00000000" "a held login to VS1"
session_op "scan /var/opt/krvsys"
contains "$out" "scan=0x00000000" "the held login scans the target's volume"
session_op "scan /var/opt/krvsys/missing"
before=$out
lacks "$before" "scan=0xFFFDFFAF" "a failing scan while the pool is here answers its own code"

# The pool goes offline here and comes up on node 2: one leave event, VS1
# is no longer served here, and a login to it fails.
zul "offline POOL1"
zul "online POOL1 2"
expect_events "one leave event when the pool goes offline" 2 "$(departure VS1)" "$cluster_record"
[ "$(withdrawals "$cluster_record")" = 0 ] && pass "a pool going offline leaves the record registered" ||
  fail "the cluster record withdrawn when a pool went offline"
session_op "scan /var/opt/krvsys/missing"
contains "$out" "scan=0xFFFDFFAF" "the held login's failing scan answers 0xFFFDFFAF after the move ($before)"
session_end
contains "$out" "logout=0x00000000" "the held login logs out"
expect_code 0 "a login to VS1 after its pool left" "$client" login "$agent" VS1 "$user" "$password"
lacks "$out" "login=0x00000000" "VS1 is not served after its pool left"
# Back on this node: one arrival, no second registration.
zul "online POOL1 1"
expect_events "one arrival event when the pool comes back" 1 "$(arrival VS1 7F000001)" "$cluster_record"
[ "$(registrations "$cluster_record")" = 1 ] && pass "no second registration when the pool comes back" ||
  fail "the cluster record registered $(registrations "$cluster_record") times"
expect_code 0 "a login to VS1 after its pool came back" "$client" login "$agent" VS1 "$user" "$password"
contains "$out" "login=0x00000000" "VS1 is served again"
# VORNUpdate -p withdraws a target, with its leave event.
expect_code 0 "krvconfig withdraws POOL1" "$krvconfig" -r vornfs -p POOL1
expect_events "a leave event for the withdrawn target" 2 "$(departure VS1)" "$cluster_record"
expect_code 0 "a login to VS1 after the withdrawal" "$client" login "$agent" VS1 "$user" "$password"
lacks "$out" "login=0x00000000" "VS1 is not served after the withdrawal"
# The node leaves the cluster: a leave event for the target still here,
# the cluster record withdrawn, nothing is a cluster target any more, and
# its volume is offered on the node's connection again.
zul "epoch 0"
expect_events "a leave event for each target on this node at the cluster leave" \
  2 "$(departure EMPTY)" "$cluster_record"
[ "$(withdrawals "$cluster_record")" = 1 ] && pass "the cluster record is withdrawn at the cluster leave" ||
  fail "the cluster record withdrawn $(withdrawals "$cluster_record") times"
expect_code 0 "the daemon lists its agents after the leave" "$client" list "*"
lacks "$out" "$host.$cluster_record" "the cluster record is no longer listed"
expect_code 0 "the node after the cluster leave" "$client" resources "$agent" "$host" "$user" "$password"
contains "$out" "resource=/var/opt/krvsys" "the volume is the node's again"
# A membership naming this node (node 1: mask 2) rebuilds the list: the
# record is registered again and both pools on this node arrive.
zul "epoch 2"
expect_events "the rejoin announces the pools on this node again" \
  1 "$(arrival VS1 7F000001)" "$cluster_record" 1 "$(arrival EMPTY 7F000003)" "$cluster_record"
[ "$(registrations "$cluster_record")" = 2 ] && pass "the rejoin registers the cluster record again" ||
  fail "the cluster record registered $(registrations "$cluster_record") times"
expect_code 0 "a login to VS1 after the rejoin" "$client" login "$agent" VS1 "$user" "$password"
contains "$out" "login=0x00000000" "VS1 is served after the rejoin"
# The unload sends the leave events of the targets here and withdraws the
# record.
expect_code 0 "unload" "$krvconfig" -u vornfs
expect_events "the unload sends a leave event for each target on this node" \
  2 "$(departure VS1)" "$cluster_record" 2 "$(departure EMPTY)" "$cluster_record"
[ "$(withdrawals "$cluster_record")" = 2 ] && pass "the unload withdraws the cluster record" ||
  fail "the cluster record withdrawn $(withdrawals "$cluster_record") times"
stop_daemon

# No SDK on the library path: the agent starts, serves, and says once that
# cluster tracking is off.
: >"$log"
start_daemon
expect_code 0 "the agent loads without the cluster SDK" "$krvconfig" -l vornfs
expect_code 0 "a login to the node without the SDK" "$client" resources "$agent" "$host" "$user" "$password"
contains "$out" "login=0x00000000" "the agent serves"
contains "$out" "resource=/var/opt/krvsys" "its volume is offered"
count=$(grep -c "cluster tracking is off" "$log")
[ "$count" = 1 ] && pass "the log says once that cluster tracking is off" ||
  fail "'cluster tracking is off' logged $count times: $(cat "$log")"
expect_code 0 "unload" "$krvconfig" -u vornfs
stop_daemon

finish
