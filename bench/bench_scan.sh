#!/usr/bin/env bash
# bench_scan: what a scan through the agent costs beside a bare walk.
#
# Builds a tree of 20,000 files in 200 directories under /var/tmp inside the
# test sandbox, scans it through libvornfs.so as a connected engine does
# with caching off (synchronous steps; best of three scans), walks it with
# `find TREE | wc -l` (best of three), and prints entries, seconds and
# entries per second for both; then the same scan with caching on (the
# default: the scan worker runs ahead of the engine on its own thread).
#
# The build turns this template into bench/bench_scan of the build tree
# (file(GENERATE) fills in the paths below); scripts/run-bench runs it.
# Arguments are ignored (run-bench passes Google Benchmark options).
set -euo pipefail

SANDBOX='$<TARGET_PROPERTY:bench_scan_host,KRV_SANDBOX_SCRIPT>'
HOST='$<TARGET_FILE:bench_scan_host>'
LIBRARY='$<TARGET_FILE:vornfs>'
TREE=/var/tmp/scanbench
DIRS=200
FILES_PER_DIR=100
RUNS=3

if [ "${KRV_SANDBOX:-}" != 1 ]; then
  # /tmp is a tmpfs in the sandbox, which the resource list leaves out; the
  # tree lies under /var, on the root file system named here.
  exec "$SANDBOX" --mtab-line "/dev/vda1 / ext4 rw,relatime 0 0" \
      --mtab-line "tmpfs /tmp tmpfs rw 0 0" -- "$0"
fi

rm -rf "$TREE"
mkdir -p "$TREE"
for ((d = 0; d < DIRS; d++)); do
  dir=$(printf '%s/d%03d' "$TREE" "$d")
  mkdir "$dir"
  names=()
  for ((f = 0; f < FILES_PER_DIR; f++)); do names+=("$dir/f$f"); done
  touch "${names[@]}"
done
chmod -R a+rX "$TREE"

now() { date +%s.%N; }

# The walk, once to warm the caches, then timed.
find "$TREE" | wc -l >/dev/null
find_best=
find_entries=0
for ((r = 0; r < RUNS; r++)); do
  start=$(now)
  find_entries=$(find "$TREE" | wc -l)
  end=$(now)
  took=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
  if [ -z "$find_best" ] || awk -v t="$took" -v b="$find_best" 'BEGIN { exit !(t < b) }'; then
    find_best=$took
  fi
done

read -r scan_entries scan_best < <("$HOST" "$LIBRARY" "$TREE" "$RUNS" uncached)
[ -n "${scan_best:-}" ] || { echo "bench_scan: the uncached scan failed" >&2; exit 1; }
read -r cached_entries cached_best < <("$HOST" "$LIBRARY" "$TREE" "$RUNS")
[ -n "${cached_best:-}" ] || { echo "bench_scan: the cached scan failed" >&2; exit 1; }

row() {
  awk -v what="$1" -v n="$2" -v s="$3" \
    'BEGIN { printf "%-15s %8d entries %10.4f s %12.0f entries/s\n", what, n, s, (s > 0 ? n / s : 0) }'
}
echo "tree: $TREE, $DIRS directories of $FILES_PER_DIR files (best of $RUNS runs)"
row "agent uncached" "$scan_entries" "$scan_best"
row "find | wc -l" "$find_entries" "$find_best"
awk -v a="$scan_best" -v b="$find_best" \
  'BEGIN { if (b > 0) printf "agent scan / find: %.1f times the time\n", a / b }'
row "agent cached" "$cached_entries" "$cached_best"
awk -v a="$cached_best" -v b="$find_best" \
  'BEGIN { if (b > 0) printf "agent cached scan / find: %.1f times the time\n", a / b }'
if [ "$scan_entries" != "$find_entries" ] || [ "$cached_entries" != "$find_entries" ]; then
  echo "bench_scan: the agent saw $scan_entries and $cached_entries entries," \
       "find $find_entries" >&2
  exit 1
fi
rm -rf "$TREE"
