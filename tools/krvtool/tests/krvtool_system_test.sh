#!/bin/bash
# krvtool through the real daemon and agent, inside the test sandbox:
# listings compared with find over fixture trees under every filter, the
# difference finder over a fixture with every kind of difference, the
# resource extensions, cluster volumes, the agent-name fall-back, and the
# exit status of failed paths, writes and interrupts.
#   krvtool_system_test.sh HOST PELKD KRVCONFIG KRVTOOL
set -u

host=$1 pelkd=$2 krvconfig=$3 krvtool=$4
. "$(dirname "$0")/../../../tests/system/system_lib.sh"

export LC_ALL=C.UTF-8
export USER_PASSWORD_REMOTE=$KRV_TEST_PASSWORD USER_PASSWORD_LOCAL=$KRV_TEST_PASSWORD
user=$KRV_TEST_USER
vol=/var/opt/krvsys
K() { "$krvtool" -U "$user" "$@"; }

"$pelkd" || { echo "pelkd does not start" >&2; exit 1; }
wait_ready || { echo "daemon does not answer" >&2; exit 1; }
"$krvconfig" -l vornfs >/dev/null || { echo "the agent does not load" >&2; exit 1; }

# The form every list writes a name in: backslash doubled, control
# characters as three octal digits.
escape() {
  python3 -c '
import sys
for line in sys.stdin.buffer.read().split(b"\0"):
    if not line: continue
    out = []
    for c in line:
        if c == 0x5c: out.append("\\\\")
        elif c < 0x20 or c == 0x7f: out.append("\\%03o" % c)
        else: out.append(chr(c))
    sys.stdout.buffer.write("".join(out).encode("latin-1") + b"\n")' | LC_ALL=C sort
}
# find's listing in the agent's form: directories end with '/'.
find_list() {  # find_list ROOT [PREDICATES...]
  local root=$1
  shift
  find "$root" -mindepth 1 "$@" \( -type d -printf '%p/\0' -o -printf '%p\0' \) | escape
}
sorted() { LC_ALL=C sort; }
same() {  # same DESCRIPTION WANT GOT
  if [ "$2" = "$3" ]; then pass "$1"; else fail "$1"$'\n'"--- want"$'\n'"$2"$'\n'"--- got"$'\n'"$3"; fi
}

# ---- listing ---------------------------------------------------------------
T=$vol/tree
mkdir -p "$T/a/b/c" "$T/d e" "$T/obj" "$T/old"
echo one >"$T/f1"; echo two >"$T/a/f2"; echo three >"$T/a/b/c/f3"
echo o >"$T/obj/x.o"; echo c >"$T/obj/x.c"; echo o >"$T/a/y.o"
ln -s f1 "$T/link"
printf 'n' >"$T/a/new"$'\n'"line"; printf 't' >"$T/tab"$'\t'"name"; printf 'b' >"$T/back\\slash"
printf 'u' >"$T/d e/ünïcødé"
echo old >"$T/old/stale"
touch -h -d 2020-06-01 "$T/old/stale" "$T/f1" "$T/link"
touch -d 2024-06-01 "$T/a/f2" "$T/a/b/c/f3" "$T/obj/x.o" "$T/obj/x.c" "$T/a/y.o" \
  "$T/a/new"$'\n'"line" "$T/tab"$'\t'"name" "$T/back\\slash" "$T/d e/ünïcødé"
chown -R "$user" "$T"

expect_code 0 "listing of a whole resource" K --listfiles="$vol" --noprint-dirs-only --norecurse
same "a resource's listing equals find" "$(find_list "$vol" -maxdepth 1)" "$(sorted </tmp/out)"

expect_code 0 "listing: directories only by default" K --listfiles="$T"
same "listing equals find -type d" "$(find_list "$T" -type d)" "$(sorted </tmp/out)"

expect_code 0 "listing: files too" K --listfiles="$T" --noprint-dirs-only
same "listing of everything equals find" "$(find_list "$T")" "$(sorted </tmp/out)"
contains "$out" "$T/a/new\\012line" "a line feed in a name is escaped"
contains "$out" "$T/back\\\\slash" "a backslash in a name is doubled"

expect_code 0 "listing: one level" K --listfiles="$T" --noprint-dirs-only --norecurse
same "one level equals find -maxdepth 1" "$(find_list "$T" -maxdepth 1)" "$(sorted </tmp/out)"

expect_code 0 "listing: directories of one level" K --listfiles="$T" --norecurse
same "directories of one level equal find -maxdepth 1 -type d" \
  "$(find_list "$T" -maxdepth 1 -type d)" "$(sorted </tmp/out)"

