#!/usr/bin/env bash
# Proves the test sandbox: inside it, the mount table, the account, /etc/opt,
# /tmp, the network and the placed files are the sandbox's own; outside it,
# nothing has changed once it has ended.
#
# Usage: sandbox_test.sh [PATH-TO-krv-sandbox]
# (with --inside, the script runs the checks of the inner view; the sandbox
# starts it that way.)
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tree=$(cd "$here/../.." && pwd -P)
self=$here/$(basename "${BASH_SOURCE[0]}")
passed=0
failed=0

check() {   # name command... : passes when the command succeeds
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    printf 'ok   %s\n' "$name"
  else
    failed=$((failed + 1))
    printf 'FAIL %s\n' "$name"
  fi
}

same() { [[ $1 == "$2" ]] || { printf '     expected [%s]\n     got      [%s]\n' "$2" "$1"; return 1; }; }

# ------------------------------------------------------------ inner view
# Arguments: fixture directory (as seen inside), output directory, probe
# path under /etc/opt, expected working directory.

inside_checks() {
  local fx=$1 out=$2 probe=$3 cwd=$4 pw entry uid home links addrs

  check "mtab is a regular file" test -f /etc/mtab -a ! -L /etc/mtab
  check "mtab holds exactly the given lines" cmp -s /etc/mtab "$fx/mtab.expected"
  check "kernel mount list is still the kernel's" grep -q ' /etc overlay ' /proc/mounts

  entry=$(getent passwd "${KRV_TEST_USER:-}")
  check "account in passwd" test -n "$entry"
  IFS=: read -r _ _ uid _ _ home _ <<<"$entry"
  check "account has its own uid and home" test "${uid:-0}" -ge 2000 -a -d "${home:-/nonexistent}" -a "$(stat -c %u "${home:-/}")" = "${uid:-x}"
  check "account group exists" bash -c 'getent group "$1" >/dev/null' _ "${KRV_TEST_USER:-}"
  check "shadow hash is sha512-crypt" test "$(getent shadow "$KRV_TEST_USER" | cut -d: -f2 | cut -c1-3)" = '$6$'
  pw=${KRV_TEST_PASSWORD:-}
  check "password is long and random-looking" test "${#pw}" -ge 16
  check "password authenticates through pam service vornfs" \
    bash -c 'printf %s "$KRV_TEST_PASSWORD" | python3 "$1" vornfs "$KRV_TEST_USER" >/dev/null' _ "$here/pam_check.py"
  check "wrong password is refused" \
    bash -c 'printf %s "x$KRV_TEST_PASSWORD" | python3 "$1" vornfs "$KRV_TEST_USER" | grep -qx "authenticate=7 account=-1"' _ "$here/pam_check.py"

  mkdir -p /etc/opt && echo probe >"$probe"
  check "file written under /etc/opt" test "$(cat "$probe" 2>/dev/null)" = probe

  check "/tmp is a fresh tmpfs" test "$(findmnt -n -o FSTYPE --mountpoint /tmp)" = tmpfs
  # Nothing but the project tree, which stays visible when it lies under /tmp.
  local tree_top=
  [[ $tree == /tmp/* ]] && tree_top=${tree#/tmp/} && tree_top=${tree_top%%/*}
  check "/tmp is empty but for the project tree" test "$(ls -A /tmp)" = "$tree_top"
  check "/tmp is sticky and world-writable" test "$(stat -c %a /tmp)" = 1777
  check "/dev/shm is fresh" test -z "$(ls -A /dev/shm)"
  check "TMPDIR is /tmp" test "${TMPDIR:-}" = /tmp

  links=$(ip -o link show | awk -F': ' '{ print $2 }' | tr '\n' ' ')
  check "only loopback" same "$links" "lo "
  check "loopback is up" bash -c 'ip -o link show lo | grep -q "[<,]UP[,>]"'
  addrs=$(ip -o addr show | awk '{ print $4 }' | sort | tr '\n' ' ')
  check "only loopback addresses" same "$addrs" "127.0.0.1/8 ::1/128 "
  check "port 413 can be bound" python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 413)); s.listen()'

  check "host name is the sandbox's" same "$(uname -n)" krvsbx
  check "/etc/hostname follows" same "$(cat /etc/hostname)" krvsbx
  check "placed file at its path" cmp -s /etc/opt/corvane/krv/vornfs.conf "$fx/vornfs.conf"
  check "placed file owned by root, not group/other writable" \
    same "$(stat -c '%u %a' /etc/opt/corvane/krv/vornfs.conf)" "0 644"
  check "bound directory visible" same "$(cat /var/opt/krvvol1/data.txt 2>/dev/null)" "volume data"
  check "empty directory created" test -d /var/opt/corvane/log/krv -a -z "$(ls -A /var/opt/corvane/log/krv 2>/dev/null)"
  check "working directory kept" same "$PWD" "$cwd"
  check "sandbox marker set" same "${KRV_SANDBOX:-}" 1
  check "no internal variables leak" bash -c '! env | grep -q "^KRV_SANDBOX_"'

  # Evidence for the checks outside: the private directory, a System V
  # queue, a bound-through file and a process that would outlive the command.
  awk '$5 == "/etc" { for (i = 1; i <= NF; i++) if ($i ~ /upperdir=/) print $i }' /proc/self/mountinfo \
    | sed 's/.*upperdir=\([^,]*\).*/\1/; s#/ov/etc/upper$##' >"$out/privdir"
  ipcmk -Q >/dev/null 2>&1
  ipcs -q | awk 'NR > 3 && NF { print $1 }' | sort >"$out/queues"
  echo "written inside" >"$out/result"
  # Each beat is renamed into place, so that the end of the sandbox, which
  # may kill the loop between opening a file and writing it, never leaves
  # an empty beat; the command ends only once the first beat is there.
  (while :; do date +%s%N >"$out/beat.next" && mv -f "$out/beat.next" "$out/beat"; sleep 0.05; done) \
    </dev/null >/dev/null 2>&1 &
  for _ in $(seq 200); do [[ -s $out/beat ]] && break; sleep 0.05; done
  echo "inside: $passed passed, $failed failed"
  ((failed == 0))
}

if [[ ${1:-} == --inside ]]; then
  shift
  inside_checks "$@"
  exit
fi

# ------------------------------------------------------------ outer view

group=all
if [[ ${1:-} == --group ]]; then group=${2:-}; shift 2; fi
case $group in all|world|options|refusals) ;; *) echo "sandbox_test: unknown group '$group'"; exit 2 ;; esac
sandbox=$(realpath "${1:-$here/krv-sandbox}")
if [[ $(id -u) != 0 ]]; then
  echo "sandbox_test: needs root (the sandbox is built from namespaces)"
  echo "0 passed, 1 failed"
  exit 1
