#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test (with a throw-away
# PostgreSQL cluster for the tests that use one).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DPINDRA_SANITIZE=ON >/dev/null
cmake --build build
# A throw-away PostgreSQL cluster on loopback for the tests that use it (PINDRA_TEST_PG_DSN).
bash scripts/with-postgres.sh ctest --test-dir build --output-on-failure -j2
