#!/bin/bash
# cbackup as a person runs it, through pelkd and the file-system agent,
# inside the test sandbox: backups to files and to standard output, names
# from arguments, -T and standard input, listings of whole, appended and
# cut archives, exit statuses, the password's sources, the warnings file and
# Ctrl-C.
#   cbackup_system_test.sh HOST PELKD KRVCONFIG CBACKUP
set -u

host=$1 pelkd=$2 krvconfig=$3 cbackup=$4
. "$(dirname "$0")/../../../tests/system/system_lib.sh"

user=$KRV_TEST_USER
tree=/var/opt/krvsys/tree
work=/var/opt/krvsys/work
export LC_ALL=C.UTF-8 KRV_LOCAL_PASSWORD=$KRV_TEST_PASSWORD

"$pelkd" || { echo "pelkd did not start" >&2; exit 1; }
wait_ready || { echo "pelkd does not answer" >&2; exit 1; }
expect_code 0 "the agent loads" "$krvconfig" -l vornfs

# The account backs up its own files.
mkdir -p "$tree/docs/deep" "$tree/empty" "$work"
printf 'hello\n' >"$tree/a.txt"
head -c 150000 /dev/urandom >"$tree/docs/big.bin"
printf 'deep\n' >"$tree/docs/deep/c.txt"
chown -R "$user" "$tree"
cd "$work" || exit 1

# names ARCHIVE: the names a listing prints, one a line, sorted.
names() { "$cbackup" -t -f "$1" 2>/dev/null | sed -e 's/ \.\.\. $//' -e '/^$/d' -e '/^Session Name/d' | sort; }

# ---- Back up and list ---------------------------------------------------
# The archive lies inside what is backed up, and is left out of itself.
expect_code 0 "a resource is backed up by its name" "$cbackup" -c -f "$work/res.sidf" -U "$user" /var/opt/krvsys
got=$(names "$work/res.sidf")
contains "$got" "$tree/docs/deep/c.txt" "the resource's tree is in the archive"
contains "$got" "$work/" "with the archive's directory"
lacks "$got" "res.sidf" "but not the archive itself"
rm -f "$work/res.sidf"
expect_code 0 "-c backs up a tree" "$cbackup" -c -f "$work/full.sidf" -U "$user" "$tree"
want="$tree
$tree/a.txt
$tree/docs/
$tree/docs/big.bin
$tree/docs/deep/
$tree/docs/deep/c.txt
$tree/empty/"
got=$(names "$work/full.sidf")
[ "$got" = "$want" ] && pass "-t lists every data set" || fail "-t lists: $got"
[ "$(stat -c %a "$work/full.sidf")" = 600 ] && pass "the archive is private" || fail "archive mode"
[ ! -e "$work/full_backup.warn" ] && pass "no warnings file when the agent logged nothing" ||
  fail "warnings file: $(cat "$work/full_backup.warn")"
expect_code 0 "-v names each data set" "$cbackup" -c -v -f "$work/v.sidf" -U "$user" "$tree/docs"
contains "$err" "$tree/docs/deep/c.txt" "-v prints the names"
contains "$err" "Number of files: 2" "-v prints the statistics"

expect_code 1 "a date the parser refuses ends the run" \
  "$cbackup" -c -f "$work/d.sidf" -U "$user" --modified-after=yesterday "$tree"
contains "$err" "Invalid date format" "the date is named as the fault"
expect_code 0 "a date filter backs up what is newer" \
  "$cbackup" -c -f "$work/d.sidf" -U "$user" --modified-after="1-1-2000" "$tree"

# ---- Names from -T and standard input -----------------------------------
printf '%s\n\n  %s\n' "$tree/a.txt" "$tree/docs/deep" >"$work/list"
expect_code 0 "-T names the paths" "$cbackup" -c -f "$work/t.sidf" -U "$user" -T "$work/list"
got=$(names "$work/t.sidf" | tr '\n' ' ')
[ "$got" = "$tree $tree/a.txt $tree/docs/deep $tree/docs/deep/c.txt " ] && pass "-T backs up each line" ||
  fail "-T archive lists: $got"
printf '%s\n' "$tree/a.txt" | "$cbackup" -c -f "$work/s.sidf" -U "$user" >/dev/null 2>&1
expect_code 0 "names from standard input" test "$(names "$work/s.sidf" | tr '\n' ' ')" = "$tree $tree/a.txt "

# ---- Standard output ------------------------------------------------------
"$cbackup" -c -U "$user" "$tree" >"$work/out.sidf" 2>/tmp/out.err
expect_code 0 "-c without -f writes to standard output" test $? = 0
[ "$(names "$work/out.sidf")" = "$want" ] && pass "the piped archive lists whole" || fail "piped archive"
"$cbackup" -c -U "$user" "$tree/a.txt" 2>/dev/null | "$cbackup" -t -f /dev/stdin >/tmp/pipe.out 2>&1
contains "$(cat /tmp/pipe.out)" "$tree/a.txt" "a backup piped into a listing"

