#!/usr/bin/env python3
"""The Mem0 API of pindra-dev-service under a realistic memory set.

1. Search: 10,000 memories of about 300 bytes (two in three Chinese, the
   rest English), added through the API, then searched with Chinese, English
   and mixed queries over a kept-alive connection. Prints the median and the
   95th percentile of whole requests, beside a ping on the same connection.
2. Migrate (--migrate-mib N): `pindra-data-cli memory migrate --force` of N MiB
   of Markdown over 12 agents against the service, wall time per run; with
   --reference BINARY the same runs against another build of the service, side
   by side.

Run through bench/mem0_search.sh, which builds the binaries.
"""
import argparse
import base64
import hashlib
import hmac
import http.client
import json
import os
import random
import statistics
import subprocess
import tempfile
import time

APP = "bench_mem0"
ACCESS_KEY = "1_%s_dev" % APP
SECRET = "bench-secret"

CN_WORDS = ("用户 喜欢 周末 西湖 自行车 咖啡 拿铁 早上 项目 接口 会议 记录 产品 方案 迁移 数据库 杭州 上海 北京 "
            "旅行 机票 酒店 预算 报销 同事 经理 需求 测试 上线 回滚 日志 告警 监控 服务器 部署 密钥 权限 账号 "
            "家人 生日 礼物 餐厅 川菜 火锅 茶叶 龙井 健身 跑步 游泳 医院 体检 药物 过敏 宠物 猫咪 狗狗 音乐 电影 "
            "小说 学习 英语 考试 课程 老师 学校 孩子 周报 月报 季度 目标 客户 合同 发票 付款 快递 地址 电话").split()
EN_WORDS = ("user prefers dark mode editor coffee tea morning meeting notes project deadline release deploy "
            "rollback database migration schema index query latency budget travel flight hotel birthday gift "
            "restaurant allergy doctor running swimming music movie novel english exam course teacher school "
            "report quarter goal customer contract invoice payment address phone password vault key access "
            "server alert monitor log dashboard weekly review plan design feedback bug fix test").split()


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def token():
    now = int(time.time())
    claims = {"access_key": ACCESS_KEY, "tenant_id": 1, "app_id": APP, "iss": ACCESS_KEY,
              "iat": now, "nbf": now, "exp": now + 3600}
    head = b64url(json.dumps({"alg": "HS256", "typ": "JWT"}).encode()) + "." + b64url(json.dumps(claims).encode())
    return head + "." + b64url(hmac.new(SECRET.encode(), head.encode(), hashlib.sha256).digest())


def memory_text(rng):
    """About 300 bytes: Chinese (3 bytes a character) two times in three."""
    out = ""
    if rng.random() < 2 / 3:
        while len(out.encode()) < 280:
            out += "".join(rng.choice(CN_WORDS) for _ in range(rng.randint(3, 6))) + rng.choice("，。；")
    else:
        while len(out) < 280:
            out += " ".join(rng.choice(EN_WORDS) for _ in range(rng.randint(5, 9))) + ". "
    return out.strip()


