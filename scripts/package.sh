#!/usr/bin/env bash
# Builds the release configuration (the "release" preset in CMakePresets.json:
# optimised, no tests) in build-release/ and makes the Debian packages
# pindra-data-cli and pindra-dev-service with CPack, binaries stripped.
# Prints the paths of the packages on standard output; everything else goes
# to standard error. Arguments go to the configure step, for example
#   bash scripts/package.sh -DPINDRA_DEFAULT_INNERAPI_URL=https://gateway.example/force_innerapi
#   bash scripts/package.sh -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPINDRA_DEBUGINFO_PACKAGES=ON
#     (also the -dbgsym packages with the debug information)
# PINDRA_PACKAGE_BUILD_DIR picks another build folder.
set -euo pipefail
cd "$(dirname "$0")/.."

# CPack finds the programs with file(1), and the packages of their linked
# libraries with dpkg-shlibdeps (dpkg-dev).
bash scripts/install-deps.sh dpkg-dev file >&2
build="${PINDRA_PACKAGE_BUILD_DIR:-build-release}"
cmake --preset release -B "$build" "$@" >&2
cmake --build "$build" >&2
out="$(cd "$build" && pwd)/packages"
rm -rf "$out"
cpack --config "$build/CPackConfig.cmake" -B "$out" >&2
shopt -s nullglob
# .ddeb: the -dbgsym packages, when they were asked for.
printf '%s\n' "$out"/*.deb "$out"/*.ddeb