# ---- A failing name -------------------------------------------------------
expect_code 1 "a missing path fails the run" \
  "$cbackup" -c -f "$work/miss.sidf" -U "$user" "$tree/nonexistent" "$tree/a.txt"
contains "$err" "Invalid path" "the missing path is reported"
expect_code 0 "the archive of a failed run still ends with its trailer" "$cbackup" -t -f "$work/miss.sidf"
contains "$out" "$tree/a.txt" "the names after the failing one are backed up"

# ---- Appending ------------------------------------------------------------
cp "$work/t.sidf" "$work/app.sidf"
expect_code 0 "-a appends a session" "$cbackup" -a -f "$work/app.sidf" -U "$user" "$tree/empty"
got=$(names "$work/app.sidf" | tr '\n' ' ')
[ "$got" = "$tree $tree/a.txt $tree/docs/deep $tree/docs/deep/c.txt $tree/empty " ] &&
  pass "-t after -a shows both sessions" || fail "after -a: $got"
size=$(stat -c %s "$work/full.sidf")
head -c $((size - 1000)) "$work/full.sidf" >"$work/cut.sidf"
cp "$work/cut.sidf" "$work/cut.orig"
expect_code 1 "-a refuses an archive without its trailer" \
  "$cbackup" -a -f "$work/cut.sidf" -U "$user" "$tree/a.txt"
contains "$err" "does not end with a session trailer" "the refusal says why"
cmp -s "$work/cut.sidf" "$work/cut.orig" && pass "the cut archive is left as it was" ||
  fail "the cut archive changed"
expect_code 1 "-a needs an archive file" "$cbackup" -a -U "$user" "$tree/a.txt"
contains "$err" "Appending requires the archive's name" "the refusal says why"
head -c 8192 /dev/zero >"$work/junk.sidf"
expect_code 1 "-a refuses a file that is no archive" "$cbackup" -a -f "$work/junk.sidf" -U "$user" "$tree/a.txt"
contains "$err" "This does not look like a cbackup archive" "the refusal names it"

# ---- A cut archive still lists -------------------------------------------
# Cut in the second transfer buffer: the first one is whole.
head -c 80000 "$work/full.sidf" >"$work/cut2.sidf"
expect_code 1 "-t of a cut archive fails" "$cbackup" -t -f "$work/cut2.sidf"
contains "$out" "$tree/a.txt" "what is whole is listed"
contains "$err" "The archive is damaged after byte 80000" "the listing says where it is damaged"

# ---- Logins and the password ---------------------------------------------
KRV_LOCAL_PASSWORD=wrong expect_code 1 "a wrong password is refused" \
  "$cbackup" -c -f "$work/w.sidf" -U "$user" "$tree/a.txt"
contains "$err" "Connection denied" "the refusal is reported"
expect_code 1 "an unknown user is refused" "$cbackup" -c -f "$work/w.sidf" -U nosuchuser "$tree/a.txt"
KRV_LOCAL_PASSWORD='' expect_code 0 "-P gives the password" \
  "$cbackup" -c -f "$work/p.sidf" -U "$user" -P "$KRV_TEST_PASSWORD" "$tree/a.txt"
# A run waiting for names on standard input shows no password in its
# argument vector.
rm -f /tmp/names.fifo
mkfifo /tmp/names.fifo
KRV_LOCAL_PASSWORD='' "$cbackup" -c -f "$work/q.sidf" -U "$user" -P "$KRV_TEST_PASSWORD" \
  </tmp/names.fifo >/dev/null 2>&1 &
pid=$!
exec 8>/tmp/names.fifo
sleep 0.5
cmdline=$(tr '\0' ' ' <"/proc/$pid/cmdline")
lacks "$cmdline" "$KRV_TEST_PASSWORD" "the password is wiped from the argument vector"
contains "$cmdline" "-U $user" "the other arguments stay"
echo "$tree/a.txt" >&8
exec 8>&-
wait "$pid"
expect_code 0 "the run goes on after its names" test $? = 0
expect_code 0 "--list-vorn-version" "$cbackup" --list-vorn-version -U "$user"
contains "$out" "VORN Major version = " "the version is printed"
expect_code 0 "-l lists metadata without an archive" "$cbackup" -l -U "$user" "$tree/docs"

