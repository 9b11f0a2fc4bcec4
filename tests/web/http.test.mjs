// Plain HTTP on the WebSocket port: the dashboard and its files with their content types and
// the very bytes of the web folder; every other path, and every way of spelling a path that
// leads out of the table, is 404; other methods 405; the server goes on serving WebSockets.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import net from "node:net";
import path from "node:path";
import { after, before, test } from "node:test";
import { sourceDir, startKelvane } from "./support/kelvane.mjs";
import { WireClient } from "./support/wire.mjs";

let server;
before(async () => {
  server = await startKelvane({ scenario: "start=0" });
});
after(async () => {
  await server?.stop();
});

// Sends one raw request (the target exactly as given) and reads the whole answer.
function request(requestLine, { headers = {}, body = "", host = `127.0.0.1:${server.port}` } = {}) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: "127.0.0.1", port: server.port });
    const chunks = [];
    socket.setTimeout(30000, () => socket.destroy(new Error(`no answer to ${requestLine.slice(0, 80)}`)));
    socket.on("data", (chunk) => chunks.push(chunk));
    socket.on("error", reject);
    socket.on("close", () => {
      const raw = Buffer.concat(chunks);
      const split = raw.indexOf("\r\n\r\n");
      const head = raw.subarray(0, split).toString("latin1").split("\r\n");
      const status = Number(head[0].split(" ")[1]);
      const fields = {};
      for (const line of head.slice(1)) {
        const colon = line.indexOf(":");
        fields[line.slice(0, colon).toLowerCase()] = line.slice(colon + 1).trim();
      }
      resolve({ status, headers: fields, body: raw.subarray(split + 4) });
    });
    const lines = [requestLine, ...(host ? [`Host: ${host}`] : []), "Connection: close"];
    for (const [name, value] of Object.entries(headers)) lines.push(`${name}: ${value}`);
    if (body) lines.push(`Content-Length: ${Buffer.byteLength(body)}`);
    socket.end(`${lines.join("\r\n")}\r\n\r\n${body}`);
  });
}

const FILES = [
  ["/", "index.html", "text/html; charset=utf-8"],
  ["/dashboard.js", "dashboard.js", "text/javascript; charset=utf-8"],
  ["/dashboard.css", "dashboard.css", "text/css; charset=utf-8"],
  ["/kelvane-client.js", "kelvane-client.js", "text/javascript; charset=utf-8"],
  ["/kelvane-client.d.ts", "kelvane-client.d.ts", "application/typescript; charset=utf-8"],
  ["/verify-summary.js", "verify-summary.js", "text/javascript; charset=utf-8"],
  ["/race", "race.html", "text/html; charset=utf-8"],
  ["/race.js", "race.js", "text/javascript; charset=utf-8"],
  ["/board.js", "board.js", "text/javascript; charset=utf-8"],
  ["/mqtt-subscriber.js", "mqtt-subscriber.js", "text/javascript; charset=utf-8"],
];
// What pages of other sites may load from here (CORS); the pages themselves they may not.
const SHARED = new Set(["/kelvane-client.js", "/kelvane-client.d.ts", "/verify-summary.js"]);

test("the dashboard and its files, byte for byte, with their content types", async () => {
  for (const [target, file, type] of FILES) {
    const answer = await request(`GET ${target} HTTP/1.1`);
    assert.equal(answer.status, 200, target);
    assert.equal(answer.headers["content-type"], type, target);
    assert.equal(answer.headers["x-content-type-options"], "nosniff", target);
    const onDisk = readFileSync(path.join(sourceDir, "web", file));
    assert.ok(answer.body.equals(onDisk), `${target} is the web folder's ${file}`);
    assert.equal(Number(answer.headers["content-length"]), onDisk.length, target);
    assert.equal(answer.headers["access-control-allow-origin"], SHARED.has(target) ? "*" : undefined, target);
  }
  const withQuery = await request("GET /?device=1 HTTP/1.1");
  assert.equal(withQuery.status, 200);
  const head = await request("HEAD /dashboard.js HTTP/1.1");
  assert.equal(head.status, 200);
  assert.equal(head.body.length, 0);
  assert.equal(Number(head.headers["content-length"]), readFileSync(path.join(sourceDir, "web/dashboard.js")).length);
});

