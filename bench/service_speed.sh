#!/usr/bin/env bash
# Speed benchmark of the stand-in service's SQL answers (a benchmark, not a
# test): whole pindra-data-cli processes against psql on the same private
# PostgreSQL cluster, alternating, for a 100k-row table and for one row;
# prints the times and the ratios tool/psql.
#   bash bench/service_speed.sh [rounds]
# Builds optimised, without sanitizers, in build-load/ (PINDRA_BUILD_DIR picks
# another folder, PINDRA_LOAD_NO_BUILD=1 uses what is built there). Exit
# status 1 when a ratio misses its target.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${PINDRA_BUILD_DIR:-build-load}"
if [ "${PINDRA_LOAD_NO_BUILD:-}" != 1 ]; then
  bash scripts/install-deps.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPINDRA_TESTS=OFF -DPINDRA_BENCH=OFF >/dev/null
  cmake --build "$build" --target pindra-data-cli pindra-dev-service
fi

exec python3 bench/service_speed.py --service "$build/tools/pindra-dev-service" --cli "$build/pindra-data-cli" \
  --rounds "${1:-7}"
