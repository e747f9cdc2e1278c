#!/usr/bin/env python3
"""Load on pindra-dev-service: N parallel clients run `db sql` inserts and
selects for a while, then the rows are counted in the database.

Reports calls per second, failed calls and lost writes (a successful insert
whose row is not there afterwards). With --kill-postgres (the private
cluster), a second round kills the PostgreSQL server with SIGKILL mid-load:
calls may fail with "database unavailable" (k_sv_1600001) while it is down,
never otherwise and never with a wrong count, and succeed again once the
service has restarted it. Then the service is killed with SIGKILL and
started again on the same data directory and port: every committed row and
the Mem0 credentials must still be there.

Clients are pindra-data-cli processes (--mode cli, what an agent runs) or
threads posting to the inner API directly (--mode http, the service alone).
Run through bench/service_load.sh, which builds the binaries.
"""
import argparse
import base64
import collections
import hashlib
import hmac
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

# One app per run: an external server keeps the tables of earlier runs.
APP = "load_%d_%d" % (os.getpid(), int(time.time()))
ACCESS_KEY = "1_%s_dev" % APP


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def scratch(prefix):
    """A temporary folder with a fresh access secret in it (its file: secret)."""
    work = tempfile.mkdtemp(prefix=prefix)
    os.chmod(work, 0o711)  # the PostgreSQL server's account enters it when run as root
    with open(os.path.join(work, "secret"), "w") as f:
        os.fchmod(f.fileno(), 0o600)
        f.write(os.urandom(24).hex())
    return work, open(os.path.join(work, "secret")).read()


def token(secret):
    """A token as the tool signs it in access-key mode."""
    now = int(time.time())
    claims = {"access_key": ACCESS_KEY, "tenant_id": 1, "app_id": APP, "iss": ACCESS_KEY,
              "iat": now, "nbf": now, "exp": now + 3600}
    head = b64url(json.dumps({"alg": "HS256", "typ": "JWT"}).encode()) + "." + b64url(json.dumps(claims).encode())
    sig = hmac.new(secret.encode(), head.encode(), hashlib.sha256).digest()
    return head + "." + b64url(sig)


class Service:
    """One pindra-dev-service process on a data directory."""

    def __init__(self, binary, data_dir, args, port=0):
        self.binary, self.data_dir, self.args, self.port = binary, data_dir, args, port
        self.proc = None
        self.url = None

    def start(self):
        log = open(os.path.join(os.path.dirname(self.data_dir), "service.log"), "a")
        cmd = [self.binary, "--port", str(self.port), "--data-dir", self.data_dir,
               "--access-secret-file", os.path.join(os.path.dirname(self.data_dir), "secret")] + self.args
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=log, text=True)
        self.url = self.proc.stdout.readline().strip()
        if not self.url.startswith("http://"):
            raise SystemExit("service did not start; see %s" % log.name)
        self.port = int(self.url.split(":")[2].split("/")[0])

    def stop(self, sig=signal.SIGTERM):
        self.proc.send_signal(sig)
        self.proc.wait()


