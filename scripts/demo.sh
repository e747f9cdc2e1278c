#!/usr/bin/env bash
# The tool's main job on a fresh machine, against the local stand-in service:
# installs what is missing, builds, starts pindra-dev-service (default engine:
# a private PostgreSQL cluster in a throw-away data directory) in the
# background, runs a short real session with pindra-data-cli, and stops the
# service again.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

# PINDRA_BUILD_DIR picks another build folder; PINDRA_DEMO_NO_BUILD=1 uses what is built there.
build="${PINDRA_BUILD_DIR:-build}"
if [ "${PINDRA_DEMO_NO_BUILD:-}" != 1 ]; then
  bash scripts/install-deps.sh
  # The build folder is shared with scripts/test.sh; whatever it was configured with is kept.
  cmake -S . -B "$build" -G Ninja >/dev/null
  cmake --build "$build" --target pindra-data-cli pindra-dev-service
fi
build=$(cd "$build" && pwd)

work=$(mktemp -d /tmp/pindra-demo.XXXXXX)
source scripts/lib/dev-service.sh
cleanup() {
  stop_dev_service
  rm -rf "$work"
}
trap cleanup EXIT

if ! start_dev_service "$build/tools/pindra-dev-service" "$work"; then
  echo "demo: the dev service did not start" >&2
  exit 1
fi
url=$dev_service_url
echo "demo: dev service at $url"
grep -m1 'listening on' "$work/service.log" | sed 's/^pindra-dev-service: /demo: /'

# Identity of the demo app (tenant 1, app demo_app, environment dev).
use_dev_service_as demo_app

# A small OpenClaw workspace: the Mem0 plug-in installed, memories of two agents.
export WORKSPACE_DIR="$work/workspace"
export HOME="$work/home"
mkdir -p "$HOME" "$WORKSPACE_DIR/agent/extensions/openclaw-mem0-plugin" \
  "$WORKSPACE_DIR/agent/workspace/memory" "$WORKSPACE_DIR/agent/agents/helper"
printf '# Memory\n\nThe user prefers short answers.\n' > "$WORKSPACE_DIR/agent/workspace/MEMORY.md"
printf '# 2026-01-05\n\nDeployed the notes app.\n' > "$WORKSPACE_DIR/agent/workspace/memory/2026-01-05.md"
printf '# Helper memory\n\nKnows the database schema.\n' > "$WORKSPACE_DIR/agent/agents/helper/MEMORY.md"
if ! command -v openclaw >/dev/null 2>&1; then
  export PATH="$repo/tools/fake-openclaw:$PATH"
  echo "demo: openclaw not installed; using tools/fake-openclaw"
fi

cli="$build/pindra-data-cli"
run() {
  echo
  echo "\$ pindra-data-cli $*"
  "$cli" "$@"
}

run db init
run db sql "CREATE TABLE notes (id SERIAL PRIMARY KEY, title TEXT NOT NULL, done BOOLEAN NOT NULL DEFAULT FALSE, score REAL, created_at TIMESTAMPTZ NOT NULL DEFAULT now())"
run db sql "INSERT INTO notes (title, done, score) VALUES ('write the demo', TRUE, 9.5), ('ship it', FALSE, NULL)"
run db sql "SELECT id, title, done, score FROM notes ORDER BY id"
run db sql --json "SELECT id, title::text AS title, done FROM notes WHERE title ILIKE 'WRITE%'"
run db schema
run db schema --json notes
run mem0-setup get-credentials
run memory setup --full

echo
echo "demo: what the service received:"
python3 - "$url" <<'PY'
import json, sys, urllib.request
root = sys.argv[1].split("/force_innerapi")[0]
def get(what):
    with urllib.request.urlopen(root + "/__admin/" + what) as r:
        return json.load(r)[what]
mems = get("memories")
print("  memories uploaded: %d (%s)" % (len(mems), ", ".join(sorted(m.get("agent_id", "?") for m in mems))))
for r in get("reports"):
    rep = r["report"]
    print("  execution report: %s %s" % (rep.get("command"), rep.get("status")))
PY
echo "demo: openclaw.json now holds:"
sed 's/"apiKey": "\(....\)[^"]*"/"apiKey": "\1****"/' "$WORKSPACE_DIR/agent/openclaw.json" 2>/dev/null || echo "  (not written)"
echo
echo "demo: done"
