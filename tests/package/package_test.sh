#!/usr/bin/env bash
# The Debian packages as a user gets them: builds them with scripts/package.sh,
# checks them with lintian, unpacks each into a temporary root (nothing is
# installed on this machine), checks their control fields and contents, and
# runs what they hold: the data tool's help, db init / db sql against the
# unpacked dev service, the manual pages through man, the bash completion
# functions, and the service's postrm on a root of its own.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${PINDRA_PACKAGE_BUILD_DIR:-build-release}"
bash scripts/install-deps.sh lintian man-db >&2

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
server="" bystander=""
cleanup() {
  stop_dev_service
  # the processes of the postrm checks below
  for pid in $server $bystander; do kill "$pid" 2>/dev/null || true; done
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
  # The program, stripped, its manual page and completion, copyright and changelog.
  files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sort)
  expected=$(printf '%s\n' "./usr/bin/$name" "./usr/share/bash-completion/completions/$name" \
    "./usr/share/doc/$name/changelog.gz" "./usr/share/doc/$name/copyright" "./usr/share/man/man1/$name.1.gz" | sort)
  [ "$files" = "$expected" ] || fail "$name: the package holds '$files', expected '$expected'"
  # The latest changelog entry is this version's.
  zcat "$root/usr/share/doc/$name/changelog.gz" | head -n 1 | grep -q "^pindra-data-cli ($version) " ||
    fail "$name: the changelog does not start with version $version"
  if readelf -S --wide "$root/usr/bin/$name" | grep -qE '\.debug_info|\.symtab'; then
    fail "$name: the packaged binary is not stripped"
  fi
done
# The data tool opens libcurl and libcrypto at run time: its package names them itself.
for dep in libcurl4 libssl3 libc6; do names "$cli_deb" Depends "$dep"; done
for dep in libsqlite3-0 libpq5 libssl3 'libcpp-httplib[0-9.]*' libc6; do names "$service_deb" Depends "$dep"; done
names "$service_deb" Recommends postgresql

# --- Debian's own checks: lintian has nothing to say, down to its pedantic
# and informational hints (hardening flags, stripped sections, ...).
if ! lintian --pedantic -I --fail-on error,warning,info,pedantic "$cli_deb" "$service_deb" \
  >"$work/lintian.out" 2>&1; then
  fail "lintian: $(cat "$work/lintian.out")"
fi

# --- Manual pages: man renders each without a warning, and they show the
# programs' help.
for name in pindra-data-cli pindra-dev-service; do
  page=$root/usr/share/man/man1/$name.1.gz
  if ! LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" >"$work/$name.man" 2>"$work/$name.man.err"; then
    fail "man -l could not render the page of $name: $(cat "$work/$name.man.err")"
  elif [ -s "$work/$name.man.err" ]; then
    fail "man warns about the page of $name: $(cat "$work/$name.man.err")"
  fi
  # The footer: the version and the date of the latest changelog entry.
  released=$(date -d "$(zcat "$root/usr/share/doc/$name/changelog.gz" | sed -n 's/^ -- .*>  //p' | head -n 1)" +%F)
  tail -n 1 "$work/$name.man" | grep -qE "^$name $version +$released " ||
    fail "the manual page of $name ends '$(tail -n 1 "$work/$name.man")', not with $version and $released"
done
while IFS='|' read -r name text; do
  grep -qF -- "$text" "$work/$name.man" || fail "the manual page of $name does not show '$text'"
done <<'EOF_PAGES'
pindra-data-cli|pindra-data-cli - Pindra平台数据 CLI 工具集
pindra-data-cli|pindra-data-cli db sql [sql] [flags]
pindra-data-cli|  cat query.sql | pindra-data-cli db sql
pindra-data-cli|--full
pindra-data-cli|--canary_env string
pindra-dev-service|--pg-dsn-file F
pindra-dev-service|pindra-dev-service env [--data-dir D] [--app ID]
EOF_PAGES

