// Drives the local Mem0 API of pindra-dev-service through the published Mem0
// clients (MemoryClient of mem0ai, every version pinned in package.json) and
// checks their answers. Exits non-zero at the first failed check.
//
//   node check.js SERVICE_BINARY     starts the service on a free port with a data directory of its own
//   node check.js http://HOST:PORT   a running service; PINDRA_ACCESS_SECRET holds its access secret
"use strict";

// The clients report usage to a hosted collector unless told not to, and
// keep a file in ~/.mem0: neither belongs in a test.
process.env.MEM0_TELEMETRY = "false";
const fs = require("fs");
const os = require("os");
const path = require("path");
const crypto = require("crypto");
const assert = require("assert/strict");
const { spawn } = require("child_process");

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "mem0-clients-"));
process.env.MEM0_DIR = path.join(scratch, "mem0");

const clients = {};
for (const name of Object.keys(require("./package.json").dependencies)) {
  try {
    clients[name] = require(name);
  } catch (e) {
    console.error(`mem0 clients: ${name} is not installed (run scripts/install-deps.sh): ${e.message}`);
    process.exit(2);
  }
}

function b64url(data) {
  return Buffer.from(data).toString("base64url");
}

// A platform token for app, signed as the tool signs them.
function token(secret, app) {
  const now = Math.floor(Date.now() / 1000);
  const accessKey = `1_${app}_dev`;
  const head = b64url(JSON.stringify({ alg: "HS256", typ: "JWT" }));
  const claims = b64url(JSON.stringify({ access_key: accessKey, tenant_id: 1, app_id: app, iss: accessKey,
                                         iat: now, nbf: now, exp: now + 1800, jti: crypto.randomUUID() }));
  const sig = crypto.createHmac("sha256", secret).update(`${head}.${claims}`).digest("base64url");
  return { bearer: `${head}.${claims}.${sig}`, accessKey };
}

async function startService(binary) {
  const secret = crypto.randomBytes(16).toString("hex");
  const child = spawn(binary, ["--port", "0", "--engine", "sqlite", "--data-dir", path.join(scratch, "data"),
                               "--access-secret", secret, "--quiet", "--exit-on-stdin-eof"],
                      { stdio: ["pipe", "pipe", "inherit"] });
  const firstLine = await new Promise((resolve, reject) => {
    let text = "";
    child.stdout.on("data", (d) => {
      text += d;
      if (text.includes("\n")) resolve(text.split("\n")[0]);
    });
    child.on("exit", (code) => reject(new Error(`the service exited with ${code} before listening`)));
  });
  const root = new URL(firstLine).origin;
  return { root, secret, stop: () => child.kill("SIGTERM") };
}

// Provisions (or rotates) the app's Mem0 key through the inner API.
async function innerCall(service, app, endpoint) {
  const t = token(service.secret, app);
  const r = await fetch(`${service.root}/v1/app/${app}/stravik/memory/${endpoint}?dbBranch=main`, {
    method: "POST",
    headers: { Authorization: `Bearer ${t.bearer}`, "x-api-key": t.accessKey },
  });
  const body = await r.json();
  assert.equal(body.status_code, "0", JSON.stringify(body));
  return body.data;
}

// Expects fn to fail with the client's error for an HTTP status.
async function rejects(fn, status, pattern) {
  await assert.rejects(fn, (e) => {
    assert.equal(e.errorCode, `HTTP_${status}`, `${e.name}: ${e.message}`);
    if (pattern) assert.match(e.message, pattern);
    return true;
  });
}

