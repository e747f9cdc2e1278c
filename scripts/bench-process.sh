#!/usr/bin/env bash
# Whole-process benchmark of the tool's two data paths, each next to a
# reference measured in the same run, so that machines of different speed
# compare by the ratios:
#  - `db sql` of 10k, 100k and 1M rows (text, --json, multi-result --json)
#    against curl fetching the same answer with the same request, and against
#    `jq .` on the rows text alone; peak RSS per answer body;
#  - a one-row `db sql` against curl sending the same request, and
#    `--help` against /bin/true;
#  - `memory migrate --force` of 60 MiB of Markdown (ordinary, and text that
#    needs many JSON escapes) against a curl upload of the largest chunk, with
#    a check that every byte arrived exactly once.
# The services run in a process of their own (bench/process/server.cpp).
# Every tool, jq and curl run writes its stdout into the same file in the
# work directory, emptied before each run's clock starts. Reports; fails
# only when a run fails or a byte is lost.
# The summary and the raw figures are kept in build-bench/bench-process/.
#
#   bash scripts/bench-process.sh [--runs N] [--quick] [--only sql|onerow|migrate]
#     --runs N   counted runs per measurement after one warm-up (default 5)
#     --quick    leaves out the 1M-row measurements
#     --only P   measures one path alone, for a second look at it
#   PINDRA_CLI=/path/to/pindra-data-cli measures another build of the tool.
#   PINDRA_BENCH_MEM0_DELAY_MS sets how long the Mem0 stand-in holds each answer (200).
#   TMPDIR=/dev/shm keeps the work directory, and so the outputs, in memory:
#   on a disk the writeback of the 1M-row outputs runs beside later runs and
#   spreads their times.
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C  # EPOCHREALTIME with a decimal point

runs=5
sizes=(10k 100k 1m)
only=""
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2; [ "$runs" -ge 1 ] || { echo "--runs needs at least 1" >&2; exit 2; } ;;
    --quick) sizes=(10k 100k); shift ;;
    --only)
      only=$2
      shift 2
      case "$only" in sql | onerow | migrate) ;; *) echo "--only takes sql, onerow or migrate" >&2; exit 2 ;; esac
      ;;
    *) echo "usage: bash scripts/bench-process.sh [--runs N] [--quick] [--only sql|onerow|migrate]" >&2; exit 2 ;;
  esac
done
# measures PATH: whether this run measures that path.
measures() { [ -z "$only" ] || [ "$only" = "$1" ]; }
measures sql || sizes=()

bash scripts/install-deps.sh jq time curl
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPINDRA_BENCH=ON \
  -DPINDRA_TESTS=OFF -DPINDRA_TOOLS=OFF >/dev/null
targets=(bench-server bench-datasets)
[ -n "${PINDRA_CLI:-}" ] || targets+=(pindra-data-cli)
cmake --build build-bench --target "${targets[@]}"
cli=$(realpath "${PINDRA_CLI:-build-bench/pindra-data-cli}")
bin=$PWD/build-bench/bench
here=$PWD/bench/process
delay_ms=${PINDRA_BENCH_MEM0_DELAY_MS:-200}

work=$(mktemp -d "${TMPDIR:-/tmp}/pindra-bench.XXXXXX")
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

samples=$work/samples.tsv
meta=$work/meta.tsv
out=$work/stdout
: >"$samples"
printf 'tool\t%s\nruns\t%s\nstdout\ta file (%s)\nmem0.delay_ms\t%s\ncores\t%s\n' "$cli" "$runs" "$out" "$delay_ms" \
  "$(nproc)" >"$meta"
note_load() { printf 'load\t%-18s %s\n' "$1" "$(uptime | sed 's/.*load average/load average/')" >>"$meta"; }
note_load "at start:"

echo "bench-process: writing the data sets into $work" >&2
"$bin/bench-datasets" sql "$work/sql" | while read -r name size; do
  printf 'body.%s\t%s\n' "${name%.json}" "$size" >>"$meta"
