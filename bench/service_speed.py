#!/usr/bin/env python3
"""Speed of an SQL answer end to end on the default engine: whole
pindra-data-cli processes against psql on the same private cluster.

A table of 100k rows x 8 columns is made through the tool; then, alternating
in one run, `pindra-data-cli db sql` and `psql -c` each run the whole-table
query and a one-row query, output to /dev/null. Prints the median time of
each and the ratio tool/psql; targets: whole table <= 0.5 (twice psql's
speed), one row <= 0.5. Exit status 1 when a ratio misses its target.
Run through bench/service_speed.sh, which builds the binaries.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from service_load import ACCESS_KEY, Service

TABLE = ("CREATE TABLE t AS SELECT g AS id, md5(g::text) AS name, g*1.5 AS score, (g%2=0) AS flag, "
         "now() AS created, 'note '||g AS note, g%100 AS grp, NULL::text AS empty "
         "FROM generate_series(1,100000) g")
QUERIES = [("whole table", "SELECT * FROM t"), ("one row", "SELECT * FROM t WHERE id = 42")]
TARGET = 0.5


def timed(cmd, env):
    start = time.perf_counter()
    done = subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    took = time.perf_counter() - start
    if done.returncode != 0:
        raise SystemExit("%s failed (%d): %s" % (cmd[0], done.returncode, done.stderr.strip()))
    return took


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--service", required=True)
    ap.add_argument("--cli", required=True)
    ap.add_argument("--psql", default=shutil.which("psql") or "psql")
    ap.add_argument("--rounds", type=int, default=7)
    a = ap.parse_args()

    work = tempfile.mkdtemp(prefix="pindra-speed-")
    # The server's account must be able to enter the data directory.
    os.chmod(work, 0o711)
    with open(os.path.join(work, "secret"), "w") as f:
        f.write("speed-secret\n")
    data = os.path.join(work, "data")
    svc = Service(a.service, data, ["--quiet"])
    svc.start()
    try:
        home = os.path.join(work, "home")
        os.mkdir(home)
        tool_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
                    "FORCE_TOKEN_FILE_PATH": os.path.join(home, "no-token-file"),
                    "FORCE_AUTHN_ACCESS_KEY": ACCESS_KEY, "FORCE_AUTHN_ACCESS_SECRET": "speed-secret",
                    "FORCE_AUTHN_INNERAPI_DOMAIN": svc.url}
        timed([a.cli, "db", "init"], tool_env)
        timed([a.cli, "db", "sql", TABLE], tool_env)
        # psql as the cluster's administrator, through its socket, in the app's schema.
        psql_env = dict(os.environ, PGHOST=os.path.join(data, "run"), PGPORT="5432", PGDATABASE="postgres",
                        PGUSER="pindra_admin")
        schema = subprocess.run([a.psql, "-XAtc", "SELECT nspname FROM pg_namespace WHERE nspname LIKE 'app\\_%'"],
                                env=psql_env, capture_output=True, text=True, check=True).stdout.split()
        if len(schema) != 1:
            raise SystemExit("expected one app schema, found %r" % schema)
        psql_env["PGOPTIONS"] = "-c search_path=" + schema[0]

        times = {(name, who): [] for name, _ in QUERIES for who in ("tool", "psql")}
        for _ in range(a.rounds):
            for name, sql in QUERIES:
                times[(name, "tool")].append(timed([a.cli, "db", "sql", sql], tool_env))
                times[(name, "psql")].append(timed([a.psql, "-X", "-c", sql], psql_env))
        missed = False
        print("SQL answer end to end, default engine, 100000 rows x 8 columns, median of %d alternating runs"
              % a.rounds)
        for name, sql in QUERIES:
            tool = statistics.median(times[(name, "tool")])
            psql = statistics.median(times[(name, "psql")])
            ratio = tool / psql
            missed |= ratio > TARGET
            print("  %-12s %-32s tool %7.3f s  psql %7.3f s  tool/psql %.2f (target <= %.2f)%s"
                  % (name, sql, tool, psql, ratio, TARGET, "" if ratio <= TARGET else "  MISSED"))
        return 1 if missed else 0
    finally:
        svc.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