class Service:
    def __init__(self, binary, root):
        os.makedirs(root, exist_ok=True)
        self.proc = subprocess.Popen(
            [binary, "--port", "0", "--engine", "sqlite", "--data-dir", os.path.join(root, "data"),
             "--access-secret", SECRET, "--quiet"], stdout=subprocess.PIPE, text=True)
        self.url = self.proc.stdout.readline().strip()
        self.host, self.port = self.url[len("http://"):].split("/")[0].split(":")
        creds = self.inner("memory/provision")
        self.key, self.mem0 = creds["apiKey"], creds["host"]

    def inner(self, endpoint):
        c = http.client.HTTPConnection(self.host, int(self.port))
        c.request("POST", "/v1/app/%s/stravik/%s" % (APP, endpoint), b"",
                  {"Authorization": "Bearer " + token(), "x-api-key": ACCESS_KEY})
        return json.loads(c.getresponse().read())["data"]

    def cpu_ms(self):
        """CPU time the service has used so far (user and system), in ms."""
        with open("/proc/%d/stat" % self.proc.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf("SC_CLK_TCK")

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def timed(conn, key, method, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    start = time.perf_counter()
    conn.request(method, "/mem0" + path, data, {"Authorization": "Token " + key, "Content-Type": "application/json"})
    r = conn.getresponse()
    payload = r.read()
    took = (time.perf_counter() - start) * 1000
    if r.status != 200:
        raise SystemExit("%s %s: %d %s" % (method, path, r.status, payload[:200]))
    return took, json.loads(payload)


def search_bench(binary, memories, searches, work):
    rng = random.Random(7)
    svc = Service(binary, os.path.join(work, "search"))
    try:
        conn = http.client.HTTPConnection(svc.host, int(svc.port))
        batch = 100
        for start in range(0, memories, batch):
            msgs = [{"role": "user", "content": memory_text(rng)} for _ in range(min(batch, memories - start))]
            timed(conn, svc.key, "POST", "/v3/memories/add/",
                  {"messages": msgs, "user_id": "u%d" % (start // batch % 5), "agent_id": "main"})
        queries = []
        for i in range(searches):
            kind = i % 3
            if kind == 0:
                q = rng.choice(CN_WORDS) + " " + rng.choice(CN_WORDS)
            elif kind == 1:
                q = rng.choice(EN_WORDS) + " " + rng.choice(EN_WORDS)
            else:
                q = rng.choice(EN_WORDS) + " " + rng.choice(CN_WORDS)
            queries.append(q)
        pings, times, hits = [], [], 0
        for q in queries:
            pings.append(timed(conn, svc.key, "GET", "/v1/ping/")[0])
        cpu = svc.cpu_ms()
        for q in queries:
            took, answer = timed(conn, svc.key, "POST", "/v3/memories/search/",
                                 {"query": q, "top_k": 10, "filters": {"agent_id": "main"}})
            times.append(took)
            hits += bool(answer["results"])
        cpu = (svc.cpu_ms() - cpu) / len(queries)
        # A filtered search: one user's memories only.
        filtered = [timed(conn, svc.key, "POST", "/v3/memories/search/",
                          {"query": q, "filters": {"user_id": "u1"}})[0] for q in queries[:100]]
    finally:
        svc.stop()

    def line(name, xs):
        xs = sorted(xs)
        print("%-34s median %7.2f ms   p95 %7.2f ms   max %7.2f ms" %
              (name, statistics.median(xs), xs[int(len(xs) * 0.95) - 1], xs[-1]))
    print("mem0 search over %d memories (%d queries, %d with results):" % (memories, len(queries), hits))
    line("  search, top_k 10", times)
    line("  search, one user's memories", filtered)
    line("  ping (same connection)", pings)
    print("  service CPU time per search: %.2f ms (load average %.1f)" % (cpu, os.getloadavg()[0]))


def write_workspace(ws, mib):
    """12 agents of Markdown, mixed Chinese and English, mib MiB in all."""
    rng = random.Random(11)
    per_agent = mib * 1024 * 1024 // 12
    for a in range(12):
        d = os.path.join(ws, "agent", "workspace" if a == 0 else "agents/a%02d" % a)
        os.makedirs(d, exist_ok=True)
        lines, size = [], 0
        while size < per_agent:
            line = "- " + memory_text(rng)
            lines.append(line)
            size += len(line.encode()) + 1
        with open(os.path.join(d, "MEMORY.md"), "w") as f:
            f.write("\n".join(lines) + "\n")


def wait_quiet(svc):
    """Waits until the service has used no CPU for two seconds (longer than
    the pause before its background indexing starts), then until what it
    wrote is on disk, so that the next run does not share the disk with
    this one's write-back; returns the CPU time it used meanwhile, in
    seconds."""
    start = last = svc.cpu_ms()
    while True:
        time.sleep(2)
        now = svc.cpu_ms()
        if now - last < 20:
            os.sync()
            return (now - start) / 1000
        last = now


def migrate_bench(binaries, cli, mib, runs, work):
    ws = os.path.join(work, "ws")
    write_workspace(ws, mib)
    services = {name: Service(binary, os.path.join(work, "migrate-" + name)) for name, binary in binaries}
    times = {name: [] for name in services}
    after = {name: [] for name in services}
    try:
        # Runs alternate between the builds, each from a quiet service, so
        # that both see the same load.
        for _ in range(runs):
            for name, svc in services.items():
                wait_quiet(svc)
                with open(os.path.join(ws, "agent", "openclaw.json"), "w") as f:
                    json.dump({"plugins": {"entries": {"openclaw-mem0-plugin": {"config": {
                        "host": svc.mem0, "apiKey": svc.key}}}}}, f)
                env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": os.path.join(work, "home"),
                       "WORKSPACE_DIR": ws, "FORCE_TOKEN_FILE_PATH": os.path.join(work, "no-token"),
                       "FORCE_AUTHN_ACCESS_KEY": ACCESS_KEY, "FORCE_AUTHN_ACCESS_SECRET": SECRET,
                       "FORCE_AUTHN_INNERAPI_DOMAIN": svc.url}
                start = time.perf_counter()
                r = subprocess.run([cli, "memory", "migrate", "--force"], env=env, capture_output=True, text=True)
                times[name].append(time.perf_counter() - start)
                if r.returncode != 0:
                    raise SystemExit("memory migrate failed against %s: %s" % (name, r.stderr[-400:]))
                after[name].append(wait_quiet(svc))
    finally:
        for svc in services.values():
            svc.stop()
    print("memory migrate of %d MiB against the service (median of %d runs, each from a quiet service):" %
          (mib, runs))
    for name in services:
        print("  %-32s %7.2f s   then %5.1f s of service CPU in the background   (runs: %s)" %
              (name, statistics.median(times[name]), statistics.median(after[name]),
               " ".join("%.2f" % t for t in times[name])))
    if "reference" in times:
        print("  %-32s %7.2f" % ("ratio this / reference",
                                 statistics.median(times["this"]) / statistics.median(times["reference"])))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--service", required=True)
    p.add_argument("--cli")
    p.add_argument("--memories", type=int, default=10000)
    p.add_argument("--searches", type=int, default=300)
    p.add_argument("--migrate-mib", type=int, default=0)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--reference", help="another build of pindra-dev-service, for the migrate runs")
    a = p.parse_args()
    with tempfile.TemporaryDirectory() as work:
        if a.memories:
            search_bench(a.service, a.memories, a.searches, work)
        if a.migrate_mib:
            binaries = [("this", a.service)] + ([("reference", a.reference)] if a.reference else [])
            migrate_bench(binaries, a.cli, a.migrate_mib, a.runs, work)


if __name__ == "__main__":
    main()