# ---- Volumes ----------------------------------------------------------------
# volumes ACTION COMMAND...: runs a multi-volume command whose archive is
# $work/vol.sidf and answers each "Insert volume #N" prompt after ACTION N
# (which swaps the volume files); leaves the status in $rc, stderr in $err.
volumes() {
  local action=$1 n=2 pid
  shift
  rm -f /tmp/answers
  mkfifo /tmp/answers
  "$@" </tmp/answers >/tmp/vol.out 2>/tmp/vol.err &
  pid=$!
  exec 9>/tmp/answers
  for _ in $(seq 600); do
    if [ "$(grep -c 'Insert volume' /tmp/vol.err)" -ge $((n - 1)) ]; then
      "$action" "$n"
      echo >&9
      n=$((n + 1))
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  wait "$pid"
  rc=$?
  exec 9>&-
  err=$(cat /tmp/vol.err)
}
written() { mv "$work/vol.sidf" "$work/vol.$(($1 - 1))"; }
wanted() { cp "$work/vol.$1" "$work/vol.sidf" 2>/dev/null || : >"$work/vol.sidf"; }
head -c 300000 /dev/urandom >"$tree/docs/spread.bin"
chown "$user" "$tree/docs/spread.bin"
volumes written "$cbackup" -c -M -V weekly -L 200 -f "$work/vol.sidf" -U "$user" "$tree/docs"
mv "$work/vol.sidf" "$work/vol.$(ls "$work"/vol.* | wc -l)"
count=$(ls "$work"/vol.* | wc -l)
[ "$rc" = 0 ] && [ "$count" -ge 3 ] && pass "-L 200 spans $count volumes, each prompted for" ||
  fail "multi-volume backup: exit $rc, $count volumes: $err"
cp "$work/vol.1" "$work/vol.sidf"
volumes wanted "$cbackup" -t -M -f "$work/vol.sidf"
[ "$rc" = 0 ] && pass "-t -M reads the volumes in turn" || fail "multi-volume listing: exit $rc: $err"
contains "$(cat /tmp/vol.out)" "$tree/docs/spread.bin" "the listing reaches the last volume's names"
rm -f "$tree/docs/spread.bin" "$work"/vol.*

# ---- Ctrl-C -----------------------------------------------------------------
# The run waits for its second name; SIGINT ends it with the archive
# finished and a status that is not success.
rm -f /tmp/names.fifo
mkfifo /tmp/names.fifo
"$cbackup" -c -f "$work/int.sidf" -U "$user" </tmp/names.fifo >/dev/null 2>/tmp/int.err &
pid=$!
exec 8>/tmp/names.fifo
echo "$tree/docs" >&8
for _ in $(seq 100); do
  [ "$(stat -c %s "$work/int.sidf" 2>/dev/null || echo 0)" -gt 8192 ] && break
  sleep 0.05
done
sleep 0.3
kill -INT "$pid"
wait "$pid"
rc=$?
exec 8>&-
[ "$rc" = 130 ] && pass "an interrupted run exits 130" || fail "interrupted run exit $rc: $(cat /tmp/int.err)"
expect_code 0 "the interrupted archive lists whole" "$cbackup" -t -f "$work/int.sidf"
contains "$out" "$tree/docs/deep/c.txt" "with what was backed up before the interrupt"

# Inside a large file: the data set in hand is cut, its record finished,
# and the archive still ends with its trailer.
head -c 200000000 /dev/zero >"$tree/huge.bin"
chown "$user" "$tree/huge.bin"
"$cbackup" -c -f "$work/int2.sidf" -U "$user" "$tree/huge.bin" >/dev/null 2>/tmp/int.err &
pid=$!
for _ in $(seq 200); do
  [ "$(stat -c %s "$work/int2.sidf" 2>/dev/null || echo 0)" -gt 1000000 ] && break
  sleep 0.02
done
kill -INT "$pid"
wait "$pid"
rc=$?
[ "$rc" = 130 ] && pass "an interrupt inside a large file exits 130" || fail "exit $rc: $(cat /tmp/int.err)"
size=$(stat -c %s "$work/int2.sidf")
[ "$size" -lt 200000000 ] && pass "the run stopped inside the file" || fail "the whole file was read"
expect_code 0 "the archive cut inside a file lists whole" "$cbackup" -t -f "$work/int2.sidf"
contains "$out" "$tree/huge.bin" "with the cut file's name"
rm -f "$tree/huge.bin" "$work/int2.sidf"

# ---- The warnings file -----------------------------------------------------
mkdir -p "$tree/locked"
printf 'secret\n' >"$tree/locked/key"
chown root:root "$tree/locked/key"
chmod 600 "$tree/locked/key"
expect_code 1 "an unreadable file fails the run" "$cbackup" -c -f "$work/run.1.sidf" -U "$user" "$tree/locked"
warn="$work/run_backup.warn"
if [ -f "$warn" ]; then
  pass "the agent's logs go to the warnings file"
  contains "$err" "Please see $warn file for details" "the run names the warnings file"
  [ "$(stat -c %a "$warn")" = 600 ] && pass "the warnings file is private" || fail "warnings mode"
  grep -q $'\r' "$warn" && fail "the warnings file keeps CR LF" || pass "the warnings file has LF line ends"
else
  fail "no warnings file; err: $err"
fi
rm -f "$warn"
ln -s /etc/passwd "$warn"
cp /etc/passwd /tmp/passwd.orig
"$cbackup" -c -f "$work/run.1.sidf" -U "$user" "$tree/locked" >/dev/null 2>&1
cmp -s /etc/passwd /tmp/passwd.orig && pass "a link at the warnings file's name is not followed" ||
  fail "the warnings file was written through a link"

finish
