#!/usr/bin/env bash
# The Debian packages as a user gets them: builds them with scripts/package.sh,
# unpacks each into a temporary root (nothing is installed on this machine),
# checks their control fields and contents, and runs the unpacked programs:
# the data tool's help, and db init / db sql against the unpacked dev service.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${PINDRA_PACKAGE_BUILD_DIR:-build-release}"

failures=0
fail() {
  echo "package test: $*" >&2
  failures=$((failures + 1))
}

mapfile -t packages < <(bash scripts/package.sh)
cli_deb="" service_deb=""
for p in "${packages[@]}"; do
  case "$(basename "$p")" in
    pindra-data-cli_*.deb) cli_deb=$p ;;
    pindra-dev-service_*.deb) service_deb=$p ;;
  esac
done
if [ -z "$cli_deb" ] || [ -z "$service_deb" ]; then
  echo "package test: scripts/package.sh printed: ${packages[*]}" >&2
  exit 1
fi

work=$(mktemp -d /tmp/pindra-package-test.XXXXXX)
source scripts/lib/dev-service.sh
cleanup() {
  stop_dev_service
  rm -rf "$work"
}
trap cleanup EXIT

root="$work/root"
dpkg-deb -x "$cli_deb" "$root"
dpkg-deb -x "$service_deb" "$root"
cli="$root/usr/bin/pindra-data-cli"
service="$root/usr/bin/pindra-dev-service"

# --- Control fields and contents.
# Both packages carry the version the programs were built with.
version=""
if version_line=$("$service" --version); then
  version=${version_line#pindra-dev-service }
else
  fail "the unpacked pindra-dev-service --version failed"
fi
arch=$(dpkg --print-architecture)

field_is() {  # deb field expected-value
  local value
  value=$(dpkg-deb -f "$1" "$2")
  [ "$value" = "$3" ] || fail "$(basename "$1"): $2 is '$value', expected '$3'"
}
# names deb field pattern: the relationship field names a package matching
# the pattern ("a (>= 1), b | c" names a, b and c).
names() {
  dpkg-deb -f "$1" "$2" | tr ',|' '\n\n' | sed 's/(.*)//; s/[[:space:]]//g' | grep -qx -- "$3" ||
    fail "$(basename "$1"): $2 ('$(dpkg-deb -f "$1" "$2")') names no $3"
}
for deb in "$cli_deb" "$service_deb"; do
  name=$(basename "$deb")
  name=${name%%_*}
  field_is "$deb" Package "$name"
  field_is "$deb" Version "$version"
  field_is "$deb" Architecture "$arch"
  [[ "$(dpkg-deb -f "$deb" Maintainer)" =~ ^.+\ \<.+@.+\>$ ]] || fail "$name: Maintainer is not 'Name <address>'"
  [ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "$name: no Description"
  # The program alone, stripped.
  files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}')
  [ "$files" = "./usr/bin/$name" ] || fail "$name: the package holds '$files', expected ./usr/bin/$name"
  if readelf -S --wide "$root/usr/bin/$name" | grep -qE '\.debug_info|\.symtab'; then
    fail "$name: the packaged binary is not stripped"
  fi
done
# The data tool opens libcurl and libcrypto at run time: its package names them itself.
for dep in libcurl4 libssl3 libc6; do names "$cli_deb" Depends "$dep"; done
for dep in libsqlite3-0 libpq5 libssl3 'libcpp-httplib[0-9.]*' libc6; do names "$service_deb" Depends "$dep"; done
names "$service_deb" Recommends postgresql

# --- The unpacked programs run.
if ! help=$("$cli" --help); then
  fail "the unpacked pindra-data-cli --help failed"
elif [ "$help" != "$("$build/pindra-data-cli" --help)" ]; then
  fail "the unpacked pindra-data-cli --help differs from the built one's"
fi

# The service's database: SQLite files in the work folder.
if ! start_dev_service "$service" "$work"; then
  fail "the unpacked pindra-dev-service did not start"
  exit 1
fi
use_dev_service_as pkg_app
"$cli" db init >"$work/init.out" 2>"$work/init.err" || fail "db init failed: $(cat "$work/init.err")"
if ! "$cli" db sql "SELECT 1 AS one" >"$work/sql.out" 2>"$work/sql.err"; then
  fail "db sql failed: $(cat "$work/sql.err")"
elif ! printf 'one\n---\n1  \n(1 row)\n' | cmp -s - "$work/sql.out"; then
  fail "db sql printed: $(cat "$work/sql.out")"
fi

if [ "$failures" -gt 0 ]; then
  exit 1
fi
echo "package test: passed ($(basename "$cli_deb"), $(basename "$service_deb"))"