done
printf 'rows.r10k\t10000\nrows.r100k\t100000\nrows.r1m\t1000000\n' >>"$meta"
for v in plain escaped; do
  "$bin/bench-datasets" memory "$work/mem-$v" "$v" >"$work/mem-$v.txt"
  printf 'text.%s\t%s\nescapes.%s\t%s\n' "$v" "$(awk '$1=="text_bytes"{print $2}' "$work/mem-$v.txt")" \
    "$v" "$(awk '$1=="escape_share"{print $2}' "$work/mem-$v.txt")" >>"$meta"
done

"$bin/bench-server" --answers "$work/sql" --mem0-delay-ms "$delay_ms" >"$work/server.out" 2>"$work/server.log" &
server_pid=$!
# Both URLs are read once both lines are complete: reading each as soon as it
# shows could take the first before the server wrote it.
for _ in $(seq 1 100); do
  [ "$(wc -l <"$work/server.out")" -ge 2 ] && break
  sleep 0.1
done
url=$(sed -n 1p "$work/server.out")
mem0_url=$(sed -n 2p "$work/server.out")
[ -n "$mem0_url" ] || { echo "bench-process: the server did not start:" >&2; cat "$work/server.log" >&2; exit 1; }

# The tool reaches the server directly, with an access-key identity.
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY DEBUG FORCE_DB_BRANCH
export FORCE_TOKEN_FILE_PATH=$work/no-token-file FORCE_AUTHN_ACCESS_SECRET=bench FORCE_AUTHN_INNERAPI_DOMAIN=$url

counted=0  # samples are kept only for counted runs, not for warm-ups
fail_run() {
  echo "bench-process: $1 failed:" >&2
  cat "$work/stderr" >&2
  exit 1
}
# The last run's output is emptied before the clock starts: freeing tens of
# MB of freshly written file takes several ms, which belong to no run.
clear_out() { : >"$out"; }
# timed KEY CMD...: one run under GNU time (peak RSS of CMD itself), stdout into $out.
timed() {
  local key=$1 t0 t1 rss user sys minflt
  shift
  clear_out
  t0=${EPOCHREALTIME/./}
  /usr/bin/time -f '%M %U %S %R' -o "$work/time" "$@" >"$out" 2>"$work/stderr" </dev/null || fail_run "$key"
  t1=${EPOCHREALTIME/./}
  read -r rss user sys minflt <"$work/time"
  [ "$counted" = 1 ] && printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$key" $((t1 - t0)) "$rss" "$user" "$sys" "$minflt" >>"$samples"
  return 0
}
# wall KEY CMD...: the same without GNU time, for runs of a few milliseconds.
wall() {
  local key=$1 t0 t1
  shift
  clear_out
  t0=${EPOCHREALTIME/./}
  "$@" >"$out" 2>"$work/stderr" </dev/null || fail_run "$key"
  t1=${EPOCHREALTIME/./}
  [ "$counted" = 1 ] && printf '%s\t%s\t-\t-\t-\t-\n' "$key" $((t1 - t0)) >>"$samples"
  return 0
}
# The server answers with the file named after the app ID of the access key.
app() { export FORCE_AUTHN_ACCESS_KEY="1_$1_online"; }
query="SELECT * FROM big"
expect_last_line() {
  [ "$(tail -n 1 "$out")" = "$1" ] || { echo "bench-process: $2 printed $(tail -n 1 "$out" | head -c 200), not $1" >&2; exit 1; }
}

# replay_last_request NAME: curl_args becomes curl sending the request the server
# received last (the tool's, which a reference repeats), headers and body.
replay_last_request() {
  curl -sS --fail "$url/__bench/sql/last-request" >"$work/request"
  local target line
  target=$(head -n 1 "$work/request" | cut -d' ' -f2)
  curl_args=(-sS --fail -X POST "$url$target" -H "Accept:" -H "User-Agent:")
  while IFS= read -r line; do
    line=${line%$'\r'}
    [ -n "$line" ] || break
    case "${line%%:*}" in Host | Content-Length) ;; *) curl_args+=(-H "$line") ;; esac
  done < <(tail -n +2 "$work/request")
  sed '1,/^$/d' "$work/request" >"$work/request-body-$1"
  curl_args+=(--data-binary "@$work/request-body-$1")
}

