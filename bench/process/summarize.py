#!/usr/bin/env python3
"""Prints the summary of a whole-process benchmark run (scripts/bench-process.sh).

    summarize.py SAMPLES META

SAMPLES: one line per counted run, tab-separated: key, wall in microseconds,
then GNU time's peak RSS (KiB), user and system CPU seconds and minor page
faults ("-" when the run was timed without GNU time).
META: "name<TAB>value" lines: sizes, loads, check results.
Reports; never fails on a missed target.
"""
import statistics
import sys

MIB = 1024 * 1024
SQL_MODES = [("text", "text"), ("json", "--json"), ("multi", "multi --json")]


def load(samples_path, meta_path):
    runs = {}
    with open(samples_path) as f:
        for line in f:
            key, wall, rss, user, sys_, minflt = line.rstrip("\n").split("\t")
            r = runs.setdefault(key, {"wall": [], "rss": [], "cpu": [], "minflt": []})
            r["wall"].append(int(wall) / 1e6)
            if rss != "-":
                r["rss"].append(int(rss) * 1024)
                r["cpu"].append(float(user) + float(sys_))
                r["minflt"].append(int(minflt))
    meta = {}
    with open(meta_path) as f:
        for line in f:
            name, _, value = line.rstrip("\n").partition("\t")
            meta.setdefault(name, []).append(value)
    return runs, meta


