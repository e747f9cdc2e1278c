#!/usr/bin/env python3
"""Latency of pindra-dev-service while clients stall: GET /__admin/health and
a one-row `pindra-data-cli db sql`, first with no other client, then with
N connections stalled in the middle of a request body and N/4 in the middle
of a request head (none of them sends another byte).

Prints median and slowest of each, side by side, their ratio, and whether
the median under stalled clients stays within the target (100 ms; the time
alone shows what the machine allows). Exit status 1 when it
does not, or when a stalled client was let go before the end of the
measurement (its time-out is longer than the run).
Run through bench/service_load.sh, which builds the binaries.
"""
import argparse
import os
import socket
import statistics
import subprocess
import sys
import time
import urllib.request

from service_load import ACCESS_KEY, APP, Clients, Service, scratch, token

TARGET_MS = 100.0


def health_ms(url_root):
    t0 = time.perf_counter()
    with urllib.request.urlopen(url_root + "/__admin/health", timeout=60) as r:
        r.read()
        ok = r.status == 200
    return (time.perf_counter() - t0) * 1000, ok


def one_row_ms(clients):
    t0 = time.perf_counter()
    ok, out = clients.cli_run("db", "sql", "--json", "SELECT name FROM t WHERE id = 42")
    took = (time.perf_counter() - t0) * 1000
    return took, ok and '"answer"' in out


def measure(root, clients, rounds):
    health, row, failed = [], [], 0
    for _ in range(rounds):
        ms, ok = health_ms(root)
        health.append(ms)
        failed += not ok
        ms, ok = one_row_ms(clients)
        row.append(ms)
        failed += not ok
    return health, row, failed


def stall(port, secret, mid_body, mid_head):
    """Connections that send part of a request and then nothing."""
    head = ("POST /v1/app/%s/stravik/sql HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer %s\r\n"
            "x-api-key: %s\r\n" % (APP, token(secret), ACCESS_KEY))
    conns = []
    for i in range(mid_body + mid_head):
        s = socket.create_connection(("127.0.0.1", port))
        if i < mid_body:
            s.sendall((head + "Content-Length: 100\r\n\r\n{\"sql\": \"SEL").encode())
        else:
            s.sendall((head + "X-Partial: ").encode())
        conns.append(s)
    return conns


def let_go(conns):
    """How many stalled connections heard from the service (an answer or the close)."""
    n = 0
    for s in conns:
        s.setblocking(False)
        try:
            s.recv(1, socket.MSG_PEEK)
            n += 1
        except BlockingIOError:
            pass
        except OSError:
            n += 1
    return n


def summary(values):
    return "median %.1f ms, slowest %.1f ms" % (statistics.median(values), max(values))


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--service", required=True)
    p.add_argument("--cli", required=True)
    p.add_argument("--engine", default="default", help="label of the run")
    p.add_argument("--service-arg", action="append", default=[], help="passed to the service (repeatable)")
    p.add_argument("--stalled", type=int, default=64, help="connections stalled mid-body (a quarter more mid-head)")
    p.add_argument("--rounds", type=int, default=20)
    a = p.parse_args()

    work, secret = scratch("pindra-stall.")
    # The stalled clients must outlast the measurement.
    svc = Service(a.service, os.path.join(work, "data"),
                  a.service_arg + ["--header-timeout", "120", "--body-timeout", "120"])
    conns = []
    try:
        svc.start()
        root = "http://127.0.0.1:%d" % svc.port
        clients = Clients("cli", a.cli, svc, secret, work)
        for sql in ("CREATE TABLE t (id INTEGER, name TEXT)", "INSERT INTO t VALUES (42, 'answer')"):
            if not (clients.cli_run("db", "init")[0] and clients.cli_run("db", "sql", sql)[0]):
                raise SystemExit("cannot prepare the table; see %s/service.log" % work)
        quiet = measure(root, clients, a.rounds)
        mid_head = a.stalled // 4
        conns = stall(svc.port, secret, a.stalled, mid_head)
        time.sleep(0.5)  # every stalled request has reached the service
        busy = measure(root, clients, a.rounds)
        early = let_go(conns)

        print("stall engine=%s: %d clients stalled mid-body, %d mid-head, %d rounds"
              % (a.engine, a.stalled, mid_head, a.rounds))
        good = early == 0 and quiet[2] == 0 and busy[2] == 0
        for name, i in (("health", 0), ("one-row db sql", 1)):
            met = statistics.median(busy[i]) <= TARGET_MS
            good = good and met
            print("  %-15s stalled: %s | alone: %s | median stalled/alone %.2fx | target %.0f ms %s"
                  % (name, summary(busy[i]), summary(quiet[i]),
                     statistics.median(busy[i]) / statistics.median(quiet[i]), TARGET_MS,
                     "met" if met else "NOT met"))
        print("  failed calls %d, stalled clients let go during the run %d" % (quiet[2] + busy[2], early))
        return 0 if good else 1
    finally:
        for s in conns:
            s.close()
        if svc.proc and svc.proc.poll() is None:
            svc.stop()
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    sys.exit(main())