async function drive(service, name, mod) {
  const { MemoryClient } = mod;
  const app = `clients_${name.replace(/\W/g, "_")}`;
  const creds = await innerCall(service, app, "provision");
  const client = new MemoryClient({ apiKey: creds.apiKey, host: creds.host });
  const step = (what) => console.log(`${name}: ${what}`);

  step("ping");
  await client.ping();
  assert.equal(client.projectId, creds.projectID);

  step("add");
  const added = await client.add(
    [{ role: "user", content: "I drink a flat white every morning" },
     { role: "assistant", content: "Noted: a flat white in the morning" },
     { role: "system", content: "not a memory" }],
    { user_id: "alice", agent_id: "main", metadata: { topic: "drinks" } });
  assert.equal(added.status, "SUCCEEDED");
  assert.deepEqual(added.results.map((r) => [r.memory, r.event]),
                   [["I drink a flat white every morning", "ADD"], ["Noted: a flat white in the morning", "ADD"]]);
  const [coffee] = added.results;
  assert.match(coffee.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  const chinese = await client.add([{ role: "user", content: "周末喜欢去西湖边骑自行车" }],
                                   { user_id: "alice", agent_id: "main", infer: false });
  await client.add("Bob prefers green tea", { user_id: "bob" });

  step("getAll");
  const page = await client.getAll({ filters: { user_id: "alice" }, page: 1, pageSize: 2 });
  assert.equal(page.count, 3);
  assert.equal(page.results.length, 2);
  assert.match(page.next, /page=2&page_size=2$/);
  assert.equal(page.previous, null);
  assert.equal(page.results[0].memory, "周末喜欢去西湖边骑自行车", "newest first");
  assert.match(page.results[0].createdAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  const bobs = await client.getAll({ filters: { OR: [{ user_id: "bob" }, { agent_id: "nobody" }] } });
  assert.deepEqual(bobs.results.map((m) => m.memory), ["Bob prefers green tea"]);

  step("search");
  const cn = await client.search("西湖 自行车", { filters: { user_id: "alice" } });
  assert.equal(cn.results[0].id, chinese.results[0].id);
  const en = await client.search("drink a flat white every morning", { filters: { user_id: "alice" }, top_k: 1 });
  assert.equal(en.results.length, 1);
  assert.equal(en.results[0].id, coffee.id);
  assert.ok(en.results[0].score > 0 && en.results[0].score <= 1, String(en.results[0].score));
  const strict = await client.search("flat white morning", { filters: { user_id: "alice" }, threshold: 0.99 });
  assert.equal(strict.results.length, 0);
  await rejects(() => client.search("tea", { filters: { colour: "green" } }), 400, /colour/);

  step("get, update, history");
  const one = await client.get(coffee.id);
  assert.equal(one.memory, coffee.memory);
  assert.deepEqual(one.metadata, { topic: "drinks" });
  const changed = await client.update(coffee.id, { text: "I drink an espresso every morning", metadata: { topic: "coffee" } });
  assert.equal(changed.memory, "I drink an espresso every morning");
  assert.deepEqual((await client.get(coffee.id)).metadata, { topic: "coffee" });
  assert.equal((await client.search("espresso", { filters: { user_id: "alice" } })).results[0].id, coffee.id);

  step("delete");
  await client.delete(coffee.id);
  await rejects(() => client.get(coffee.id), 404);
  const history = await client.history(coffee.id);
  assert.deepEqual(history.map((h) => h.event), ["ADD", "UPDATE", "DELETE"]);
  assert.equal(history[1].oldMemory, "I drink a flat white every morning");
  assert.equal(history[1].newMemory, "I drink an espresso every morning");

  step("users, deleteUsers, deleteAll");
  const users = await client.users();
  assert.deepEqual(users.results.map((e) => `${e.type}:${e.name}:${e.totalMemories}`),
                   ["agent:main:2", "user:alice:2", "user:bob:1"]);
  await client.deleteUsers({ userId: "bob" });
  assert.equal((await client.getAll({ filters: { user_id: "bob" } })).count, 0);
  await client.deleteAll({ userId: "alice" });
  assert.equal((await client.getAll({ filters: { user_id: "*" } })).count, 0);

  step("what needs a model");
  await rejects(() => client.createMemoryExport({ filters: { user_id: "alice" }, schema: {} }), 501, /language model/);

  step("rotated and wrong keys");
  await innerCall(service, app, "rotateKey");
  await rejects(() => client.getAll({ filters: { user_id: "alice" } }), 401, /Invalid API key/);
  const stranger = new MemoryClient({ apiKey: "m0-not-a-key", host: creds.host });
  await assert.rejects(() => stranger.ping(), (e) => e.errorCode === "HTTP_401");
}

async function main() {
  const target = process.argv[2];
  if (!target) {
    console.error("usage: node check.js SERVICE_BINARY | http://HOST:PORT");
    process.exit(2);
  }
  let service;
  if (/^https?:\/\//.test(target)) {
    if (!process.env.PINDRA_ACCESS_SECRET) throw new Error("PINDRA_ACCESS_SECRET must hold the service's access secret");
    service = { root: new URL(target).origin, secret: process.env.PINDRA_ACCESS_SECRET, stop: () => {} };
  } else {
    service = await startService(target);
  }
  try {
    for (const [name, mod] of Object.entries(clients)) await drive(service, name, mod);
  } finally {
    service.stop();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
  console.log(`mem0 clients: ${Object.keys(clients).join(", ")} passed`);
}

main().catch((e) => {
  console.error(`mem0 clients: FAILED: ${e.stack || e}`);
  process.exit(1);
});
