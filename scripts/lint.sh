#!/usr/bin/env bash
# Static analysis of the project's own code (support/, common/, src/, tools/
# and their headers):
# clang-tidy with the checked-in .clang-tidy, then cppcheck. Tests, fuzz
# targets and benchmarks are left out. Uses build-lint for the compile
# database. Exit status 1 when either tool reports a finding.
#   scripts/lint.sh [file...]
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh clang-tidy cppcheck || exit 2

build=build-lint
cmake -S . -B "$build" -G Ninja -DPINDRA_TESTS=OFF -DPINDRA_BENCH=OFF -DPINDRA_UNITY_BUILD=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null || exit 2

if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(find support common src tools -name '*.cpp' | sort)
fi

status=0
jobs="${PINDRA_JOBS:-2}"
echo "== clang-tidy (${#files[@]} files)" >&2
printf '%s\n' "${files[@]}" | xargs -P "$jobs" -n 4 clang-tidy -p "$build" --quiet 2>/dev/null \
  | grep -E '^/.*(warning|error):' | sort -u > "$build/clang-tidy.txt"
if [ -s "$build/clang-tidy.txt" ]; then
  cat "$build/clang-tidy.txt"
  status=1
fi

echo "== cppcheck" >&2
cppcheck --quiet --enable=warning,performance,portability --inline-suppr --std=c++20 --language=c++ \
  -j "$jobs" --error-exitcode=1 --suppress=missingIncludeSystem --suppress=normalCheckLevelMaxBranches \
  -I support -I common -I src "${files[@]}" 2> "$build/cppcheck.txt"
if [ -s "$build/cppcheck.txt" ]; then
  cat "$build/cppcheck.txt"
  status=1
fi
echo "lint: $(wc -l < "$build/clang-tidy.txt") clang-tidy, $(grep -c ': \(warning\|error\|performance\|portability\|style\):' "$build/cppcheck.txt" || true) cppcheck findings" >&2
exit $status
