#!/usr/bin/env bash
# bench_krvtool: krvtool's listing and difference finding through the
# daemon and the agent, beside the tools a user would take instead.
#
# Inside the test sandbox: a tree of 20,000 files in 200 directories and a
# copy of it with a few changes (files changed, added, removed, a new and a
# removed directory). Timed, best of three each, all output to files:
#   krvtool --listfiles --noprint-dirs-only   beside  find TREE -mindepth 1
#   krvtool --finddiff --print-deleted-paths  beside  rsync -an --delete -i
# and the ratio of each pair is printed.
#
# The build turns this template into bench/bench_krvtool of the build tree
# (file(GENERATE) fills in the paths below); scripts/run-bench runs it.
# Arguments are ignored (run-bench passes Google Benchmark options).
set -euo pipefail

SANDBOX='$<TARGET_PROPERTY:bench_krvtool_paths,KRV_SANDBOX_SCRIPT>'
FIXTURES='$<TARGET_PROPERTY:bench_krvtool_paths,KRV_FIXTURES>'
PELKD='$<TARGET_FILE:pelkd>'
KRVCONFIG='$<TARGET_FILE:krvconfig>'
AGENT='$<TARGET_FILE:vornfs>'
KRVTOOL='$<TARGET_FILE:krvtool>'
HOST=krvbench
VOL=/var/opt/krvbench
DIRS=200
FILES_PER_DIR=100
RUNS=3

if [ "${KRV_SANDBOX:-}" != 1 ]; then
  exec "$SANDBOX" --hostname "$HOST" --mkdir "$VOL" \
      --mtab-line "/dev/krvbench $VOL ext4 rw 0 0" \
      --file "$AGENT:/opt/corvane/lib64/libvornfs.so" \
      --file "$FIXTURES/pelkd.conf:/etc/opt/corvane/krv/pelkd.conf" \
      --file "$FIXTURES/vornfs.conf:/etc/opt/corvane/krv/vornfs.conf" -- "$0"
fi
command -v rsync >/dev/null || { echo "bench_krvtool: rsync is missing (scripts/install-deps)" >&2; exit 1; }

"$PELKD"
for _ in $(seq 100); do "$KRVCONFIG" -t >/dev/null 2>&1 && break; sleep 0.1; done
"$KRVCONFIG" -l vornfs >/dev/null

SRC=$VOL/src DST=$VOL/dst
mkdir -p "$SRC"
for ((d = 0; d < DIRS; d++)); do
  dir=$(printf '%s/d%03d' "$SRC" "$d")
  mkdir "$dir"
  names=()
  for ((f = 0; f < FILES_PER_DIR; f++)); do names+=("$dir/f$f"); done
  printf 'data' | tee "${names[@]}" >/dev/null
done
cp -a "$SRC" "$DST"
# A few changes: 20 files changed, 10 added, 10 removed, one directory new
# on the source, one only on the destination.
for ((i = 0; i < 20; i++)); do echo changed >"$SRC/d$(printf %03d $((i * 9)))/f$i"; done
for ((i = 0; i < 10; i++)); do echo new >"$SRC/d$(printf %03d $((i * 7)))/new$i"; done
for ((i = 0; i < 10; i++)); do rm "$DST/d$(printf %03d $((i * 11)))/f$((i + 50))"; done
mkdir "$SRC/newdir" && echo n >"$SRC/newdir/n"
mkdir "$DST/olddir" && echo o >"$DST/olddir/o"
chown -R "$KRV_TEST_USER" "$SRC" "$DST"

export LC_ALL=C.UTF-8 USER_PASSWORD_REMOTE=$KRV_TEST_PASSWORD USER_PASSWORD_LOCAL=$KRV_TEST_PASSWORD
now() { date +%s.%N; }
# best COMMAND...: the best of RUNS timed runs (after one to warm the
# caches), output to /tmp/bench.out; prints the seconds.
best() {
  "$@" >/tmp/bench.out 2>/dev/null || true
  local b= start end took
  for ((r = 0; r < RUNS; r++)); do
    start=$(now)
    "$@" >/tmp/bench.out 2>/tmp/bench.err || { echo "bench_krvtool: $* failed: $(cat /tmp/bench.err)" >&2; exit 1; }
    end=$(now)
    took=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
    if [ -z "$b" ] || awk -v t="$took" -v x="$b" 'BEGIN { exit !(t < x) }'; then b=$took; fi
  done
  echo "$b"
}
row() {
  awk -v what="$1" -v n="$2" -v s="$3" \
    'BEGIN { printf "%-42s %7d lines %9.4f s\n", what, n, s }'
}
ratio() {
  awk -v what="$1" -v a="$2" -v b="$3" 'BEGIN { if (b > 0) printf "%s: %.2f times the time\n", what, a / b }'
}

find_s=$(best find "$SRC" -mindepth 1); find_n=$(wc -l </tmp/bench.out)
list_s=$(best "$KRVTOOL" -U "$KRV_TEST_USER" --listfiles="$SRC" --noprint-dirs-only)
list_n=$(wc -l </tmp/bench.out)
rsync_s=$(best rsync -an --delete -i "$SRC/" "$DST/"); rsync_n=$(wc -l </tmp/bench.out)
diff_s=$(best "$KRVTOOL" -U "$KRV_TEST_USER" --destuser "$KRV_TEST_USER" --finddiff="$SRC $DST" \
  --print-deleted-paths)
diff_n=$(wc -l </tmp/bench.out)

echo "trees: $DIRS directories of $FILES_PER_DIR files, and a copy with 43 differences (best of $RUNS runs)"
row "find TREE -mindepth 1" "$find_n" "$find_s"
row "krvtool --listfiles --noprint-dirs-only" "$list_n" "$list_s"
ratio "krvtool --listfiles / find" "$list_s" "$find_s"
row "rsync -an --delete -i" "$rsync_n" "$rsync_s"
row "krvtool --finddiff --print-deleted-paths" "$diff_n" "$diff_s"
ratio "krvtool --finddiff / rsync -an" "$diff_s" "$rsync_s"
if [ "$list_n" != "$find_n" ]; then
  echo "bench_krvtool: krvtool listed $list_n names, find $find_n" >&2
  exit 1
fi
