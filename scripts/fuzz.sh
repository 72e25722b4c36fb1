#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under ASan+UBSan and runs each over its seed corpus for
# a bounded time; any crash, leak or sanitizer report fails the run.
# scripts/fuzz.sh [SECONDS_IN_ALL]   (default 60, shared evenly between the targets)
# FUZZ_BUILD_DIR overrides the build folder (default build/fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."
total=${1:-60}
build=${FUZZ_BUILD_DIR:-build/fuzz}
targets=(fuzz_router_block fuzz_engine_readers fuzz_scenario_loader fuzz_host_storage fuzz_wire_decoder
         fuzz_app_defaults fuzz_frame_string fuzz_string_table fuzz_update_document)

# Warnings are gated by the g++ builds; clang's extra ones do not fail a fuzz run.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORRA_SANITIZER=asan -DQUORRA_FUZZ=ON -DQUORRA_BUILD_TESTS=OFF -DQUORRA_BUILD_BENCH=OFF \
  -DQUORRA_WERROR=OFF \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]}"

each=$(( total / ${#targets[@]} ))
[ "$each" -ge 1 ] || each=1
work=$(mktemp -d)
# The targets create the plug-in's shared block, which outlives its process by design: a prefix
# of this run's own, removed at the end.
export QUORRATONE_IPC_PREFIX="qfuzz$$_"
trap 'rm -rf "$work"; rm -f /dev/shm/"$QUORRATONE_IPC_PREFIX"* /dev/shm/sem."$QUORRATONE_IPC_PREFIX"*' EXIT
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for t in "${targets[@]}"; do
  echo "== $t (${each}s)"
  mkdir -p "$work/$t"
  # New inputs go to the scratch folder; the seeds in the repository stay as they are. A crash
  # is kept under $build/findings/.
  if ! (cd "$work" && "$OLDPWD/$build/fuzz/$t" -max_total_time="$each" -max_len=16384 -timeout=20 \
          -rss_limit_mb=4096 -print_final_stats=1 "$work/$t" "$OLDPWD/fuzz/corpus/$t" 2>"$work/$t.log"); then
    tail -n 60 "$work/$t.log"
    mkdir -p "$build/findings"
    for f in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
      [ -e "$f" ] || continue
      cp "$f" "$build/findings/"
      echo "input kept as $build/findings/$(basename "$f") (replay: $build/fuzz/$t FILE)"
      [ "$(stat -c %s "$f")" -le 4096 ] && { echo "base64: $(base64 -w0 "$f")"; }
    done
    exit 1
  fi
  grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb" "$work/$t.log" | tr '\n' ' '
  echo
done