expect_code 0 "listing: relative names" K --listfiles="$T" --noprint-dirs-only --noprint-full-paths
same "relative names are the part after the path" \
  "$(find_list "$T" | sed "s|^$T||" | sorted)" "$(sorted </tmp/out)"

expect_code 0 "listing: excluded file pattern" K --listfiles="$T" --noprint-dirs-only --exclude-file='*.o'
same "an excluded pattern equals find ! -name" \
  "$(find_list "$T" ! -name '*.o')" "$(sorted </tmp/out)"

expect_code 0 "listing: excluded directory" K --listfiles="$T" --noprint-dirs-only --exclude-path="$T/a"
same "an excluded directory equals find -prune" \
  "$(find "$T" -mindepth 1 -path "$T/a" -prune -o \( -type d -printf '%p/\0' -o -printf '%p\0' \) | escape)" \
  "$(sorted </tmp/out)"

expect_code 0 "listing: modified after a date" K --listfiles="$T" --noprint-dirs-only \
  --modified-after="1-1-2022"
same "a date filter keeps directories and the newer files, as find -newermt" \
  "$(find_list "$T" \( -type d -o -newermt 2022-01-01 \))" "$(sorted </tmp/out)"

expect_code 0 "listing into a file" K --listfiles="$T" --noprint-dirs-only -o /tmp/list.txt
same "the file holds the listing" "$(find_list "$T")" "$(sorted </tmp/list.txt)"
same "standard output says the list is being made" "krvtool: Generating dataset list..." "$out"

printf '%s\n%s\n' "$T/nosuch" "$T/a" >/tmp/paths
expect_code 220 "a missing path fails the run though a later one is listed" \
  K --listfiles=@/tmp/paths --noprint-dirs-only
same "the later path is still listed" "$(find_list "$T/a")" "$(sorted </tmp/out)"

expect_code 31 "a list that cannot be written fails the run" K --listfiles="$T" -o /dev/full
contains "$err" "Unable to write the list" "the write failure is reported"

USER_PASSWORD_REMOTE=wrong expect_code 215 "a wrong password fails the login" K --listfiles="$T"
contains "$err" "Connection denied. Ensure username and password is correct." "the login failure is reported"

expect_code 24 "--continue-after-failover without a cluster resource" \
  K --listfiles="$T" --continue-after-failover
contains "$err" "--continue-after-failover specifed and not connected to a cluster resource" \
  "the failover switch needs a cluster resource"

# ---- resources ---------------------------------------------------------------
expect_code 0 "extensions of a path's resource" K --list-extensions="$T/a"
same "the extensions the agent fills for a mount point" \
  $'QZKR_RESOURCE_INFO_EXTN_UNSUPPORTED_TAG\nQZKR_RESOURCE_INFO_EXTN_UNIX_TAG' "$out"
expect_code 0 "extensions of a path on no listed resource but /" K --list-extensions=/etc/hosts
same "the resource / holds it" $'QZKR_RESOURCE_INFO_EXTN_UNSUPPORTED_TAG\nQZKR_RESOURCE_INFO_EXTN_UNIX_TAG' "$out"
expect_code 197 "extensions of a relative path" K --list-extensions=relative/path
contains "$err" "Invalid Path Specified" "a relative path is refused"

expect_code 0 "cluster volumes of an agent that is no cluster resource" K --list-cluster-volumes
same "no cluster volumes listed" "" "$out"

# ---- agent-name fall-back ------------------------------------------------------
# An address whose reverse entry names this host (and that name resolves
# back to it) reaches the agent; names that do not resolve back are not
# tried; a name without an agent is tried and fails.
{ echo "127.0.0.9 $host"; cat /etc/hosts; echo "127.0.0.11 $host"; echo "127.0.0.12 nohost alias1 alias2"; } >/tmp/hosts
cat /tmp/hosts >/etc/hosts
echo "multi off" >/etc/host.conf  # a name resolves to its first line only
expect_code 0 "-R with an address of this host" K --listfiles="$T" -R 127.0.0.9
contains "$err" "Unable to retrieve the Target Service Name list from 127.0.0.9, trying with DNS name $host" "the address is tried through its name"
expect_code 32 "-R with an address whose name resolves elsewhere" K --listfiles="$T" -R 127.0.0.11
contains "$err" "does not resolve back" "a name that does not resolve back is not tried"
lacks "$err" "trying with DNS name" "no login goes to a name that is not confirmed"
expect_code 32 "-R with an address whose names have no agent" K --listfiles="$T" -R 127.0.0.12
same "one retry line per name: official name, then aliases" \
  "krvtool: Unable to retrieve the Target Service Name list from 127.0.0.12, trying with DNS name nohost
krvtool: Unable to retrieve the Target Service Name list from nohost, trying with DNS name alias1
krvtool: Unable to retrieve the Target Service Name list from alias1, trying with DNS name alias2" \
  "$(grep 'trying with' /tmp/err)"

