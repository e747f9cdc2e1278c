#!/usr/bin/env bash
# Builds the micro-benchmarks optimised and without sanitizers (build-bench/)
# and runs them; arguments go to every benchmark binary, for example
#   bash scripts/bench.sh --benchmark_filter=BM_BodyToText
# Whole runs of the tool are measured by scripts/bench-process.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPINDRA_BENCH=ON \
  -DPINDRA_TESTS=OFF -DPINDRA_TOOLS=OFF >/dev/null
cmake --build build-bench
for b in build-bench/bench/bench_*; do
  echo "== $(basename "$b")"
  "$b" "$@"
done
