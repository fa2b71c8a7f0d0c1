#!/bin/bash
# cbackup's restores through pelkd and the file-system agent, inside the
# test sandbox: a fixture tree that shows what the system keeps round-trips
# through `cbackup -c` and `cbackup -x` with every attribute compared, to a
# new place (-r, -m), over existing files (with and without -k), selected
# by the extract lists, and from a backup piped into a restore.
#   cbackup_restore_test.sh HOST PELKD KRVCONFIG CBACKUP COMPARE_TREES
set -u

host=$1 pelkd=$2 krvconfig=$3 cbackup=$4 compare=$5
. "$(dirname "$0")/../../../tests/system/system_lib.sh"

user=$KRV_TEST_USER
base=/var/opt/krvsys
src=$base/src
work=$base/work
export LC_ALL=C.UTF-8 KRV_LOCAL_PASSWORD=$KRV_TEST_PASSWORD

"$pelkd" || { echo "pelkd did not start" >&2; exit 1; }
wait_ready || { echo "pelkd does not answer" >&2; exit 1; }
expect_code 0 "the agent loads" "$krvconfig" -l vornfs

# The fixture: directories (one empty), a sparse file, a hard-link pair, a
# symbolic link, an ACL, a default ACL, a user attribute, old times, modes.
mkdir -p "$src/docs/letters" "$src/photos" "$src/empty" "$work"
printf 'shopping list\n' >"$src/notes.txt"
printf 'Dear reader,\n' >"$src/docs/letters/first.txt"
printf 'minutes\n' >"$src/docs/minutes.txt"
ln "$src/docs/minutes.txt" "$src/docs/minutes-copy.txt"
ln -s docs/letters/first.txt "$src/latest"
head -c 200000 /dev/urandom >"$src/photos/beach.raw"
truncate -s 32M "$src/disk.img"
printf 'middle\n' | dd of="$src/disk.img" bs=4096 seek=4096 conv=notrunc status=none
chmod 640 "$src/notes.txt"
chmod 750 "$src/docs/letters"
chown -R "$user:" "$src" "$work"
chown -h "$user:" "$src/latest"
setfacl -m "u:root:r,m::r" "$src/notes.txt"
setfacl -d -m "u:root:rx" "$src/docs"
setfattr -n user.origin -v "camera" "$src/photos/beach.raw"
touch -d '2024-05-01 12:00:00' "$src/notes.txt" "$src/docs/minutes.txt" "$src/photos/beach.raw"
touch -h -d '2023-01-02 03:04:05' "$src/latest"
touch -d '2022-02-02 02:02:02' "$src/empty" "$src/docs/letters"

expect_code 0 "the fixture backs up" "$cbackup" -c -f "$work/src.sidf" -U "$user" "$src"

# ---- Round trips ------------------------------------------------------------
# The account restores into a directory it owns.
dst=$work/r1
expect_code 0 "-x -r restores to a new place" "$cbackup" -x -f "$work/src.sidf" -U "$user" -r "$src $dst"
expect_code 0 "the restored tree equals the original" python3 "$compare" "$src" "$dst"
[ "$failures" = 0 ] || echo "$out"

expect_code 0 "-x -m restores below a directory" "$cbackup" -x -f "$work/src.sidf" -U "$user" -m "$work/m"
expect_code 0 "the -m tree equals the original" python3 "$compare" "$src" "$work/m$src"

"$cbackup" -c -U "$user" "$src" 2>/dev/null |
  "$cbackup" -x -U "$user" -r "$src $work/piped" >/tmp/pipe.out 2>&1
expect_code 0 "a backup piped into a restore" python3 "$compare" "$src" "$work/piped"

# ---- Over existing files --------------------------------------------------
printf 'changed\n' >"$dst/notes.txt"
expect_code 0 "-k keeps existing files" "$cbackup" -x -k -f "$work/src.sidf" -U "$user" -r "$src $dst"
[ "$(cat "$dst/notes.txt")" = changed ] && pass "the existing file is kept" || fail "-k overwrote"
expect_code 0 "without -k the restore overwrites" "$cbackup" -x -f "$work/src.sidf" -U "$user" -r "$src $dst"
cmp -s "$src/notes.txt" "$dst/notes.txt" && pass "the file is overwritten" || fail "not overwritten"

# ---- Extract lists ----------------------------------------------------------
expect_code 0 "--extract-dir restores one directory" \
  "$cbackup" -x -f "$work/src.sidf" -U "$user" -r "$src $work/sel" --extract-dir "$src/photos/"
[ -f "$work/sel/photos/beach.raw" ] && pass "the selected directory is restored" || fail "photos missing"
[ ! -e "$work/sel/docs/letters/first.txt" ] && [ ! -e "$work/sel/notes.txt" ] &&
  pass "nothing else is" || fail "other data sets restored too: $(cd "$work/sel" && find . | tr '\n' ' ')"

finish
