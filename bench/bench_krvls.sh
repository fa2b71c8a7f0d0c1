#!/usr/bin/env bash
# bench_krvls: krvls's changed-file listing of a DRAV volume through the
# daemon and the agent, beside find -newer, which a user would take
# instead.
#
# Inside the test sandbox, on a volume of the DRAV module stand-in: 20,000
# files in 200 directories, 200 of them changed after --init. Timed, best of
# three each (every krvls run rotates the epoch, and its date is put back
# before the next):
#   krvls --path VOL -o LIST --nodirs   beside   find VOL -newer MARK -type f
# and the ratio is printed.
#
# The build turns this template into bench/bench_krvls of the build tree
# (file(GENERATE) fills in the paths below); scripts/run-bench runs it.
set -euo pipefail

SANDBOX='$<TARGET_PROPERTY:bench_krvls_paths,KRV_SANDBOX_SCRIPT>'
FIXTURES='$<TARGET_PROPERTY:bench_krvls_paths,KRV_FIXTURES>'
PELKD='$<TARGET_FILE:pelkd>'
KRVCONFIG='$<TARGET_FILE:krvconfig>'
AGENT='$<TARGET_FILE:vornfs>'
KRVLS='$<TARGET_FILE:krvls>'
STANDIN='$<TARGET_FILE:drav-standin>'
HOST=krvbench
VOL=/var/opt/dravbench
DIRS=200
FILES_PER_DIR=100
RUNS=3

if [ "${KRV_SANDBOX:-}" != 1 ]; then
  exec "$SANDBOX" --hostname "$HOST" --mkdir "$VOL" \
      --mtab-line "BENCH $VOL dravvol rw 0 0" --mtab-line "admin /_admin dravadmin rw 0 0" \
      --file "$AGENT:/opt/corvane/lib64/libvornfs.so" \
      --file "$STANDIN:/opt/corvane/lib64/libdrav-standin.so" \
      --file "$FIXTURES/pelkd.conf:/etc/opt/corvane/krv/pelkd.conf" \
      --file "$FIXTURES/vornfs.conf:/etc/opt/corvane/krv/vornfs.conf" -- "$0"
fi

export KRV_DRAV_STANDIN=/opt/corvane/lib64/libdrav-standin.so
export KRV_DRAV_STORE=/var/opt/corvane/drav-store
export LC_ALL=C.UTF-8 KRVLS_USER_PASSWORD=$KRV_TEST_PASSWORD
mkdir -p "$KRV_DRAV_STORE"
"$PELKD"
for _ in $(seq 100); do "$KRVCONFIG" -t >/dev/null 2>&1 && break; sleep 0.1; done
"$KRVCONFIG" -l vornfs >/dev/null

for ((d = 0; d < DIRS; d++)); do
  dir=$(printf '%s/d%03d' "$VOL" "$d")
  mkdir "$dir"
  names=()
  for ((f = 0; f < FILES_PER_DIR; f++)); do names+=("$dir/f$f"); done
  printf 'data' | tee "${names[@]}" >/dev/null
done
touch -d '2020-01-01' $(find "$VOL" -mindepth 1)
chown -R "$KRV_TEST_USER" "$VOL"
CONF=/tmp/bench-krvls.conf
"$KRVLS" -U "$KRV_TEST_USER" --conf-file=$CONF --init --path="$VOL" >/dev/null 2>&1
touch -d '2024-01-01' /tmp/mark
for ((i = 0; i < 200; i++)); do echo changed >"$VOL/d$(printf %03d $i)/f$((i % 100))"; done
STATE=$(printf 'modified-date:01-01-2024 00:00:00\nepoch:%s' "$(sed -n 's/^epoch://p' $CONF)")

now() { date +%s.%N; }
# best SETUP COMMAND...: the best of RUNS timed runs, each after SETUP.
best() {
  local setup=$1 b= start end took
  shift
  for ((r = 0; r <= RUNS; r++)); do
    $setup
    start=$(now)
    "$@" >/tmp/bench.out 2>/tmp/bench.err || { echo "bench_krvls: $* failed: $(cat /tmp/bench.err)" >&2; exit 1; }
    end=$(now)
    took=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
    # The first run warms the caches.
    if [ "$r" -gt 0 ] && { [ -z "$b" ] || awk -v t="$took" -v x="$b" 'BEGIN { exit !(t < x) }'; }; then b=$took; fi
  done
  echo "$b"
}
nothing() { :; }
# Each krvls run rotates the epoch and records its date: the next one
# starts from the date before the changes again.
rewind() { printf '%s' "$(printf 'modified-date:01-01-2024 00:00:00\nepoch:%s' "$(sed -n 's/^epoch://p' $CONF)")" >$CONF; }

find_s=$(best nothing find "$VOL" -newer /tmp/mark -type f); find_n=$(wc -l </tmp/bench.out)
krvls_s=$(best rewind "$KRVLS" -U "$KRV_TEST_USER" --conf-file=$CONF --path="$VOL" --nodirs -o /tmp/bench.list)
krvls_n=$(wc -l </tmp/bench.list)

echo "volume: $DIRS directories of $FILES_PER_DIR files, 200 changed (best of $RUNS runs)"
awk -v n="$find_n" -v s="$find_s" 'BEGIN { printf "%-44s %6d lines %9.4f s\n", "find VOL -newer MARK -type f", n, s }'
awk -v n="$krvls_n" -v s="$krvls_s" 'BEGIN { printf "%-44s %6d lines %9.4f s\n", "krvls --path VOL --nodirs -o LIST", n, s }'
awk -v a="$krvls_s" -v b="$find_s" 'BEGIN { if (b > 0) printf "krvls / find -newer: %.2f times the time\n", a / b }'
if [ "$krvls_n" != "$find_n" ]; then
  echo "bench_krvls: krvls listed $krvls_n names, find $find_n" >&2
  exit 1
fi
