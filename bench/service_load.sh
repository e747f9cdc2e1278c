#!/usr/bin/env bash
# Load benchmark of pindra-dev-service (a benchmark, not a test): N parallel
# pindra-data-cli processes run `db sql` inserts and selects for a while on
# each engine; prints calls/s, failed calls and lost writes (counted from the
# database afterwards); on the default engine a second round kills its
# PostgreSQL server mid-load (calls fail with "database unavailable" until the
# service has restarted it, none otherwise, no committed row lost); then it
# kills the service with SIGKILL, restarts it and checks that every committed
# row and the Mem0 credentials are still there. Then bench/service_stall.py:
# health and one-row latencies while 64 clients stall mid-body (and 16
# mid-head), beside the same without them.
#   bash bench/service_load.sh [clients] [seconds] [engine...]
# engines: default (the private PostgreSQL cluster), sqlite; default 8 clients,
# 20 s, both engines. PINDRA_LOAD_MODE=http posts to the inner API directly
# instead of running tool processes. Builds optimised, without sanitizers,
# in build-load/ (PINDRA_BUILD_DIR picks another folder, PINDRA_LOAD_NO_BUILD=1
# uses what is built there). Exit status 1 when a run lost or failed anything.
set -euo pipefail
cd "$(dirname "$0")/.."

clients="${1:-8}"
seconds="${2:-20}"
shift 2 2>/dev/null || shift $#
engines=("$@")
[ ${#engines[@]} -gt 0 ] || engines=(default sqlite)

build="${PINDRA_BUILD_DIR:-build-load}"
if [ "${PINDRA_LOAD_NO_BUILD:-}" != 1 ]; then
  bash scripts/install-deps.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPINDRA_TESTS=OFF -DPINDRA_BENCH=OFF >/dev/null
  cmake --build "$build" --target pindra-data-cli pindra-dev-service
fi

status=0
for engine in "${engines[@]}"; do
  case "$engine" in
    default) args=() load_args=(--kill-postgres) ;;
    sqlite) args=(--service-arg=--engine --service-arg=sqlite) load_args=() ;;
    *) echo "service_load: unknown engine $engine (default, sqlite)" >&2; exit 2 ;;
  esac
  python3 bench/service_load.py --service "$build/tools/pindra-dev-service" --cli "$build/pindra-data-cli" \
    --engine "$engine" --clients "$clients" --seconds "$seconds" --mode "${PINDRA_LOAD_MODE:-cli}" \
    --service-arg=--quiet "${args[@]}" "${load_args[@]}" || status=1
  python3 bench/service_stall.py --service "$build/tools/pindra-dev-service" --cli "$build/pindra-data-cli" \
    --engine "$engine" --service-arg=--quiet "${args[@]}" || status=1
done
exit $status