fi

work=$(mktemp -d /tmp/krv-sandbox-test.XXXXXX)
trap 'rm -rf --one-file-system -- "$work"' EXIT
mkdir -p "$work/fx/vol1" "$work/out" "$work/fakebin"
printf 'dravvol1 /media/vol1 dravvol rw 0 0\nproc /proc proc rw 0 0' >"$work/fx/mtab.part"   # no final line end
printf 'dravvol1 /media/vol1 dravvol rw 0 0\nproc /proc proc rw 0 0\ndravadmin /_admin dravadmin rw 0 0\n' \
  >"$work/fx/mtab.expected"
printf 'KrvDebug = 0\n' >"$work/fx/vornfs.conf"
chmod 0666 "$work/fx/vornfs.conf"
echo "volume data" >"$work/fx/vol1/data.txt"
printf '#!/bin/sh\necho "unshare: unshare failed: Operation not permitted" >&2\nexit 1\n' >"$work/fakebin/unshare"
chmod +x "$work/fakebin/unshare"

# What a sandbox could damage on the host. Message queues and private
# directories are left out: other tests may make them at the same time.
host_state() {
  readlink /etc/mtab
  sha256sum /etc/passwd /etc/group /etc/shadow /etc/hosts /etc/hostname 2>/dev/null
  test -f /etc/gshadow && sha256sum /etc/gshadow
  uname -n
  findmnt -rn -o TARGET,FSTYPE | sort
}
host_queues() { ipcs -q | awk 'NR > 3 && NF { print $1 }' | sort; }
# Private directories no running sandbox uses, seen twice half a second
# apart (a sandbox that is starting has its directory before its mounts).
stale_dirs() {
  local pass live all
  for pass in 1 2; do
    live=$(cat /proc/[0-9]*/mountinfo 2>/dev/null | grep -o '/tmp/krv-sandbox\.[A-Za-z0-9]*' | sort -u)
    all=$(ls -d /tmp/krv-sandbox.* 2>/dev/null | sort)
    comm -23 <(printf '%s\n' "$all") <(printf '%s\n' "$live") | grep . >"$work/stale.$pass"
    ((pass == 1)) && sleep 0.5
  done
  comm -12 "$work/stale.1" "$work/stale.2"
}
before=$(host_state)
stale_before=$(stale_dirs)