class Report:
    def __init__(self, runs, meta):
        self.runs, self.meta = runs, meta
        self.targets = []

    def one(self, name):
        return self.meta[name][-1]

    def has(self, key):
        return key in self.runs

    def wall(self, key):
        return statistics.median(self.runs[key]["wall"])

    def span(self, key, scale=1.0, fmt="{:.3f}"):
        w = self.runs[key]["wall"]
        return f"{fmt.format(statistics.median(w) * scale)} [{fmt.format(min(w) * scale)}-{fmt.format(max(w) * scale)}]"

    def peak(self, key):
        return max(self.runs[key]["rss"])

    def median_of(self, key, what):
        return statistics.median(self.runs[key][what])

    def target(self, name, value, goal, met):
        self.targets.append((name, value, goal, "met" if met else "NOT MET"))

    def sql(self):
        sizes = [s for s in ("10k", "100k", "1m") if self.has(f"sql.{s}.text")]
        if not sizes:
            return
        print("db sql, one SELECT of 8 mixed columns (wall s: median [min-max]; curl fetches the same answer with the")
        print("same request; jq . reads the rows text alone; mode/curl: tool wall / curl wall; jq/mode: jq . wall / tool")
        print("wall, and in brackets the same for CPU time, which a busy machine bends less)")
        head = f"{'rows':>5} {'body MiB':>8}  " + "  ".join(f"{label:>20}" for _, label in SQL_MODES)
        print(head + f"  {'curl':>20}  {'jq .':>20}  " + " ".join(f"{m + '/curl':>10}" for m, _ in SQL_MODES)
              + " " + " ".join(f"{'jq/' + m:>16}" for m, _ in SQL_MODES))
        for s in sizes:
            body = int(self.one(f"body.r{s}"))
            cells = "  ".join(f"{self.span(f'sql.{s}.{m}'):>20}" for m, _ in SQL_MODES)
            curl = self.wall(f"sql.{s}.curl")
            jq, jq_cpu = self.wall(f"sql.{s}.jq"), self.median_of(f"sql.{s}.jq", "cpu")
            vs_curl = " ".join(f"{self.wall(f'sql.{s}.{m}') / curl:>9.2f}x" for m, _ in SQL_MODES)
            ratios = " ".join(f"{jq / self.wall(f'sql.{s}.{m}'):>7.2f}x [{jq_cpu / self.median_of(f'sql.{s}.{m}', 'cpu'):.2f}x]"
                              for m, _ in SQL_MODES)
            print(f"{s:>5} {body / MIB:>8.1f}  {cells}  {self.span(f'sql.{s}.curl'):>20}  {self.span(f'sql.{s}.jq'):>20}  "
                  f"{vs_curl} {ratios}")
        print()
        print("db sql, per run (medians; peak RSS is the largest of the counted runs)")
        print(f"{'rows':>5} {'mode':>13} {'peak RSS MiB':>12} {'RSS/body':>8} {'CPU s':>6} "
              f"{'minor faults':>12} {'faults x 4 KiB/body':>19} {'us/row':>7}")
        for s in sizes:
            body = int(self.one(f"body.r{s}"))
            rows = int(self.one(f"rows.r{s}"))
            for m, label in SQL_MODES + [("curl", "curl"), ("jq", "jq .")]:
                key = f"sql.{s}.{m}"
                size = body if m != "jq" else int(self.one(f"body.rows-{s}"))
                faults = self.median_of(key, "minflt")
                print(f"{s:>5} {label:>13} {self.peak(key) / MIB:>12.1f} {self.peak(key) / size:>7.2f}x "
                      f"{self.median_of(key, 'cpu'):>6.2f} {faults:>12.0f} {faults * 4096 / size:>18.2f}x "
                      f"{self.wall(key) / rows * 1e6:>7.2f}")
        print()
        for s, goals in (("100k", {"text": 4, "json": 4, "multi": 5}), ("1m", {"text": 5, "json": 5, "multi": 5})):
            if s not in sizes:
                continue
            curl = self.wall(f"sql.{s}.curl")
            for m, label in SQL_MODES:
                r = self.wall(f"sql.{s}.{m}") / curl
                self.target(f"db sql {s} {label}: tool wall / curl wall", f"{r:.3f}x", f"<= {goals[m]}x", r <= goals[m])
        if "100k" in sizes:
            jq = self.wall("sql.100k.jq")
            for m, label in SQL_MODES:
                r = jq / self.wall(f"sql.100k.{m}")
                self.target(f"db sql 100k {label}: jq . wall / tool wall", f"{r:.3f}x", ">= 10x (aim)", r >= 10)
        for s, goal in (("100k", 2.0), ("1m", 1.2)):
            if s not in sizes:
                continue
            for m, label in SQL_MODES:
                r = self.peak(f"sql.{s}.{m}") / int(self.one(f"body.r{s}"))
                self.target(f"db sql {s} {label}: peak RSS / body", f"{r:.3f}x", f"<= {goal}x", r <= goal)
        if "1m" in sizes and "100k" in sizes:
            for m, label in SQL_MODES:
                per = [self.wall(f"sql.{s}.{m}") / int(self.one(f"rows.r{s}")) for s in ("100k", "1m")]
                r = per[1] / per[0]
                self.target(f"db sql {label}: time per row 1m / 100k", f"{r:.3f}x", "<= 1.10x (flat)", r <= 1.10)

    def one_row(self):
        if not self.has("onerow.tool"):
            return
        n = len(self.runs["onerow.tool"]["wall"])
        print(f"one-row db sql against the loopback server, {n} runs each, timed without GNU time (ms: median [min-max])")
        print(f"  tool {self.span('onerow.tool', 1e3, '{:.1f}')}   curl, same request {self.span('onerow.curl', 1e3, '{:.1f}')}")
        print("  peak RSS (one run under GNU time): " + ", ".join(
            f"{who} {self.peak(f'onerow.memory.{who}') / MIB:.1f} MiB ({self.median_of(f'onerow.memory.{who}', 'minflt'):.0f} minor faults)"
            for who in ("tool", "curl")))
        r = self.wall("onerow.tool") / self.wall("onerow.curl")
        self.target("db sql one row: tool wall / curl wall", f"{r:.3f}x", "<= 1.2x", r <= 1.2)
        if self.has("help.tool"):
            print(f"--help, same rounds (ms): tool {self.span('help.tool', 1e3, '{:.1f}')}   "
                  f"/bin/true {self.span('help.true', 1e3, '{:.1f}')}")
            r = self.wall("help.tool") / self.wall("help.true")
            self.target("--help: tool wall / /bin/true wall", f"{r:.3f}x", "<= 2x", r <= 2)
        print()

    def migrate(self):
        variants = [v for v in ("plain", "escaped") if self.has(f"mem.{v}.tool")]
        if not variants:
            return
        print("memory migrate --force: 20 agents, 60 MiB of Markdown, Mem0 stand-in holding each answer "
              f"{self.one('mem0.delay_ms')} ms (wall s: median [min-max])")
        print(f"{'text':>8} {'escapes':>7} {'tool':>20} {'curl, largest chunk':>20} {'tool/curl':>9} "
              f"{'peak RSS MiB':>12} {'RSS/text':>8} {'CPU s':>6} {'largest body MiB':>16}  exactly once")
        for v in variants:
            text = int(self.one(f"text.{v}"))
            tool, curl = f"mem.{v}.tool", f"mem.{v}.curl"
            r = self.wall(tool) / self.wall(curl)
            rss = self.peak(tool) / text
            checks = self.meta.get(f"check.{v}", [])
            passed = sum(c.startswith("PASS") for c in checks)
            check = f"{passed}/{len(checks)} PASS"
            print(f"{v:>8} {float(self.one(f'escapes.{v}')):>6.0%} {self.span(tool):>20} {self.span(curl):>20} "
                  f"{r:>8.2f}x {self.peak(tool) / MIB:>12.1f} {rss:>7.2f}x {self.median_of(tool, 'cpu'):>6.2f} "
                  f"{int(self.one(f'largest.{v}')) / MIB:>16.2f}  {check}")
            self.target(f"memory migrate {v}: tool wall / curl wall", f"{r:.3f}x", "<= 1.3x", r <= 1.3)
            self.target(f"memory migrate {v}: peak RSS / text", f"{rss:.3f}x", "<= 1.5x", rss <= 1.5)
            self.target(f"memory migrate {v}: every byte exactly once", check, "all PASS",
                        bool(checks) and passed == len(checks))
        print()

    def summary(self):
        print("Targets")
        width = max(len(t[0]) for t in self.targets)
        for name, value, goal, met in self.targets:
            print(f"  {name:<{width}}  {value:>12}  {goal:>16}  {met}")


def main():
    runs, meta = load(sys.argv[1], sys.argv[2])
    rep = Report(runs, meta)
    print(f"tool: {rep.one('tool')}")
    print(f"{rep.one('runs')} counted runs per measurement after one warm-up, measurements alternating in each round; "
          f"stdout of every run goes to {rep.one('stdout')}; peak RSS from GNU time")
    cores = int(rep.one("cores"))
    busiest = 0.0
    for load_line in meta.get("load", []):
        print(f"load {load_line}")
        busiest = max(busiest, float(load_line.split("load average:")[1].split(",")[0]))
    if busiest > cores:
        print(f"NOTE: the load rose to {busiest:.1f} on {cores} cores: other work shared the processors, so the "
              "wall times are inflated and the ratios against the references are skewed.")
    print()
    rep.sql()
    rep.one_row()
    rep.migrate()
    rep.summary()


if __name__ == "__main__":
    main()