# --- Bash completion: what each package's function offers for a command
# line (the words before the one being completed | that word | the offers).
offers() {  # script function words...
  LC_ALL=C bash -c 'source "$1"; fn=$2; shift 2
    COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "$fn"
    printf "%s\n" "${COMPREPLY[@]}" | sort | paste -sd " "' _ "$@"
}
completions=$root/usr/share/bash-completion/completions
while IFS='|' read -r before current expected; do
  read -ra words <<<"$before"
  case "${words[0]}" in
    pindra-data-cli) fn=_pindra_data_cli ;;
    *) fn=_pindra_dev_service ;;
  esac
  got=$(offers "$completions/${words[0]}" "$fn" "${words[@]}" "$current")
  [ "$got" = "$expected" ] || fail "completion of '$before $current': '$got', expected '$expected'"
done <<EOF_COMPLETION
pindra-data-cli db sql|-|--canary_env --debug --help --json -h
pindra-data-cli||db help mem0-setup memory
pindra-data-cli --canary_env x db||init schema sql
pindra-data-cli --canary_env = x memory|s|setup
pindra-data-cli memory migrate|--f|--force
pindra-data-cli --canary_env|d|
pindra-data-cli db foo||
pindra-data-cli db sql --|-|
pindra-data-cli help memory||auth migrate rotate setup
pindra-dev-service||env
pindra-dev-service|--en|--engine
pindra-dev-service --port 1|e|
pindra-dev-service --data-dir|$work/ro|$work/root
pindra-dev-service env|--|--app --data-dir --help
EOF_COMPLETION

# --- The service's postrm, on a root of the test's own (dpkg passes the root
# it installs into as DPKG_ROOT): remove keeps the data directory, purge
# deletes it and nothing beside it, stopping a PostgreSQL server left running
# on its cluster but no other process.
dpkg-deb -e "$service_deb" "$work/control"
dpkg_root=$(realpath "$work")/dpkg-root
data=$dpkg_root/var/lib/pindra-dev-service
make_data_dir() {
  mkdir -p "$data/postgres" "$data/sqlite" "$dpkg_root/var/lib/other"
  touch "$data/state.sqlite3" "$data/sqlite/pkg_app.sqlite3" "$dpkg_root/var/lib/other/kept"
  if id postgres >/dev/null 2>&1; then chown -R postgres: "$data/postgres"; fi
  chmod 700 "$data/postgres"
}
# start_server: a server of the cluster (a program named postgres working in
# its directory) in the cluster's lock file; sets server.
cp "$(command -v sleep)" "$work/postgres"
start_server() {
  # With job control: a script's background commands would ignore SIGINT,
  # which is how the postrm stops a server.
  set -m
  (cd "$data/postgres" && exec "$work/postgres" 300) &
  server=$!
  set +m
  echo "$server" >"$data/postgres/postmaster.pid"
}
postrm() { DPKG_ROOT=$dpkg_root "$work/control/postrm" "$@" 2>"$work/postrm.err" || fail "postrm $*: $(cat "$work/postrm.err")"; }
sleep 300 &
bystander=$!
make_data_dir
start_server
postrm remove
[ -f "$data/sqlite/pkg_app.sqlite3" ] || fail "postrm remove deleted the data directory"
kill -0 "$server" 2>/dev/null || fail "postrm remove stopped the cluster's server"
# The lock file names a process that is not the cluster's server.
echo "$bystander" >"$data/postgres/postmaster.pid"
postrm purge
[ ! -e "$data" ] || fail "postrm purge left $data"
kill -0 "$bystander" 2>/dev/null || fail "postrm purge stopped a process that was not the cluster's server"
kill "$server" 2>/dev/null || true
make_data_dir
start_server
postrm purge
[ ! -e "$data" ] || fail "postrm purge left $data"
kill -0 "$server" 2>/dev/null && fail "postrm purge left the cluster's server running"
[ -f "$dpkg_root/var/lib/other/kept" ] || fail "postrm purge deleted what lies beside the data directory"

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
