#!/bin/bash
# krvtool on a DRAV volume through the daemon and the agent, with the DRAV
# module stand-in: the volume's extensions include the metadata-change
# time, and --finddiff with --sync-time lists the data sets whose metadata
# changed after it, into the meta-output file.
#   krvtool_drav_test.sh HOST PELKD KRVCONFIG KRVTOOL STANDIN
set -u

host=$1 pelkd=$2 krvconfig=$3 krvtool=$4
export KRV_DRAV_STANDIN=$5 KRV_DRAV_STORE=/var/opt/corvane/drav-store
. "$(dirname "$0")/../../../tests/system/system_lib.sh"

export LC_ALL=C.UTF-8
export USER_PASSWORD_REMOTE=$KRV_TEST_PASSWORD USER_PASSWORD_LOCAL=$KRV_TEST_PASSWORD
user=$KRV_TEST_USER
V=/var/opt/dravvol
K() { "$krvtool" -U "$user" "$@"; }

mkdir -p "$KRV_DRAV_STORE" "$V/src/sub" "$V/dst"
echo a >"$V/src/a"; echo b >"$V/src/sub/b"
cp -a "$V/src/." "$V/dst/"
echo new >"$V/src/new"
chown -R "$user" "$V/src" "$V/dst"

"$pelkd" || { echo "pelkd does not start" >&2; exit 1; }
wait_ready || { echo "daemon does not answer" >&2; exit 1; }
"$krvconfig" -l vornfs >/dev/null || { echo "the agent does not load" >&2; exit 1; }

expect_code 0 "extensions of a DRAV volume" K --list-extensions="$V/src"
same_text=$'QZKR_RESOURCE_INFO_EXTN_UNSUPPORTED_TAG\nQZKR_RESOURCE_INFO_EXTN_META_MODIFIED_TIME\nQZKR_RESOURCE_INFO_EXTN_UNIX_TAG'
[ "$out" = "$same_text" ] && pass "a DRAV volume carries the metadata-time extension" ||
  fail "extensions: $out"

# Every data set's metadata changed after 2001; the new file is a copy.
expect_code 0 "finddiff with a past sync time" \
  K --finddiff="$V/src $V/dst" --destuser "$user" --sync-time="1-1-2001" \
    --metaoutput-file /tmp/meta.txt --noprint-full-paths
[ "$out" = "Copy:/new" ] && pass "the new file is a copy line" || fail "standard output: $out"
want=$(printf '%s\n' "" /a /sub/ /sub/b | LC_ALL=C sort)
got=$(LC_ALL=C sort </tmp/meta.txt)
[ "$got" = "$want" ] && pass "data sets changed after the sync time go to the meta-output file" ||
  fail "meta-output: '$got', want '$want'"

expect_code 0 "finddiff with a past sync time, directories only" \
  K --finddiff="$V/src $V/dst" --destuser "$user" --sync-time="1-1-2001" --trustees-dirs-only
got=$(grep '^Meta Modified:' /tmp/out | LC_ALL=C sort)
want=$(printf 'Meta Modified:%s\n' "$V/src" "$V/src/sub/" | LC_ALL=C sort)
[ "$got" = "$want" ] && pass "--trustees-dirs-only checks directories only" || fail "got '$got'"

expect_code 0 "finddiff with a future sync time" \
  K --finddiff="$V/src $V/dst" --destuser "$user" --sync-time="1-1-2099"
lacks "$out" "Meta Modified:" "nothing changed after a future sync time"

finish
