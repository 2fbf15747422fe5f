// Drives `vantle mcp` with the official MCP clients: the 1.x SDK for the
// revisions negotiated by initialize, the 2.x client for 2026-07-28.
// Started by run-sdk.sh, which sets up the fake GitHub and the daemon.
import assert from "node:assert/strict";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import * as types from "@modelcontextprotocol/sdk/types.js";

const { JSONRPCMessageSchema } = types;

const vantle = process.env.VANTLE_BIN;
const fake = process.env.FAKE_URL;
const report = [];
const env = { ...process.env };

function transport(args) {
  return new StdioClientTransport({ command: vantle, args: ["mcp", ...args], env, stderr: "inherit" });
}

// Every message vantle sends must be a JSON-RPC message of the SDK's
// schema, and a notification or result one the SDK knows a server to send.
// (No JSON schema of the revisions is published on npm: the SDK's own
// schemas are the reference.) Installed before connect, so the answer to
// initialize is checked too.
assert.ok(types.ServerNotificationSchema && types.ServerResultSchema, "the SDK's server message schemas");
let checkedMessages = 0;
function check(message) {
  const parsed = JSONRPCMessageSchema.safeParse(message);
  assert.ok(parsed.success, `not a JSON-RPC message: ${JSON.stringify(message)}`);
  if (message.method !== undefined) {
    const note = types.ServerNotificationSchema.safeParse(message);
    assert.ok(note.success, `not a server notification: ${JSON.stringify(message)}`);
  }
  if (message.result !== undefined) {
    const result = types.ServerResultSchema.safeParse(message.result);
    assert.ok(result.success, `not a server result: ${JSON.stringify(message)}`);
  }
  if (message.error !== undefined) {
    assert.ok(Number.isInteger(message.error.code) && typeof message.error.message === "string");
  }
  checkedMessages++;
}

function record(t, seen) {
  let handler;
  Object.defineProperty(t, "onmessage", {
    configurable: true,
    get: () => handler,
    set: (h) => {
      handler = (message, extra) => {
        check(message);
        seen.push(message);
        return h?.(message, extra);
      };
    },
  });
}

async function connect(revision, args = []) {
  const t = transport(args);
  const send = t.send.bind(t);
  t.send = (message, options) => {
    if (message.method === "initialize") {
      message.params.protocolVersion = revision;
    }
    return send(message, options);
  };
  const client = new Client({ name: "vantle-sdk-check", version: "1" });
  const seen = [];
  record(t, seen);
  await client.connect(t);
  assert.equal(client.getServerVersion().name, "vantle");
  return { client, seen, negotiated: t._protocolVersion };
}