# ---- db sql: large results against curl and jq . ----------------------------
for s in "${sizes[@]}"; do
  note_load "db sql $s:"
  echo "bench-process: db sql $s rows" >&2
  rows=$(awk -v k="rows.r$s" '$1==k{print $2}' "$meta")
  for round in $(seq 0 "$runs"); do
    counted=$([ "$round" -gt 0 ] && echo 1 || echo 0)
    app "r$s"
    timed "sql.$s.text" "$cli" db sql "$query"
    if [ "$round" = 0 ]; then
      expect_last_line "($rows rows)" "db sql $s"
      replay_last_request "r$s"
      sql_curl_args=("${curl_args[@]}")
    fi
    timed "sql.$s.json" "$cli" db sql "$query" --json
    app "r${s}multi"
    timed "sql.$s.multi" "$cli" db sql "$query" --json
    timed "sql.$s.curl" curl "${sql_curl_args[@]}"
    timed "sql.$s.jq" jq . "$work/sql/rows-$s.json"
  done
done

# ---- db sql: one row against curl sending the same request ------------------
if measures onerow; then
note_load "one row:"
echo "bench-process: one-row db sql" >&2
counted=0
app r1
"$cli" db sql "$query" >/dev/null </dev/null
replay_last_request r1
for round in $(seq 0 $((runs * 6))); do
  counted=$([ "$round" -gt 0 ] && echo 1 || echo 0)
  wall onerow.tool "$cli" db sql "$query"
  wall onerow.curl curl "${curl_args[@]}"
  wall help.tool "$cli" --help
  wall help.true /bin/true
done
# Once more each under GNU time, for their memory.
counted=1
timed onerow.memory.tool "$cli" db sql "$query"
timed onerow.memory.curl curl "${curl_args[@]}"
fi

# ---- memory migrate against a curl upload of the largest chunk --------------
# dump_uploads DIR: what the Mem0 stand-in received since the last dump.
dump_uploads() {
  rm -rf "$1" && mkdir -p "$1"
  curl -sS --fail -X POST --data-binary "$1" "$url/__bench/mem0/dump" >/dev/null
}
measures migrate && variants=(plain escaped) || variants=()
for v in "${variants[@]}"; do
  note_load "migrate $v:"
  echo "bench-process: memory migrate, $v text" >&2
  ws=$work/mem-$v
  printf '{"plugins":{"entries":{"openclaw-mem0-plugin":{"config":{"host":"%s","apiKey":"bench-key"}}}}}\n' "$mem0_url" \
    >"$ws/agent/openclaw.json"
  mkdir -p "$work/home-$v"
  export WORKSPACE_DIR=$ws HOME=$work/home-$v
  app benchapp
  for round in $(seq 0 "$runs"); do
    counted=$([ "$round" -gt 0 ] && echo 1 || echo 0)
    timed "mem.$v.tool" "$cli" memory migrate --force
    dump_uploads "$work/uploads"
    check=$(python3 "$here/check_uploads.py" "$ws/manifest.tsv" "$work/uploads") || {
      echo "bench-process: memory migrate $v: $check" >&2
      exit 1
    }
    [ "$counted" = 1 ] && printf 'check.%s\t%s\n' "$v" "$check" >>"$meta"
    if [ "$round" = 0 ]; then
      # The reference uploads the largest request body the tool sent.
      largest=$(ls -S "$work/uploads" | head -n 1)
      cp "$work/uploads/$largest" "$ws/largest.json"
      printf 'largest.%s\t%s\n' "$v" "$(stat -c %s "$ws/largest.json")" >>"$meta"
    fi
    timed "mem.$v.curl" curl -sS --fail -X POST "$mem0_url/v1/memories/" -H "Content-Type: application/json" \
      -H "Authorization: Token bench-key" -H "Accept:" -H "User-Agent:" -H "Expect:" --data-binary "@$ws/largest.json"
    dump_uploads "$work/uploads"
  done
done
note_load "at end:"

# The raw figures stay next to the build, for a second look.
results=build-bench/bench-process
mkdir -p "$results"
cp "$samples" "$meta" "$results/"
echo
python3 "$here/summarize.py" "$results/samples.tsv" "$results/meta.tsv" | tee "$results/summary.txt"
