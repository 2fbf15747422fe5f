// Drives `vantle mcp` with the official MCP clients: the 1.x SDK for the
// revisions negotiated by initialize, the 2.x client for 2026-07-28.
// Started by run-sdk.sh, which sets up the fake GitHub and the daemon.
import assert from "node:assert/strict";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { JSONRPCMessageSchema } from "@modelcontextprotocol/sdk/types.js";

const vantle = process.env.VANTLE_BIN;
const fake = process.env.FAKE_URL;
const report = [];
const env = { ...process.env };

function transport(args) {
  return new StdioClientTransport({ command: vantle, args: ["mcp", ...args], env, stderr: "inherit" });
}

// Every message vantle sends must be a JSON-RPC message of the SDK's schema.
function record(t, seen) {
  const original = t.onmessage;
  t.onmessage = (message) => {
    const parsed = JSONRPCMessageSchema.safeParse(message);
    assert.ok(parsed.success, `not a JSON-RPC message: ${JSON.stringify(message)}`);
    seen.push(message);
    original?.(message);
  };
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
  await client.connect(t);
  const seen = [];
  record(t, seen);
  assert.equal(client.getServerVersion().name, "vantle");
  return { client, seen, negotiated: t._protocolVersion };
}

async function setChecks(rollup) {
  const scenario = await (await fetch(`${fake}/_fake/scenario`)).json();
  scenario.prs["acme/web#12"].commits.nodes[0].commit.statusCheckRollup.state = rollup;
  await fetch(`${fake}/_fake/scenario`, { method: "PUT", body: JSON.stringify(scenario) });
}

async function legacy(revision, first) {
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
  let progressCount = 0;
  if (first) {
    // Checks turn green while the call waits; the client's own time-out (8 s)
    // is shorter than the wait but is reset on progress.
    setTimeout(() => setChecks("SUCCESS"), 12000);
    const started = Date.now();
    const green = await client.callTool(
      { name: "wait", arguments: { ref: "acme/web#12", until: "green", timeout: 45 } },
      undefined,
      { onprogress: () => progressCount++, timeout: 8000, resetTimeoutOnProgress: true },
    );
    assert.ok(!green.isError, JSON.stringify(green));
    if (revision >= "2025-06-18") assert.equal(green.structuredContent.outcome, "met");
    assert.match(green.content[0].text, /^green: acme\/web#12 OPEN/);
    assert.ok(progressCount >= 2, `progress ${progressCount}`);
    report.push(`${revision}: green after ${((Date.now() - started) / 1000).toFixed(1)} s, ${progressCount} progress notes`);
  }
  await client.close();

  // The server's cap: still waiting before the cap, no progress token.
  const capped = await connect(revision, ["--max-wait", "3"]);
  const started = Date.now();
  const still = await capped.client.callTool({ name: "wait", arguments: { ref: "acme/web#12", until: "merged", timeout: 600 } });
  const took = (Date.now() - started) / 1000;
  assert.ok(took < 10, `took ${took}`);
  assert.match(still.content[0].text, /^still waiting: acme\/web#12/);
  assert.equal(capped.seen.filter((m) => m.method === "notifications/progress").length, 0);
  // Cancel: the wait stops, ping answers at once.
  const abort = new AbortController();
  const cancelled = capped.client
    .callTool({ name: "wait", arguments: { ref: "acme/web#12", until: "merged" } }, undefined, { signal: abort.signal })
    .then(() => "answered", (e) => "rejected");
  setTimeout(() => abort.abort("test"), 500);
  assert.equal(await cancelled, "rejected");
  await capped.client.ping();
  await capped.client.close();
  report.push(`${revision}: tools ${names.join(",")}; errors as isError; still waiting after ${took.toFixed(1)} s; cancel ok`);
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

await legacy("2025-11-25", true);
for (const revision of ["2025-06-18", "2025-03-26", "2024-11-05"]) {
  await legacy(revision, false);
}
await modern();
console.log(report.join("\n"));
