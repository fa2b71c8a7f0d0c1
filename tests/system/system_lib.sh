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

# make_certificates: in the directory $tls, a CA, a server certificate it
# signs for 127.0.0.1 and this host's name, and a second CA that signed
# nothing here.
make_certificates() {
  mkdir -p "$tls" && chmod 700 "$tls" || return 1
  local ssl="openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
  $ssl -keyout "$tls/ca.key" -out "$tls/ca.pem" -subj /CN=krv-test-ca &&
    $ssl -keyout "$tls/other-ca.key" -out "$tls/other-ca.pem" -subj /CN=krv-other-ca &&
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
      -keyout "$tls/server.key" -out "$tls/server.csr" -subj "/CN=$host" &&
    printf 'subjectAltName=IP:127.0.0.1,DNS:%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
      "$host" >"$tls/server.ext" &&
    openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" \
      -CAcreateserial -days 2 -extfile "$tls/server.ext" -out "$tls/server.pem" &&
    chmod 600 "$tls"/*.key
}

# The daemon listens on --ip's address only, so this host's name must lead
# there (the sandbox gives it 127.0.1.1).
point_host_name_at_listener() {
  sed -i "/[[:space:]]$host\$/d" /etc/hosts && printf '127.0.0.1\t%s\n' "$host" >>/etc/hosts
}

finish() {
  echo "$passes passed, $failures failed"
  [ "$failures" -eq 0 ]
}
