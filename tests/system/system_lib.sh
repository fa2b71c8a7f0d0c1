# Checks shared by the whole-system test scripts, which source this file
# after setting $host and $krvconfig. Each check prints one line; the script
# ends with finish, which prints the closing count and sets the status.

if [ "${KRV_SANDBOX:-}" != 1 ]; then
  echo "must run inside krv-sandbox" >&2
  exit 1
fi
if [ "$(hostname)" != "$host" ]; then
  echo "the sandbox must run with --hostname $host" >&2
  exit 1
fi
# Sanitizer runs: a leak at exit is a failure, not noise.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}

passes=0 failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; passes=$((passes + 1)); }

# expect_code WANT DESCRIPTION COMMAND...: runs the command, keeps its
# output in $out and $err, and checks its exit status.
expect_code() {
  local want=$1 what=$2
  shift 2
  "$@" >/tmp/out 2>/tmp/err
  got=$?
  out=$(cat /tmp/out) err=$(cat /tmp/err)
  if [ "$got" -eq "$want" ]; then pass "$what"; else fail "$what: exit $got, want $want; out: $out; err: $err"; fi
}

contains() {  # contains HAYSTACK NEEDLE DESCRIPTION
  case $1 in *"$2"*) pass "$3" ;; *) fail "$3: '$2' not in '$1'" ;; esac
}

lacks() {  # lacks HAYSTACK NEEDLE DESCRIPTION
  case $1 in *"$2"*) fail "$3: '$2' in '$1'" ;; *) pass "$3" ;; esac
}

# Waits until the daemon answers a list request (at most 10 s).
wait_ready() {
  for _ in $(seq 100); do
    "$krvconfig" -t >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

running() {
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

finish() {
  echo "$passes passed, $failures failed"
  [ "$failures" -eq 0 ]
}