async function setChecks(rollup) {
  const scenario = await (await fetch(`${fake}/_fake/scenario`)).json();
  scenario.prs["acme/web#12"].commits.nodes[0].commit.statusCheckRollup.state = rollup;
  await fetch(`${fake}/_fake/scenario`, { method: "PUT", body: JSON.stringify(scenario) });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Until the daemon's record of the PR shows these checks (30 s at most).
async function recordShows(client, rollup) {
  const end = Date.now() + 30000;
  for (;;) {
    const state = await client.callTool({ name: "state", arguments: { ref: "acme/web#12" } });
    if (!state.isError && state.content[0].text.includes(`"checks":"${rollup}"`)) return;
    assert.ok(Date.now() < end, `the record never showed checks ${rollup}: ${state.content[0].text}`);
    await sleep(300);
  }
}

async function legacy(revision) {
  const { client } = await connect(revision);
  const tools = (await client.listTools()).tools;
  const names = tools.map((t) => t.name).sort();
  assert.deepEqual(names, ["list", "state", "status", "unwatch", "wait", "watch"]);
  const hasOutput = tools.every((t) => t.outputSchema !== undefined);
  assert.equal(hasOutput, revision >= "2025-06-18", `outputSchema under ${revision}`);
  // Each tool; the SDK checks structuredContent against outputSchema.
  const status = await client.callTool({ name: "status", arguments: {} });
  assert.ok(!status.isError, JSON.stringify(status));
  const state = await client.callTool({ name: "state", arguments: { ref: "acme/web#12" } });
  assert.ok(!state.isError, JSON.stringify(state));
  const list = await client.callTool({ name: "list", arguments: { all: true } });
  assert.ok(!list.isError);
  const watched = await client.callTool({ name: "watch", arguments: { refs: ["acme/web#13"] } });
  assert.ok(!watched.isError, JSON.stringify(watched));
  const unwatched = await client.callTool({ name: "unwatch", arguments: { refs: ["acme/web#13"] } });
  assert.ok(!unwatched.isError);
  // Errors are tool results with the command line's words.
  const bad = await client.callTool({ name: "state", arguments: { ref: "no such thing" } });
  assert.equal(bad.isError, true);
  assert.match(bad.content[0].text, /^vantle: cannot read/);
  const unknown = await client.callTool({ name: "wait", arguments: { ref: "acme/web#12", until: "gren" } });
  assert.equal(unknown.isError, true);
  assert.match(unknown.content[0].text, /unknown condition 'gren'/);
  const badRef = await client.callTool({ name: "wait", arguments: { ref: "acme/web#x", until: "green" } });
  assert.equal(badRef.isError, true);
  assert.match(badRef.content[0].text, /^vantle: cannot read 'acme\/web#x'/);
  // Protocol errors keep their codes.
  await assert.rejects(client.callTool({ name: "no-such-tool", arguments: {} }), (e) => e.code === -32602);
  await assert.rejects(client.request({ method: "no/such/method" }, types.EmptyResultSchema), (e) => e.code === -32601);

  // Checks turn green while the call waits; the client's own time-out (7 s)
  // is shorter than the wait but is reset on progress.
  await setChecks("PENDING");
  await recordShows(client, "PENDING");
  const progress = [];
  const flip = setTimeout(() => setChecks("SUCCESS"), 11000);
  const greenStarted = Date.now();
  const green = await client.callTool(
    { name: "wait", arguments: { ref: "acme/web#12", until: "green", timeout: 45 } },
    undefined,
    { onprogress: (p) => progress.push(p), timeout: 7000, resetTimeoutOnProgress: true },
  );
  clearTimeout(flip);
  const tookGreen = (Date.now() - greenStarted) / 1000;
  assert.ok(!green.isError, JSON.stringify(green));
  assert.ok(tookGreen > 7, `green after ${tookGreen} s: the client's time-out was not outlived`);
  if (revision >= "2025-06-18") {
    assert.equal(green.structuredContent.outcome, "met");
    assert.equal(green.structuredContent.state.checks, "SUCCESS");
  }
  assert.match(green.content[0].text, /^green: acme\/web#12 OPEN/);
  assert.ok(progress.length >= 2, `progress ${progress.length}`);
  for (let i = 1; i < progress.length; i++) assert.ok(progress[i].progress > progress[i - 1].progress);
  for (const p of progress) {
    assert.equal(p.total, 45);
    if (revision >= "2025-03-26") assert.match(p.message, /^still waiting for green on acme\/web#12 \(\d+ s left\): /);
  }
  report.push(`${revision}: green after ${tookGreen.toFixed(1)} s, ${progress.length} progress notes (client time-out 7 s)`);
  await client.close();

  // The server's cap: still waiting before the cap, no progress token.
  const capped = await connect(revision, ["--max-wait", "3"]);
  const started = Date.now();
  const still = await capped.client.callTool({ name: "wait", arguments: { ref: "acme/web#12", until: "merged", timeout: 600 } });
  const took = (Date.now() - started) / 1000;
  assert.ok(took < 10, `took ${took}`);
  assert.match(still.content[0].text, /^still waiting: acme\/web#12/);
  assert.equal(capped.seen.filter((m) => m.method === "notifications/progress").length, 0);
  if (revision >= "2025-06-18") assert.equal(still.structuredContent.outcome, "still_waiting");
  // Two waits at once on one connection: both answer at the cap.
  const both = await Promise.all(
    ["merged", "closed"].map((until) =>
      capped.client.callTool({ name: "wait", arguments: { ref: "acme/web#12", until, timeout: 600 } }),
    ),
  );
  for (const answer of both) assert.match(answer.content[0].text, /^still waiting: acme\/web#12/);
  // Cancel: the wait stops, ping answers at once.
  const abort = new AbortController();
  const cancelled = capped.client
    .callTool({ name: "wait", arguments: { ref: "acme/web#12", until: "merged" } }, undefined, { signal: abort.signal })
    .then(() => "answered", (e) => "rejected");
  setTimeout(() => abort.abort("test"), 500);
  assert.equal(await cancelled, "rejected");
  await capped.client.ping();
  await capped.client.close();
  report.push(
    `${revision}: tools ${names.join(",")}; errors as isError and protocol errors; still waiting after ${took.toFixed(1)} s; two at once; cancel ok`,
  );
}

async function modern() {
  let mod;
  try {
    mod = await import("@modelcontextprotocol/client");
  } catch (e) {
    report.push(`2026-07-28: no 2.x client (${e.message})`);
    return;
  }
  const { StdioClientTransport: Stdio } = await import("@modelcontextprotocol/client/stdio");
  for (const [label, options, expected] of [
    ["default", {}, null],
    ["auto", { versionNegotiation: { mode: "auto" } }, "2026-07-28"],
    ["pin", { versionNegotiation: { mode: { pin: "2026-07-28" } } }, "2026-07-28"],
  ]) {
    const client = new mod.Client({ name: "vantle-sdk-check", version: "2" }, options);
    await client.connect(new Stdio({ command: vantle, args: ["mcp"], env, stderr: "inherit" }));
    const version = client.getNegotiatedProtocolVersion?.() ?? "(unknown)";
    if (expected) assert.equal(version, expected, label);
    const tools = (await client.listTools()).tools;
    assert.equal(tools.length, 6);
    const status = await client.callTool({ name: "status", arguments: {} });
    assert.ok(!status.isError);
    const state = await client.callTool({ name: "state", arguments: { ref: "acme/web#12" } });
    assert.ok(!state.isError, JSON.stringify(state));
    assert.equal(state.structuredContent.ref, "acme/web#12");
    const bad = await client.callTool({ name: "state", arguments: { ref: "no such thing" } });
    assert.equal(bad.isError, true);
    const still = await client.callTool({ name: "wait", arguments: { ref: "acme/web#12", until: "merged", timeout: 2 } });
    assert.equal(still.structuredContent.outcome, "timeout");
    if (!expected) await client.ping(); // 2026-07-28 has no ping
    await client.close();
    report.push(`2.x client (${label}): negotiated ${version}; ${tools.length} tools; status, state, errors and wait answered`);
  }
}

for (const revision of ["2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"]) {
  await legacy(revision);
}
await modern();
report.push(`${checkedMessages} messages from vantle checked against the SDK's schemas`);
console.log(report.join("\n"));