test("every other path is 404, however it is spelled", async () => {
  const targets = [
    "/index.html",
    "/../",
    "/../../etc/passwd",
    "/%2e%2e/%2e%2e/etc/passwd",
    "/%2E%2E%2Fweb%2Findex.html",
    "/.%2e/dashboard.js",
    "/dashboard.js/",
    "/dashboard.js%00",
    "//dashboard.js",
    "/./dashboard.js",
    "/web/dashboard.js",
    "/DASHBOARD.JS",
    "/pm3/",
    "/favicon.ico",
    `/${"a".repeat(4000)}`,
  ];
  for (const target of targets) {
    const answer = await request(`GET ${target} HTTP/1.1`);
    assert.equal(answer.status, 404, target.slice(0, 60));
  }
});

test("other methods are refused, /pm3 wants an upgrade, oversized requests are refused", async () => {
  for (const method of ["POST", "PUT", "DELETE", "OPTIONS", "PATCH"]) {
    const answer = await request(`${method} / HTTP/1.1`, { body: method === "POST" ? "a=1" : "" });
    assert.equal(answer.status, 405, method);
    assert.equal(answer.headers.allow, "GET, HEAD", method);
  }
  assert.equal((await request("POST /nowhere HTTP/1.1", { body: "x" })).status, 404);
  const bigBody = await request("POST / HTTP/1.1", { body: "x".repeat(20000) });
  assert.equal(bigBody.status, 413, "a request body is bounded like a WebSocket message");
  const plain = await request("GET /pm3 HTTP/1.1");
  assert.equal(plain.status, 426);
  const huge = await request(`GET /${"b".repeat(20000)} HTTP/1.1`);
  assert.ok(huge.status >= 400 && huge.status < 500, `status ${huge.status}`);
});

test("a foreign Host name (DNS rebinding) is refused with 403; this machine's names are not", async () => {
  for (const host of ["rebind.example", "evil.example:80", "localhost.evil.example"]) {
    const answer = await request("GET / HTTP/1.1", { host });
    assert.equal(answer.status, 403, `Host: ${host}`);
    assert.ok(!answer.body.includes("Kelvane dashboard"), host);
  }
  // Without a Host the library refuses the request itself.
  assert.equal((await request("GET / HTTP/1.1", { host: "" })).status, 400);
  for (const host of ["localhost", `localhost:${server.port}`, `[::1]:${server.port}`, "127.0.0.1"]) {
    assert.equal((await request("GET / HTTP/1.1", { host })).status, 200, `Host: ${host}`);
  }
  assert.match(server.log(), /Refused request from .*rebind\.example/);
});

test("after all of that the server still serves pages and WebSockets", async () => {
  assert.equal((await request("GET / HTTP/1.1")).status, 200);
  const client = new WireClient(server.wsUrl);
  await client.opened;
  await client.waitFor((m) => m.some((x) => x.messageType === "Started"), "Started");
  client.close();
  assert.ok(server.running);
  // A WebSocket handshake for any other resource is still refused.
  const other = await request("GET / HTTP/1.1", {
    headers: {
      Upgrade: "websocket",
      Connection: "Upgrade",
      "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==",
      "Sec-WebSocket-Version": "13",
    },
  });
  assert.equal(other.status, 404);
});

test("a page of another site imports the client's module straight from the server", async () => {
  // The page comes from another origin on loopback (so no local-network prompt is involved);
  // a module script from elsewhere loads only with the CORS header.
  const { createServer } = await import("node:http");
  const { launchChromium } = await import("./support/browser.mjs");
  const site = createServer((req, res) => {
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end(`<!doctype html><script type="module">
      import { KelvaneClient, formatTime } from "http://localhost:${server.port}/kelvane-client.js";
      const client = new KelvaneClient({ url: "ws://localhost:${server.port}/pm3" });
      client.on("started", (s) => { document.title = "started " + s.nrOfDevices + " " + formatTime(125000); });
    </script>`);
  });
  await new Promise((resolve) => site.listen(0, "127.0.0.1", resolve));
  const context = await launchChromium();
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    await page.goto(`http://127.0.0.1:${site.address().port}/`);
    await page.waitForFunction(() => document.title.startsWith("started"), null, { timeout: 60000 });
    assert.equal(await page.title(), "started 1 2:05.0");
  } finally {
    await context.close();
    site.close();
  }
});