# --- the world inside, and the host afterwards
world_checks() {
  local probe=/etc/opt/krv-sandbox-probe.$$ conf_before output rc privdir beat1 beat2 queues_now
  conf_before=$(test -e /etc/opt/corvane/krv/vornfs.conf && echo present)
  check "probe path absent before" test ! -e "$probe"
  output=$(cd "$here" && "$sandbox" \
    --mtab "$work/fx/mtab.part" --mtab-line "dravadmin /_admin dravadmin rw 0 0" \
    --hostname krvsbx \
    --file "$work/fx/vornfs.conf:/etc/opt/corvane/krv/vornfs.conf" \
    --dir "$work/fx:/var/opt/krv-fixtures" \
    --dir "$work/fx/vol1:/var/opt/krvvol1" \
    --mkdir /var/opt/corvane/log/krv \
    --dir "$work/out:/var/opt/krvout" \
    -- bash "$self" --inside /var/opt/krv-fixtures /var/opt/krvout "$probe" "$here" 2>&1)
  rc=$?
  printf '%s\n' "$output" | sed 's/^/  inside: /'
  check "inner checks ran and passed" test "$rc" = 0 -a -n "$(printf '%s\n' "$output" | grep '^inside: [0-9]* passed, 0 failed$')"

  privdir=$(cat "$work/out/privdir" 2>/dev/null)
  check "private directory was under /tmp" bash -c '[[ $1 == /tmp/krv-sandbox.* ]]' _ "$privdir"
  check "private directory removed" test -n "$privdir" -a ! -e "$privdir"
  check "host mtab still a link to /proc/mounts" same "$(readlink /etc/mtab)" /proc/mounts
  check "no test account on the host" bash -c '! grep -q "^krvtest:" /etc/passwd /etc/group /etc/shadow'
  check "file under /etc/opt absent on the host" test ! -e "$probe"
  check "placed file absent on the host" same "$(test -e /etc/opt/corvane/krv/vornfs.conf && echo present)" "$conf_before"
  queues_now=$(host_queues)
  check "queue made inside is gone" test -s "$work/out/queues" -a -z "$(comm -12 "$work/out/queues" <(printf '%s\n' "$queues_now"))"
  check "writes through a bound directory reach it" same "$(cat "$work/out/result" 2>/dev/null)" "written inside"
  beat1=$(cat "$work/out/beat" 2>/dev/null); sleep 0.3; beat2=$(cat "$work/out/beat" 2>/dev/null)
  check "processes left inside were ended" test -n "$beat1" -a "$beat1" = "$beat2"
  check "working directory under the host's /tmp is not entered" same "$(cd "$work" && "$sandbox" pwd)" /
  (cd /etc/opt && "$sandbox" sh -c "echo x >krv-sandbox-cwd-probe.$$")
  check "writes relative to a working directory in /etc stay inside" test ! -e "/etc/opt/krv-sandbox-cwd-probe.$$"
}