# ---- differences ---------------------------------------------------------------
S=$vol/src D=$vol/dst
# "ab" is made before "a", so that the agent lists it right after "a/":
# stepping over a missing "a/" must not step over "ab/" too.
mkdir -p "$S/ab" "$S/same/deep" "$S/newdir/sub" "$S/a" "$S/filedir" "$S/dirfile/x" "$D"
echo same >"$S/same/f"; echo deep >"$S/same/deep/g"; echo k >"$S/ab/k"
echo new >"$S/newfile"; echo n >"$S/newdir/sub/h"
echo size >"$S/grown"; echo time >"$S/touched"; echo wx >"$S/wx"
echo a >"$S/a/inside"
echo over >"$S/filedir/nested"
printf 'c' >"$S/ctl"$'\n'"Copy:forged"
cp -a "$S/." "$D/"
# Now make every kind of difference.
rm -r "$D/newdir" "$D/newfile" "$D/a" "$D/ctl"$'\n'"Copy:forged"
echo n >"$S/ab/new"
echo star >"$S/w*"  # only on the source: must not be taken for "wx"
echo longer-now >"$D/grown"; touch -r "$S/grown" "$D/grown"
touch -d 2001-01-01 "$D/touched"
echo gone >"$D/deleted"; mkdir -p "$D/deldir/x"; echo y >"$D/deldir/x/y"
rm -r "$D/filedir"; echo file >"$D/filedir"          # a directory on the source, a file here
rm -r "$S/dirfile"; echo file >"$S/dirfile"          # a file on the source, a directory here
mkdir -p "$D/._DUPLICATE_FILES"; echo dup >"$D/._DUPLICATE_FILES/z"
chown -R "$user" "$S" "$D"

diff_lines="Copy:$S/a/
Copy:$S/ab/new
Copy:$S/ctl\\012Copy:forged
Copy:$S/dirfile
Copy:$S/filedir/
Copy:$S/newdir/
Copy:$S/newfile
Copy:$S/w*
Delete:$D/deldir/
Delete:$D/deleted
Delete:$D/dirfile/
Delete:$D/filedir
Modified:$S/grown
Modified:$S/touched"
expect_code 0 "finddiff with deletions" K --finddiff="$S $D" --destuser "$user" --print-deleted-paths
same "finddiff gives exactly the expected lines" "$diff_lines" "$(sorted </tmp/out)"
contains "$err" "Starting scan on source path $S" "the source scan is announced"

expect_code 0 "finddiff to a destination written with doubled separators" \
  K --finddiff="$S $vol//dst/" --destuser "$user"
same "the same lines for the same destination" "$(grep -v '^Delete:' <<<"$diff_lines")" \
  "$(sorted </tmp/out)"

expect_code 0 "finddiff into files" K --finddiff="$S $D" --destuser "$user" --print-deleted-paths \
  -o /tmp/diff.txt --noprint-full-paths
same "copy and modified names go bare to the output file" \
  "$(printf '%s\n' /a/ /ab/new '/ctl\012Copy:forged' /dirfile /filedir/ /grown /newdir/ /newfile /touched '/w*' | sorted)" \
  "$(sorted </tmp/diff.txt)"
same "deleted names go to the .delete file" \
  "$(printf '%s\n' /deldir/ /deleted /dirfile/ /filedir | sorted)" "$(sorted </tmp/diff.txt.delete)"

expect_code 0 "finddiff with a sync time on a destination without metadata times" \
  K --finddiff="$S $D" --destuser "$user" --sync-time="1-1-2000" --metaoutput-file /tmp/meta.txt
same "no metadata finding without the metadata-time extension" "" "$(cat /tmp/meta.txt)"

expect_code 0 "finddiff to a destination that does not exist" \
  K --finddiff="$S $vol/nosuch" --destuser "$user" --noprint-full-paths
same "one copy line for the source path itself" "Copy:" "$out"

# ---- interrupt -------------------------------------------------------------------
B=$vol/big
mkdir -p "$B"
(cd "$B" && for d in $(seq 40); do mkdir "d$d" && (cd "d$d" && seq 200 | xargs touch); done)
chown -R "$user" "$B"
cp -a "$B" "$vol/big2"
"$krvtool" -U "$user" --finddiff="$B $vol/big2" --destuser "$user" >/dev/null 2>/tmp/int.err &
pid=$!
for _ in $(seq 100); do grep -q "Starting scan" /tmp/int.err && break; sleep 0.05; done
kill -INT "$pid"
wait "$pid"
st=$?
[ "$st" -eq 130 ] && pass "Ctrl-C ends the run with status 130" || fail "Ctrl-C: status $st"

finish
