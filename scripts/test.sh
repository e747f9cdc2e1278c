#!/usr/bin/env bash
# Installs what is missing, then:
#  1. builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
#     and runs every test (with one throw-away PostgreSQL cluster shared by
#     the tests of the stand-in service on an external server; the tests of
#     its default engine make their own clusters in their data directories);
#  2. builds the suites with threads (upload workers, token cache, transport)
#     with ThreadSanitizer and runs them;
#  3. builds the Debian packages (scripts/package.sh, release build in
#     build-release/) and runs them unpacked in a temporary root
#     (tests/package/package_test.sh).
# Sanitizer builds use -O1 with line tables only: the usual level for
# sanitizers, and about half the compile time of -O2 -g.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

sanitizer_flags=(-G Ninja -DPINDRA_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
                 "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
cmake -S . -B build -DPINDRA_SANITIZE=ON "${sanitizer_flags[@]}" >/dev/null
cmake --build build
bash scripts/with-postgres.sh ctest --test-dir build --output-on-failure -j2

thread_suites=(test_memory test_httpclient)
cmake -S . -B build-tsan -DPINDRA_TSAN=ON -DPINDRA_TOOLS=OFF "${sanitizer_flags[@]}" >/dev/null
cmake --build build-tsan --target "${thread_suites[@]}"
# Only the suites above are built here; ctest lists the others as *_NOT_BUILT.
# Tests of sub-second time limits are left to the run above: ThreadSanitizer
# slows every step several times over, which is what they measure.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
  ctest --test-dir build-tsan --output-on-failure -j2 \
  -E '_NOT_BUILT$|TimeLimit|SlowEndpoint|TransportAndBodyFailures'

bash tests/package/package_test.sh
