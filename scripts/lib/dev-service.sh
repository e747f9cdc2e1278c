# Sourced by the scripts that run pindra-dev-service in the background and
# point pindra-data-cli at it (scripts/demo.sh, tests/package/package_test.sh).

# start_dev_service BINARY WORK_DIR [service flags...]
# Starts the service on a free loopback port, inner API at /force_innerapi,
# with a fresh access secret that it reads from WORK_DIR/access-secret rather
# than from its command line. Sets dev_service_pid, dev_service_url and
# dev_service_secret. When the service does not come up, prints its log on
# standard error and returns 1.
start_dev_service() {
  local binary=$1 work=$2
  shift 2
  dev_service_secret=$(openssl rand -hex 24)
  (umask 077 && printf '%s\n' "$dev_service_secret" >"$work/access-secret")
  "$binary" --port 0 --base-path /force_innerapi --access-secret-file "$work/access-secret" "$@" \
    >"$work/service.out" 2>"$work/service.log" &
  dev_service_pid=$!
  dev_service_url=""
  for _ in $(seq 1 100); do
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

# use_dev_service_as APP_KEY WORK_DIR
# Points pindra-data-cli at the started service as the app APP_KEY
# (tenant_app_environment), identified by an access-key pair instead of a
# sandbox token file.
use_dev_service_as() {
  export FORCE_TOKEN_FILE_PATH="$2/no-token-file"
  export FORCE_AUTHN_ACCESS_KEY="$1"
  export FORCE_AUTHN_ACCESS_SECRET="$dev_service_secret"
  export FORCE_AUTHN_INNERAPI_DOMAIN="$dev_service_url"
  unset FORCE_SECRETS_FILE_PATH FORCE_DB_BRANCH DEBUG
}
