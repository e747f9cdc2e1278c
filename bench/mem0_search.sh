#!/usr/bin/env bash
# Benchmark of the service's Mem0 API (not a test): whole-request times of
# search over 10,000 memories, and optionally `memory migrate` of 60 MiB
# against the service beside another build of it (bench/mem0_search.py).
#   bash bench/mem0_search.sh [--migrate] [--reference BINARY] [--runs N]
# Builds optimised, without sanitizers, in build-load/ (PINDRA_BUILD_DIR picks
# another folder, PINDRA_LOAD_NO_BUILD=1 uses what is built there).
set -euo pipefail
cd "$(dirname "$0")/.."

extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --migrate) extra+=(--migrate-mib 60) ;;
    --reference) extra+=(--reference "$2"); shift ;;
    --runs) extra+=(--runs "$2"); shift ;;
    *) echo "usage: bash bench/mem0_search.sh [--migrate] [--reference BINARY] [--runs N]" >&2; exit 2 ;;
  esac
  shift
done

build="${PINDRA_BUILD_DIR:-build-load}"
if [ "${PINDRA_LOAD_NO_BUILD:-}" != 1 ]; then
  bash scripts/install-deps.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPINDRA_TESTS=OFF -DPINDRA_BENCH=OFF >/dev/null
  cmake --build "$build" --target pindra-data-cli pindra-dev-service
fi
python3 bench/mem0_search.py --service "$build/tools/pindra-dev-service" --cli "$build/pindra-data-cli" "${extra[@]}"
