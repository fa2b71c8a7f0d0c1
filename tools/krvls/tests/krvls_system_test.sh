#!/bin/bash
# krvls through the real daemon and agent on a DRAV volume of the module
# stand-in, inside the test sandbox: --init, a listing of the files
# changed and deleted since then, a second run that lists nothing, the
# epoch rotation of --list-epochs, a run stopped half-way that loses
# nothing, a damaged state file, and mounts that only share a prefix.
#   krvls_system_test.sh HOST PELKD KRVCONFIG KRVLS STANDIN
set -u

host=$1 pelkd=$2 krvconfig=$3 krvls=$4 standin=$5
. "$(dirname "$0")/../../../tests/system/system_lib.sh"

export LC_ALL=C.UTF-8
export KRV_DRAV_STANDIN=$standin KRV_DRAV_STORE=/var/opt/corvane/drav-store
export KRVLS_USER_PASSWORD=$KRV_TEST_PASSWORD
mkdir -p "$KRV_DRAV_STORE"
user=$KRV_TEST_USER
vol=/var/opt/dravvol
conf=/tmp/krvls.conf
L() { "$krvls" -U "$user" --conf-file=$conf "$@"; }
# A file deleted on the mounted volume: the module records the event (the
# stand-in sees only its own requests, so the test writes the event into
# the stand-in's shared store the way the module would record it).
delete() {
  rm -f "$vol$1"
  printf '%s\t%s\t2\t%s\t\n' "$(date +%s%N)" "$(date +%s)" "${1#/}" >>"$KRV_DRAV_STORE/VOL.events"
}
# Packed dates count in two-second steps: a change must lie in an earlier
# step than the run that should list it (and than the next run's date).
step() { sleep 2.1; }

"$pelkd" || { echo "pelkd does not start" >&2; exit 1; }
wait_ready || { echo "daemon does not answer" >&2; exit 1; }
"$krvconfig" -l vornfs >/dev/null || { echo "the agent does not load" >&2; exit 1; }

mkdir -p $vol/d/sub $vol/other
for f in keep change gone; do echo $f >$vol/d/$f; done
echo o >$vol/other/gone
chown -R "$user" $vol
step

# ---- --init and --list-epochs --------------------------------------------
expect_code 0 "--init starts an epoch" L --init --path=$vol
epoch=$(sed -n 's/^epoch://p' $conf)
[ -n "$epoch" ] && pass "the state file names the epoch" || fail "no epoch in: $(cat $conf)"
grep -q '^modified-date:[0-9][0-9]-[0-9][0-9]-[0-9]\{4\} [0-9:]\{8\}$' $conf &&
  pass "the state file has the time" || fail "state file: $(cat $conf)"
expect_code 0 "--list-epochs" L --list-epochs --path=$vol
contains "$out" "Active epochs for volume VOL:" "the active epochs are listed"
contains "$out" "Current  epoch in file $conf is:"$'\n'"$epoch" "the stored epoch is shown"
expect_code 1 "--init again, answered n" bash -c "echo n | '$krvls' -U '$user' --conf-file=$conf --init --path=$vol"
contains "$out" "Aborting operation..." "the answer n aborts"
[ "$(sed -n 's/^epoch://p' $conf)" = "$epoch" ] && pass "the state file is unchanged" || fail "state changed"
expect_code 1 "--init again, end of input counts as n" bash -c "'$krvls' -U '$user' --conf-file=$conf --init --path=$vol </dev/null"

# ---- a listing -----------------------------------------------------------
step
echo more >>$vol/d/change
echo new >$vol/d/sub/new
delete /d/gone
delete /other/gone
step
expect_code 0 "a listing of the volume" L --path=$vol --nodirs -o /tmp/ch.txt
changed=$(sort /tmp/ch.txt)
want=$(printf '"%s"\n' "$vol/d/change" "$vol/d/sub/new" | sort)
[ "$changed" = "$want" ] && pass "the changed files, each once" || fail "changed: $changed"
deleted=$(sort /tmp/ch.txt.deleted)
want=$(printf '%s\n' "$vol/d/gone" "$vol/other/gone" | sort)
[ "$deleted" = "$want" ] && pass "the deleted files, each once" || fail "deleted: $deleted"
new_epoch=$(sed -n 's/^epoch://p' $conf)
[ -n "$new_epoch" ] && [ "$new_epoch" != "$epoch" ] && pass "the epoch rotates" || fail "epoch $new_epoch"
[ "$(sed -n 's/^epoch://p' $conf.prev)" = "$epoch" ] && pass "the previous state is kept" ||
  fail ".prev: $(cat $conf.prev)"