# --- exit status, input, account and placement options, stopping
options_checks() {
  local rc pw1 pw2 sbpid
  "$sandbox" -- sh -c 'exit 7'; rc=$?
  check "exit status is the command's" same "$rc" 7
  "$sandbox" -- sh -c 'kill -TERM $$'; rc=$?
  check "command ended by a signal gives 128+N" same "$rc" 143
  check "standard input reaches the command" same "$(echo hello | "$sandbox" -- cat)" hello
  pw1=$("$sandbox" -- sh -c 'printf %s "$KRV_TEST_PASSWORD"')
  pw2=$("$sandbox" -- sh -c 'printf %s "$KRV_TEST_PASSWORD"')
  check "each sandbox gets a new password" test -n "$pw1" -a "$pw1" != "$pw2"
  check "--user and --no-pam" "$sandbox" --user krvother --no-pam -- sh -c \
    'test "$KRV_TEST_USER" = krvother && getent passwd krvother >/dev/null && test ! -e /etc/pam.d/vornfs'
  check "--file replaces the default pam file" "$sandbox" --file "$work/fx/vornfs.conf:/etc/pam.d/vornfs" -- \
    grep -qx "KrvDebug = 0" /etc/pam.d/vornfs
  check "files and directories placed under /tmp" "$sandbox" \
    --file "$work/fx/vornfs.conf:/tmp/a/b.conf" --dir "$work/fx/vol1:/tmp/vol" --mkdir /tmp/empty -- \
    sh -c 'test -f /tmp/a/b.conf && test "$(cat /tmp/vol/data.txt)" = "volume data" && test -d /tmp/empty'
  check "--dir covers an existing directory outside the overlays" "$sandbox" --dir "$work/fx/vol1:/mnt" -- \
    test -f /mnt/data.txt
  # A sandbox in a sandbox: the outer one's /var stands for the host's, so
  # the host is never written.
  check "--dir from /var binds that directory, not the overlay's view" "$sandbox" -- bash -c '
    mkdir -p /var/opt/krvsrc && echo old >/var/opt/krvsrc/f &&
    "$1" --user krvinner --dir /var/opt/krvsrc:/var/opt/krvdst -- sh -c "echo new >/var/opt/krvdst/g" &&
    test "$(cat /var/opt/krvsrc/g 2>/dev/null)" = new' _ "$sandbox"
  check "--reach opens a directory behind a 0700 parent to the account" "$sandbox" -- bash -c '
    mkdir -p -m 0700 /var/opt/krvpriv && mkdir -p /var/opt/krvpriv/tree/sub &&
    echo seen >/var/opt/krvpriv/tree/sub/f && echo kept >/var/opt/krvpriv/other &&
    "$1" --user krvinner --reach /var/opt/krvpriv/tree -- sh -c "
      runuser -u \"\$KRV_TEST_USER\" -- cat /var/opt/krvpriv/tree/sub/f &&
      echo inside >/var/opt/krvpriv/tree/w" | grep -qx seen &&
    test "$(stat -c %a /var/opt/krvpriv)" = 700 && test "$(cat /var/opt/krvpriv/tree/w)" = inside &&
    test "$(cat /var/opt/krvpriv/other)" = kept' _ "$sandbox"
  check "without --mtab, mtab is empty" "$sandbox" -- sh -c 'test -f /etc/mtab && test ! -L /etc/mtab && test ! -s /etc/mtab'
  check "host name untouched without --hostname" "$sandbox" -- sh -c "test \"\$(uname -n)\" = '$(uname -n)'"

  "$sandbox" --dir "$work/out:/var/opt/krvout" -- sh -c 'touch /var/opt/krvout/started; exec sleep 30' &
  sbpid=$!
  for _ in $(seq 50); do [[ -e $work/out/started ]] && break; sleep 0.1; done
  kill -TERM "$sbpid"
  wait "$sbpid" 2>/dev/null; rc=$?
  check "stopped sandbox exits 128+15" same "$rc" 143
}

