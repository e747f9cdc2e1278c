#!/usr/bin/env bash
# Installs what is missing, checks that no two files include each other
# (scripts/check-includes.sh), then:
#  1. builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
#     and runs every test (with one throw-away PostgreSQL cluster shared by
#     the tests of the stand-in service on an external server; the tests of
#     its default engine make their own clusters in their data directories);
#  2. builds the suites with threads (upload workers, token cache, transport)
#     with ThreadSanitizer and runs them;
#  3. builds the Debian packages (scripts/package.sh, release build in
#     build-release/), checks them with lintian and runs them unpacked in a
#     temporary root (tests/package/package_test.sh);
#  4. builds the fuzz targets and runs each from its seeds for a few seconds
#     (scripts/fuzz.sh), so that a target which no longer builds, or whose
#     checks trip on a seed, fails here rather than in a later fuzzing run.
# The builds of 2 and 3 run at the lowest priority while the tests of 1 run:
# those spend most of their time waiting for time limits, servers and child
# processes, so the builds take what CPU the tests leave.
# Sanitizer builds use -O1 with line tables only: the usual level for
# sanitizers, and about half the compile time of -O2 -g.
set -euo pipefail
cd "$(dirname "$0")/.."

# With the package step's own tools, so that nothing installs while the
# tests run.
bash scripts/install-deps.sh dpkg-dev file lintian man-db

# The include graph runs one way before anything is built.
bash scripts/check-includes.sh

sanitizer_flags=(-G Ninja -DPINDRA_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
                 "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
thread_suites=(test_memory test_httpclient)

cmake -S . -B build -DPINDRA_SANITIZE=ON "${sanitizer_flags[@]}" >/dev/null
cmake --build build

background_log="build/background-builds.log"
set -m  # the builds get a process group of their own, to be stopped as one
(
  nice -n 19 cmake -S . -B build-tsan -DPINDRA_TSAN=ON -DPINDRA_TOOLS=OFF "${sanitizer_flags[@]}" >/dev/null
  nice -n 19 cmake --build build-tsan --target "${thread_suites[@]}"
  nice -n 19 cmake --preset release -B "${PINDRA_PACKAGE_BUILD_DIR:-build-release}" >/dev/null
  nice -n 19 cmake --build "${PINDRA_PACKAGE_BUILD_DIR:-build-release}"
) > "$background_log" 2>&1 &
background=$!
set +m
# Whatever happens to the tests, the builds do not outlive this script.
trap 'kill -- "-$background" 2>/dev/null || true' EXIT

# The tests labelled "waits" mostly sleep through the tool's time limits, so
# they run beside the others rather than in their slots; their output follows.
bash scripts/with-postgres.sh bash -c '
  ctest --test-dir build --output-on-failure -L waits -j4 > build/waits.log 2>&1 &
  waits=$!
  status=0
  ctest --test-dir build --output-on-failure -LE waits -j2 || status=1
  wait "$waits" || status=1
  cat build/waits.log
  exit "$status"'

if ! wait "$background"; then
  cat "$background_log" >&2
  echo "test: the ThreadSanitizer or release build failed" >&2
  exit 1
fi
trap - EXIT

# Only the suites above are built here; ctest lists the others as *_NOT_BUILT.
# Tests of sub-second time limits are left to the run above: ThreadSanitizer
# slows every step several times over, which is what they measure.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure -j2 \
  -E '_NOT_BUILT$|TimeLimit|SlowEndpoint|TransportAndBodyFailures'

bash tests/package/package_test.sh

bash scripts/fuzz.sh "${PINDRA_FUZZ_SECONDS:-3}"
