#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UBSan) into
# build-fuzz and runs each for a number of seconds (default 60), starting from
# the seeds in fuzz/corpus/<target>/. New inputs go to a scratch corpus under
# the build folder, so the checked-in seeds stay small.
#   scripts/fuzz.sh [seconds] [target...]
# A crash leaves its input in build-fuzz/crashes/<target>/ and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

secs="${1:-60}"
shift || true

bash scripts/install-deps.sh clang libclang-rt-14-dev

build="${PINDRA_FUZZ_BUILD:-build-fuzz}"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPINDRA_FUZZ=ON -DPINDRA_TESTS=OFF -DPINDRA_BENCH=OFF -DPINDRA_TOOLS=OFF \
  "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/fuzz_*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
ninja -C "$build" -j"${PINDRA_JOBS:-2}" "${targets[@]}"

status=0
for t in "${targets[@]}"; do
  work="$build/corpus/$t"
  crashes="$build/crashes/$t"
  mkdir -p "$work" "$crashes"
  echo "== $t (${secs}s)" >&2
  # -rss_limit_mb leaves room for the huge-input cases; -max_len keeps runs fast.
  if ! "$build/fuzz/$t" -max_total_time="$secs" -max_len=16384 -rss_limit_mb=2048 -timeout=10 \
       -print_final_stats=1 -artifact_prefix="$crashes/" "$work" "fuzz/corpus/$t" \
       2> "$build/$t.log"; then
    echo "FAILED: $t (see $build/$t.log and $crashes/)" >&2
    status=1
  fi
  grep -E '^stat::number_of_executed_units|^#[0-9]+ *DONE' "$build/$t.log" | tail -2 >&2 || true
done
exit $status