# --- refusals: status 125, a message, the command never runs, nothing made
refuse() {   # name args... (the command "echo RAN-COMMAND" is appended)
  local name=$1 out rc
  shift
  out=$("$sandbox" "$@" echo RAN-COMMAND 2>&1); rc=$?
  check "refused: $name" bash -c '[[ $1 == 125 && $2 == krv-sandbox:* && $2 != *RAN-COMMAND* ]]' _ "$rc" "$out"
}
refusal_checks() {
  local out rc
  out=$("$sandbox" 2>&1); rc=$?
  check "refused: no command" bash -c '[[ $1 == 125 && $2 == krv-sandbox:* ]]' _ "$rc" "$out"
  refuse "unknown option"             --bogus
  refuse "pair without colon"         --file nocolon
  refuse "relative destination"       --file "$work/fx/vornfs.conf:etc/x"
  refuse "missing source"             --file "/nonexistent/krv:/etc/x"
  refuse "directory as file source"   --file "$work/fx:/etc/x"
  refuse "file outside the sandbox"   --file "$work/fx/vornfs.conf:/krv-sandbox-nope/x"
  refuse "new directory outside"      --dir "$work/fx:/krv-sandbox-nope"
  refuse "mkdir outside"              --mkdir /krv-sandbox-nope
  refuse "binding over /etc"          --dir "$work/fx:/etc"
  refuse "write into a bound dir"     --dir "$work/fx/vol1:/var/opt/v" --file "$work/fx/vornfs.conf:/var/opt/v/new"
  refuse "escape through dot-dot"     --file "$work/fx/vornfs.conf:/etc/../krv-sandbox-nope"
  refuse "existing account"           --user root
  refuse "bad account name"           --user "Bad Name"
  refuse "bad host name"              --hostname "bad name"
  refuse "line break in mtab line"    --mtab-line $'a b c\nd e f'
  refuse "missing mtab file"          --mtab /nonexistent/mtab
  check "refusals made nothing on the host" test ! -e /krv-sandbox-nope -a ! -e "$work/fx/vol1/new"

  # A copy the other account can reach wherever the checkout lies.
  mkdir -p "$work/pub" && chmod 0711 "$work" && chmod 0755 "$work/pub" && cp "$sandbox" "$work/pub/"
  out=$(setpriv --reuid=65534 --regid=65534 --clear-groups "$work/pub/krv-sandbox" echo RAN-COMMAND 2>&1); rc=$?
  check "not root: clear message" bash -c '[[ $1 == 125 && $2 == *"must run as root"* && $2 != *RAN-COMMAND* ]]' _ "$rc" "$out"
  out=$(PATH=$work/fakebin:$PATH "$sandbox" echo RAN-COMMAND 2>&1); rc=$?
  check "no namespaces: clear message" bash -c '[[ $1 == 125 && $2 == *"cannot create private namespaces"* && $2 != *RAN-COMMAND* ]]' _ "$rc" "$out"
}

case $group in
  world) world_checks ;;
  options) options_checks ;;
  refusals) refusal_checks ;;
  all) world_checks; options_checks; refusal_checks ;;
esac

check "host state unchanged (mtab, accounts, hosts, host name, mounts)" same "$(host_state)" "$before"
check "no private directory left behind" same "$(stale_dirs)" "$stale_before"
echo "$passed passed, $failed failed"
((failed == 0))