class Clients:
    """How one call is made: a tool process or a direct HTTP request."""

    def __init__(self, mode, cli, service, secret, home):
        self.mode, self.cli, self.service, self.secret = mode, cli, service, secret
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
                    "FORCE_TOKEN_FILE_PATH": os.path.join(home, "no-token-file"),
                    "FORCE_AUTHN_ACCESS_KEY": ACCESS_KEY, "FORCE_AUTHN_ACCESS_SECRET": secret,
                    "FORCE_AUTHN_INNERAPI_DOMAIN": service.url}

    def cli_run(self, *args):
        r = subprocess.run([self.cli] + list(args), env=self.env, capture_output=True, text=True)
        if r.returncode != 0:
            return False, (r.stderr.strip().splitlines() or ["exit %d" % r.returncode])[-1][:160]
        return True, r.stdout

    def http_post(self, endpoint, body):
        req = urllib.request.Request(
            "%s/v1/app/%s/stravik/%s" % (self.service.url, APP, endpoint), data=json.dumps(body).encode(),
            headers={"Authorization": "Bearer " + token(self.secret), "x-api-key": ACCESS_KEY,
                     "Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=60) as r:
                env = json.load(r)
            ok = env.get("status_code") == "0"
            return ok, env if ok else "%s %s" % (env.get("status_code"), env.get("error_msg"))
        except (urllib.error.URLError, OSError, ValueError) as e:
            return False, str(e)[:160]

    def sql(self, text):
        """(ok, why it failed)"""
        if self.mode == "cli":
            return self.cli_run("db", "sql", text)
        return self.http_post("sql", {"sql": text})

    def count(self, client):
        """(ok, the client's row count or why it failed)"""
        text = "SELECT count(*) AS n FROM load_rows WHERE client = %d" % client
        if self.mode == "cli":
            ok, out = self.cli_run("db", "sql", "--json", text)
            return (True, json.loads(out)[0]["n"]) if ok else (False, out)
        ok, env = self.http_post("sql", {"sql": text})
        return (True, json.loads(env["data"]["results"][0]["data"])[0]["n"]) if ok else (False, env)

    def rows(self, text):
        ok, out = self.cli_run("db", "sql", "--json", text)
        return json.loads(out) if ok else None

    def credentials(self):
        ok, out = self.cli_run("mem0-setup", "get-credentials")
        return json.loads(out) if ok else None


UNAVAILABLE = "k_sv_1600001"


def load(clients, n, seconds, first=0, during=None):
    """Each client inserts numbered rows and counts its own; a count outside
    [committed, attempted] is a wrong answer. during(t0) runs beside the load.
    Returns the committed rows and every call as (start, end, ok, why)."""
    committed, calls, wrong = set(), [], [0]
    lock = threading.Lock()
    deadline = time.monotonic() + seconds

    def worker(c):
        i, done = first, 0
        while time.monotonic() < deadline:
            t0 = time.monotonic()
            ok_insert, why_insert = clients.sql("INSERT INTO load_rows (client, n) VALUES (%d, %d)" % (c, i))
            t1 = time.monotonic()
            ok_count, got = clients.count(c)
            t2 = time.monotonic()
            with lock:
                calls.append((t0, t1, ok_insert, "" if ok_insert else why_insert))
                calls.append((t1, t2, ok_count, "" if ok_count else got))
                if ok_insert:
                    committed.add((c, i))
                    done += 1
                # Rows of earlier rounds count too; a failed insert may still have committed.
                if ok_count and not (done <= got - first_rows[c] <= i - first + 1):
                    wrong[0] += 1
            i += 1

    first_rows = collections.Counter()
    if first:
        for row in stored_rows(clients) or ():
            first_rows[row[0]] += 1
    start = time.monotonic()
    threads = [threading.Thread(target=worker, args=(c,)) for c in range(n)]
    if during:
        threads.append(threading.Thread(target=during, args=(start,)))
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return committed, calls, wrong[0], time.monotonic() - start


def failures_of(calls):
    return collections.Counter(why for _, _, ok, why in calls if not ok)


def stored_rows(clients):
    rows = clients.rows("SELECT client, n FROM load_rows")
    return None if rows is None else {(r["client"], r["n"]) for r in rows}


def mem0_upload(creds):
    req = urllib.request.Request(
        creds["host"].rstrip("/") + "/v1/memories/",
        data=json.dumps({"messages": [{"role": "user", "content": "still here"}], "agent_id": "main"}).encode(),
        headers={"Authorization": "Token " + creds["api_key"], "Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=30) as r:
            return r.status
    except urllib.error.HTTPError as e:
        return e.code
    except OSError:
        return -1


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--service", required=True)
    p.add_argument("--cli", required=True)
    p.add_argument("--engine", default="default", help="label of the run")
    p.add_argument("--service-arg", action="append", default=[], help="passed to the service (repeatable)")
    p.add_argument("--clients", type=int, default=8)
    p.add_argument("--seconds", type=float, default=20)
    p.add_argument("--mode", choices=["cli", "http"], default="cli")
    p.add_argument("--kill-postgres", action="store_true", help="a second round kills the private PostgreSQL server")
    a = p.parse_args()

    work, secret = scratch("pindra-load.")
    svc = Service(a.service, os.path.join(work, "data"), a.service_arg)
    try:
        t0 = time.monotonic()
        svc.start()
        startup = time.monotonic() - t0
        clients = Clients(a.mode, a.cli, svc, secret, work)
        if not (clients.cli_run("db", "init")[0] and
                clients.cli_run("db", "sql", "CREATE TABLE load_rows (client INTEGER, n INTEGER)")[0]):
            raise SystemExit("cannot prepare the table; see %s/service.log" % work)
        committed, calls, wrong, elapsed = load(clients, a.clients, a.seconds)
        failures = failures_of(calls)
        failed = sum(failures.values())
        found = stored_rows(clients)
        lost = len(committed - found) if found is not None else len(committed)
        extra = len(found - committed) if found is not None else 0
        creds = clients.credentials()
        print("engine=%s mode=%s clients=%d seconds=%.1f" % (a.engine, a.mode, a.clients, elapsed))
        print("  start-up %.1f s, calls %d, calls/s %.1f, failed calls %d, wrong answers %d, lost writes %d, "
              "rows from failed calls %d" % (startup, len(calls), len(calls) / elapsed, failed, wrong, lost, extra))
        for why, count in failures.most_common(3):
            print("    %d x %s" % (count, why))
        good = failed == 0 and wrong == 0 and lost == 0

        if a.kill_postgres:
            killed = {}

            def kill_server(t0):
                time.sleep(a.seconds / 3)
                with open(os.path.join(svc.data_dir, "postgres", "postmaster.pid")) as f:
                    pid = int(f.readline())
                killed["at"] = time.monotonic()
                os.kill(pid, signal.SIGKILL)
                root = "/".join(svc.url.split("/")[:3])
                while "back" not in killed and time.monotonic() < killed["at"] + 120:
                    try:
                        with urllib.request.urlopen(root + "/__admin/health", timeout=5):
                            killed["back"] = time.monotonic()
                    except (urllib.error.URLError, OSError):
                        time.sleep(0.05)

            round2, calls2, wrong2, elapsed2 = load(clients, a.clients, a.seconds, first=10 ** 6, during=kill_server)
            committed |= round2
            found = stored_rows(clients)
            lost2 = len(committed - found) if found is not None else len(committed)
            failed = [c for c in calls2 if not c[2]]
            unavailable = [c for c in failed if UNAVAILABLE in str(c[3])]
            other = failures_of(c for c in failed if UNAVAILABLE not in str(c[3]))
            down_until = max((c[1] for c in failed), default=killed.get("at", 0))
            resumed = [c for c in calls2 if c[0] > down_until]
            print("  SIGKILL of the PostgreSQL server after %.1f s of %.1f: failed with database unavailable %d, "
                  "failed otherwise %d, wrong answers %d, lost writes %d, health 200 again after %.1f s, last failed "
                  "call ended after %.1f s, calls after it %d (%d failed)"
                  % (a.seconds / 3, elapsed2, len(unavailable), sum(other.values()), wrong2, lost2,
                     killed.get("back", float("nan")) - killed.get("at", 0), down_until - killed.get("at", down_until),
                     len(resumed), sum(1 for c in resumed if not c[2])))
            for why, count in other.most_common(3):
                print("    %d x %s" % (count, why))
            with open(os.path.join(work, "service.log")) as log:
                for line in log:
                    if "the PostgreSQL server" in line:
                        print("    " + line.rstrip())
            good = (good and not other and wrong2 == 0 and lost2 == 0 and "back" in killed and resumed
                    and all(c[2] for c in resumed))

        # A crash: SIGKILL, then the same data directory and port again.
        svc.stop(signal.SIGKILL)
        t0 = time.monotonic()
        svc.start()
        restart = time.monotonic() - t0
        after = stored_rows(clients)
        creds_after = clients.credentials()
        upload = mem0_upload(creds) if creds else -1
        svc.stop()

        kept = after is not None and found is not None and found <= after
        print("  after SIGKILL and restart (%.1f s): committed rows kept %s (%s of %d), Mem0 key kept %s, "
              "host kept %s, upload with the old key -> %s"
              % (restart, "yes" if kept else "NO", len(after) if after is not None else "none", len(committed),
                 "yes" if creds and creds_after and creds["api_key"] == creds_after["api_key"] else "NO",
                 "yes" if creds and creds_after and creds["host"] == creds_after["host"] else "NO", upload))
        good = good and kept and creds == creds_after and upload == 200
        return 0 if good else 1
    finally:
        if svc.proc and svc.proc.poll() is None:
            svc.stop()
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    sys.exit(main())
