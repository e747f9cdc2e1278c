#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and benchmarks with,
# and any further packages named as arguments (the fuzz and lint scripts name
# their compilers and analysers), then the npm packages of the Mem0 client
# check (tests/mem0_clients, from its lockfile). Safe to run again: only
# missing packages are installed.
#   scripts/install-deps.sh [package...]
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libcpp-httplib-dev
  # the tool opens libcurl.so.4 and libcrypto.so.3 on its first request
  libcurl4 libssl3
  libsqlite3-dev libpq-dev postgresql
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 ca-certificates openssl
  # the Mem0 client check runs on Node
  nodejs
  "$@"
)
# Debian's nodejs comes without npm; other builds of nodejs carry their own.
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}" >&2
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The pinned Mem0 clients, installed again only when the lockfile changed.
clients="$(dirname "$0")/../tests/mem0_clients"
if ! cmp -s "$clients/package-lock.json" "$clients/node_modules/.installed-lock.json"; then
  echo "installing the Mem0 clients (npm ci in tests/mem0_clients)" >&2
  (cd "$clients" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  cp "$clients/package-lock.json" "$clients/node_modules/.installed-lock.json"
fi
