#!/bin/bash
# Whole-system test of the Dual mode through pelkd: the cluster events fan
# out to both cluster records, and a client of the Talvex record names data
# sets the Talvex way ("VOL:dir/file") and gets them back that way, while
# the agent works on the mount point. Inside the test sandbox, with the
# cluster SDK stand-in on the daemon's library path.
#   system_dual_test.sh HOST PELKD KRVCONFIG CLIENT RAW ZULDIR
set -u

host=$1 pelkd=$2 krvconfig=$3 client=$4 raw=$5 zuldir=$6
pidfile=/var/opt/corvane/run/corvane-pelkd.pid
agent="$host.Talvex File System"
conf=/etc/opt/corvane/krv/vornfs.conf
log=/var/opt/corvane/krv/pelkd.log
script=/tmp/zul.script
user=$KRV_TEST_USER password=$KRV_TEST_PASSWORD
. "$(dirname "$0")/system_lib.sh"
. "$(dirname "$0")/system_cluster_lib.sh"

linux_record="Linux Cluster File System" talvex_record="Talvex Cluster File System"
printf 'useCodeset=UTF-8\nvornMode=Dual\n' >"$conf"

# Beside the usual mount, the sandbox mounts the volume TALVOL at
# /var/opt/talvol (its resource's device is "TALVOL:"). POOL1 (virtual
# server VS1) is on this node 1.
volume=/var/opt/talvol
mkdir -p "$volume/dir/sub" && chmod 0755 "$volume/dir" "$volume/dir/sub"
printf 'talvex data\n' >"$volume/dir/file"
printf 'deeper\n' >"$volume/dir/sub/leaf"
chmod 0644 "$volume/dir/file" "$volume/dir/sub/leaf"
# The test account reads and writes its own tree.
chown -R "$user" "$volume/dir"
: >"$script"
: >"$script.done"
printf '%s\n' "node 1" "pool POOL1 cn=VS1,o=org .cn=POOL1.o=org 1 16777343 other" >"$script"
export ZUL_STANDIN_CONTROL=$script

LD_LIBRARY_PATH=$zuldir/full${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} start_daemon
expect_code 0 "the agent loads in Dual mode" "$krvconfig" -l vornfs

# An arrival goes to the Linux record as type 1 and to the Talvex record
# as type 3 with the second form of the record; a departure to the Linux
# record only.
arrival2=$(printf '2F437C56%s%s' "$(name_field VS1)" "$(zeros $((365 - 133)))")
expect_events "an arrival fans out to both cluster records" \
  1 "$(arrival VS1 7F000001)" "$linux_record" 3 "$arrival2" "$talvex_record"
[ "$(registrations "$linux_record")" = 1 ] && [ "$(registrations "$talvex_record")" = 1 ] &&
  pass "both cluster records are registered once" ||
  fail "cluster records registered $(registrations "$linux_record") and $(registrations "$talvex_record") times"
zul "offline POOL1"
expect_events "a departure goes to the Linux record only" 2 "$(departure VS1)" "$linux_record"

# A scan named in the Talvex form: the agent scans the mount point and
# hands every name back in the Talvex form.
expect_code 0 "a Talvex scan of TALVOL:dir/" "$client" scan "$agent" "$host" "$user" "$password" \
  "TALVOL:dir/"
contains "$out" "login=0x00000000" "the test account logs in through the Talvex record"
contains "$out" "scan=0xFFFDFFD1" "the scan ends with no more data sets"
got=$(printf '%s\n' "$out" | grep -E '^[df] ')
want=$(printf '%s\n' "d TALVOL:dir" "f TALVOL:dir/file" "d TALVOL:dir/sub" "f TALVOL:dir/sub/leaf")
[ "$got" = "$want" ] && pass "every name comes back in the Talvex form" ||
  fail "Talvex scan: got"$'\n'"$got"$'\n'"want"$'\n'"$want"
expect_code 0 "a Talvex scan of a volume no resource has" "$client" scan "$agent" "$host" "$user" \
  "$password" "NOVOL:dir/"
lacks "$out" "scan=0x00000000" "a volume without a resource is not scanned"

# A data set read by its Talvex name and restored under another Talvex
# name lands under the mount point.
expect_code 0 "a copy by Talvex names" "$client" copy "$agent" "$host" "$user" "$password" \
  "TALVOL:dir/" "TALVOL:dir/copy"
contains "$out" "from=TALVOL:dir/file" "the first file is read under its Talvex name"
contains "$out" "read=0x00000000" "its data set is read whole"
contains "$out" "name-in-stream=yes" "its stream names it in the Talvex form"
contains "$out" "restore=0x00000000 write=0x00000000 close=0x00000000" "and written back"
cmp -s "$volume/dir/file" "$volume/dir/copy" && pass "the restored file is $volume/dir/copy" ||
  fail "no $volume/dir/copy with the file's data: $(ls -la "$volume/dir" 2>&1)"

expect_code 0 "unload" "$krvconfig" -u vornfs
stop_daemon
finish