expect_code 0 "--list-epochs after the rotation" L --list-epochs --path=$vol
lacks "$(echo "$out" | sed -n '/Active epochs/,/Current/p')" $'\n'"$epoch"$'\n' "the old epoch is gone"

step
expect_code 0 "a second listing" L --path=$vol --nodirs -o /tmp/ch2.txt
[ ! -s /tmp/ch2.txt ] && [ ! -s /tmp/ch2.txt.deleted ] && pass "the second run lists nothing" ||
  fail "second run: $(cat /tmp/ch2.txt /tmp/ch2.txt.deleted)"

# ---- a path below the mount point ----------------------------------------
delete /d/keep
delete /other/x
echo y >$vol/other/y
step
expect_code 0 "a listing of a directory" L --path=$vol/d -o /tmp/ch3.txt
[ "$(cat /tmp/ch3.txt.deleted)" = "$vol/d/keep" ] && pass "deletions outside the path are left out" ||
  fail "deleted below d: $(cat /tmp/ch3.txt.deleted)"
lacks "$(cat /tmp/ch3.txt)" "other/y" "changes outside the path are left out"
contains "$(cat /tmp/ch3.txt)" "\"$vol/d\"" "a changed directory is listed with --dirs"

# ---- a run stopped half-way loses nothing ---------------------------------
step
echo late >$vol/d/late
delete /d/change
step
# The state file cannot be replaced (a directory stands where its temporary
# copy goes): the run fails, and the stored epoch and date stay in force.
mkdir $conf.tmp
expect_code 255 "a run whose state file cannot be written fails" L --path=$vol -o /tmp/ch4.txt
rmdir $conf.tmp
# A run killed at once.
L --path=$vol -o /tmp/ch5.txt >/dev/null 2>&1 &
kill -9 $! 2>/dev/null
wait $! 2>/dev/null
expect_code 0 "the next run after the stopped ones" L --path=$vol -o /tmp/ch6.txt
contains "$(cat /tmp/ch6.txt)" "$vol/d/late" "a change made before the stopped runs is listed"
contains "$(cat /tmp/ch6.txt.deleted)" "$vol/d/change" "a deletion made before the stopped runs is listed"

# ---- errors --------------------------------------------------------------
printf 'modified-date:01-01-2024 10:00:00\n\nepoch:%s' "$new_epoch" >/tmp/bad.conf
expect_code 61 "a state file with a blank line is refused" "$krvls" -U "$user" --conf-file=/tmp/bad.conf --path=$vol -o /tmp/x.txt
contains "$err" "Try the init option first" "message 61"
printf 'modified-date:31-02-2200 10:00:00\nepoch:%s' "$new_epoch" >/tmp/bad2.conf
expect_code 49 "a date that does not parse leaves no filter" "$krvls" -U "$user" --conf-file=/tmp/bad2.conf --path=$vol -o /tmp/x.txt
expect_code 60 "a path on no DRAV volume" L --path=/tmp -o /tmp/x.txt
contains "$err" "The path specified is not a valid path" "message 60"
expect_code 255 "no path at all" L -o /tmp/x.txt
contains "$err" "Missing mandatory option --path" "message 62"
mkdir -p /var/opt/dravvol10/d
expect_code 0 "VOL10 is its own volume" L --conf-file=/tmp/vol10.conf --init --path=/var/opt/dravvol10/d
expect_code 0 "VOL10's epochs" L --conf-file=/tmp/vol10.conf --list-epochs --path=/var/opt/dravvol10/d
contains "$out" "Active epochs for volume VOL10:" "the mount that ends at a separator is taken"
expect_code 60 "a prefix is not a mount point" L --path=/var/opt/dravvol1 -o /tmp/x.txt

finish
