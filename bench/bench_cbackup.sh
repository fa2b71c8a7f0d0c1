#!/usr/bin/env bash
# bench_cbackup: cbackup as a person runs it, through pelkd and the agent,
# beside tar on the same trees in the same run: `cbackup -c` against
# `tar -cf`, `cbackup -t` against `tar -tf` and `cbackup -x` against
# `tar -xf`, on 20,000 files of 1 to 16 KiB and on 8 files of 128 MiB.
# Prints each pair's seconds and the ratio cbackup / tar; the backup and
# the restore also call by call (KRV_WIRE_VERSION=1: no streamed reads, no
# call sent ahead), in the same run, beside the same tar.
# KRV_BENCH_RESTORE_ONLY=1 leaves out the rows other than the restore's.
#
# The trees, archives and restored copies lie in a directory of the build
# tree (bound into the test sandbox), on disk rather than in the sandbox's
# memory, and are removed at the end. The build turns this template into
# bench/bench_cbackup of the build tree; scripts/run-bench runs it.
# Arguments are ignored (run-bench passes Google Benchmark options).
set -uo pipefail

SANDBOX='$<TARGET_PROPERTY:bench_cbackup_marker,KRV_SANDBOX_SCRIPT>'
PELKD='$<TARGET_FILE:pelkd>'
KRVCONFIG='$<TARGET_FILE:krvconfig>'
CBACKUP='$<TARGET_FILE:cbackup>'
AGENT='$<TARGET_FILE:vornfs>'
FIXTURES='$<TARGET_PROPERTY:bench_cbackup_marker,KRV_FIXTURES>'
DATA_HOST='$<TARGET_PROPERTY:bench_cbackup_marker,KRV_DATA_DIR>'
DATA=/var/opt/krvbench

if [ "${KRV_SANDBOX:-}" != 1 ]; then
  mkdir -p "$DATA_HOST"
  "$SANDBOX" --hostname krvbench \
      --mkdir "$DATA" --dir "$DATA_HOST:$DATA" \
      --mtab-line "/dev/krvbench $DATA ext4 rw 0 0" \
      --file "$AGENT:/opt/corvane/lib64/libvornfs.so" \
      --file "$FIXTURES/vornfs.conf:/etc/opt/corvane/krv/vornfs.conf" \
      --file "$FIXTURES/pelkd.conf:/etc/opt/corvane/krv/pelkd.conf" \
      -- "$0"
  rc=$?
  rm -rf "$DATA_HOST"
  exit $rc
fi

export LC_ALL=C.UTF-8 KRV_LOCAL_PASSWORD=$KRV_TEST_PASSWORD
user=$KRV_TEST_USER
"$PELKD" || { echo "bench_cbackup: pelkd did not start" >&2; exit 1; }
for _ in $(seq 100); do "$KRVCONFIG" -t >/dev/null 2>&1 && break; sleep 0.1; done
"$KRVCONFIG" -l vornfs >/dev/null || { echo "bench_cbackup: the agent did not load" >&2; exit 1; }

python3 - "$DATA" <<'EOF'
import os, random, sys
data = sys.argv[1]
rng = random.Random(17)
small = os.path.join(data, "small")
for d in range(200):
    directory = os.path.join(small, "d%03d" % d)
    os.makedirs(directory)
    for f in range(100):
        with open(os.path.join(directory, "f%03d" % f), "wb") as out:
            out.write(rng.randbytes(rng.randint(1024, 16384)))
large = os.path.join(data, "large")
os.makedirs(large)
block = rng.randbytes(1 << 20)
for f in range(8):
    with open(os.path.join(large, "big%d" % f), "wb") as out:
        for i in range(128):
            out.write(block[i:] + block[:i])
EOF
chown -R "$user:" "$DATA/small" "$DATA/large"
sync

now() { date +%s.%N; }
# timed SECONDS_VAR COMMAND...: runs the command (output discarded) and
# stores its seconds; answers its status.
timed() {
  local var=$1 start end rc
  shift
  start=$(now)
  "$@" >/dev/null 2>/tmp/bench.err
  rc=$?
  end=$(now)
  printf -v "$var" '%s' "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')"
  return $rc
}
row() {  # row WHAT CBACKUP_SECONDS TAR_SECONDS
  awk -v w="$1" -v c="$2" -v t="$3" \
    'BEGIN { printf "%-26s cbackup %8.3f s   tar %8.3f s   ratio %5.2f\n", w, c, t, (t > 0 ? c / t : 0) }'
}

status=0
for tree in small large; do
  src=$DATA/$tree
  arc=$DATA/$tree.sidf tarc=$DATA/$tree.tar
  echo "== $tree: $(find "$src" -type f | wc -l) files, $(du -sm "$src" | cut -f1) MiB"
  # Warm the page cache for both.
  tar -cf - -C "$DATA" "$tree" | cat >/dev/null
  if timed c "$CBACKUP" -c -f "$arc" -U "$user" "$src" && timed t tar -cf "$tarc" -C "$DATA" "$tree"; then
    row "-c  / tar -cf" "$c" "$t"
    if [ "${KRV_BENCH_RESTORE_ONLY:-}" != 1 ] && timed c env KRV_WIRE_VERSION=1 "$CBACKUP" -c -f "$arc.calls" -U "$user" "$src"; then
      row "-c call by call / tar -cf" "$c" "$t"
    fi
    rm -f "$arc.calls"
  else
    echo "cbackup -c failed: $(cat /tmp/bench.err)"; status=1; continue
  fi
  if [ "${KRV_BENCH_RESTORE_ONLY:-}" = 1 ]; then
    :
  elif timed c "$CBACKUP" -t -f "$arc" && timed t tar -tf "$tarc"; then
    row "-t  / tar -tf" "$c" "$t"
  else
    echo "cbackup -t failed: $(cat /tmp/bench.err)"; status=1
  fi
  out=$DATA/$tree.restored tout=$DATA/$tree.untarred
  mkdir -p "$out" "$tout"
  chown "$user:" "$out"
  if timed c "$CBACKUP" -x -f "$arc" -U "$user" -r "$src $out/$tree"; then
    timed t tar -xf "$tarc" -C "$tout"
    row "-x  / tar -xf" "$c" "$t"
    rm -rf "$out"
    mkdir -p "$out"
    chown "$user:" "$out"
    if timed c env KRV_WIRE_VERSION=1 "$CBACKUP" -x -f "$arc" -U "$user" -r "$src $out/$tree"; then
      row "-x call by call / tar -xf" "$c" "$t"
    fi
  else
    echo "cbackup -x: not measured, the restore failed ($(grep -m1 -o 'error: 0x[0-9a-f]*[^)]*)' /tmp/bench.err || echo "exit $?"))"
  fi
  rm -rf "$out" "$tout" "$arc" "$tarc"
  # The daemon's peak resident memory so far (it serves both trees in turn).
  pid=$(pidof pelkd | cut -d' ' -f1)
  [ -n "$pid" ] && echo "pelkd peak RSS after the $tree tree: $(awk '/^VmHWM/ { printf "%d MiB", $2 / 1024 }' "/proc/$pid/status")"
done
"$KRVCONFIG" -u vornfs >/dev/null 2>&1
exit $status
