# Sourced by the scripts that run pindra-dev-service in the background and
# point pindra-data-cli at it (scripts/demo.sh, tests/package/package_test.sh).

# start_dev_service BINARY WORK_DIR [service flags...]
# Starts the service on a free loopback port, inner API at /force_innerapi,
# with its data (and the access secret it makes there) in WORK_DIR/data.
# Sets dev_service_pid, dev_service_url, dev_service_bin and
# dev_service_data. When the service does not come up, prints its log on
# standard error and returns 1.
start_dev_service() {
  local binary=$1 work=$2
  shift 2
  dev_service_bin=$binary
  dev_service_data=$work/data
  # Run as root, the PostgreSQL server runs as the postgres account, which
  # must be able to enter the data directory (not list it).
  chmod 711 "$work"
  # Port 0: not the default port a developer's own service may hold.
  "$binary" --port 0 --base-path /force_innerapi --data-dir "$dev_service_data" "$@" \
    >"$work/service.out" 2>"$work/service.log" &
  dev_service_pid=$!
  dev_service_url=""
  # The first start on the default engine makes a PostgreSQL cluster (initdb):
  # some seconds.
  for _ in $(seq 1 1200); do
    dev_service_url=$(head -n 1 "$work/service.out" 2>/dev/null || true)
    [ -n "$dev_service_url" ] && return 0
    kill -0 "$dev_service_pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$work/service.log" >&2
  return 1
}

# stop_dev_service: stops the service started above, if any, and waits for it.
stop_dev_service() {
  if [ -n "${dev_service_pid:-}" ]; then
    kill "$dev_service_pid" 2>/dev/null || true
    wait "$dev_service_pid" 2>/dev/null || true
  fi
}

# use_dev_service_as APP
# Points pindra-data-cli at the started service as the app APP (tenant 1,
# environment dev): the service prints the exports, an access-key pair
# signed with its secret instead of a sandbox token file.
use_dev_service_as() {
  eval "$("$dev_service_bin" env --data-dir "$dev_service_data" --app "$1")"
  unset DEBUG
}
