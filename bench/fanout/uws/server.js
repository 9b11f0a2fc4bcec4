#!/usr/bin/env node
// The fan-out benchmark's uWebSockets server (benchmark only): the same messages on the same
// 25 ms passes as Kelvane, each at its due time, replayed from a schedule recorded from Kelvane
// (FANOUT_SCHEDULE, written by fanout_load with FANOUT_RECORD). A page gets "Started" on open, and "Started"
// with a summary once its options arrive; then every pass's updates are built once and fanned
// out with uWebSockets' publish, and each page's summary (its own time stamp and SHA-256
// hash, as Kelvane makes them) is sent to it corked.
//
//   FANOUT_SCHEDULE=FILE server.js PORT SCENARIO REPLY_TIMES_FILE
//
// SCENARIO is ignored. Each pass's due time (the "SDK reply" the load client measures from) and
// the time it was published are written to REPLY_TIMES_FILE, one pass a line, so the load
// client can count the passes served. It serves until standard input closes.
"use strict";
const fs = require("fs");
const crypto = require("crypto");
const uWS = require("@trufflesuite/uws-js-unofficial");

const [port, , replyFile] = process.argv.slice(2);
const schedulePath = process.env.FANOUT_SCHEDULE;
if (!port || !replyFile || !schedulePath) {
  process.stderr.write("usage: FANOUT_SCHEDULE=FILE server.js PORT SCENARIO REPLY_TIMES_FILE\n");
  process.exit(2);
}

// passes[i]: the messages of pass i, in order: { summary, text }.
const passes = [];
let firstSummary = null;
for (const line of fs.readFileSync(schedulePath, "utf8").split("\n")) {
  const [index, kind, ...rest] = line.split("\t");
  if (rest.length === 0) continue;
  const text = rest.join("\t") + "\n";
  const summary = kind === "S";
  if (summary && firstSummary === null) firstSummary = text;
  while (passes.length <= Number(index)) passes.push([]);
  passes[Number(index)].push({ summary, text });
}

const STARTED =
  '{"data":{"nrOfDevices":1,"platform":"LINUX","version":"uws"},"messageType":"Started"}\n';
const TOPIC = "unit0";
const running = new Set();
let nextPage = 0;

// The page's own summary: the recorded text with a time stamp and a hash of its own.
function summaryFor(ws, text) {
  const stamped = text.replace(/"timeStamp":"[^"]*"/, `"timeStamp":"${new Date().toISOString()}"`);
  const hash = crypto.createHash("sha256").update(stamped).update(ws.getUserData().id).digest("hex");
  return stamped.replace(/"hash":"[0-9a-f]*"/, `"hash":"${hash}"`);
}

const app = uWS.App().ws("/pm3", {
  maxPayloadLength: 16 * 1024,
  maxBackpressure: 1024 * 1024,
  idleTimeout: 0,
  upgrade: (res, req, context) => {
    res.upgrade(
      { id: String(nextPage++) },
      req.getHeader("sec-websocket-key"),
      req.getHeader("sec-websocket-protocol"),
      req.getHeader("sec-websocket-extensions"),
      context,
    );
  },
  open: (ws) => {
    ws.send(STARTED, false);
  },
  message: (ws) => {
    if (running.has(ws)) return;
    running.add(ws);
    ws.send(STARTED, false);
    if (firstSummary) ws.send(summaryFor(ws, firstSummary), false);
    ws.subscribe(TOPIC);
  },
  close: (ws) => {
    running.delete(ws);
  },
});

// Pass k is due PASS_NS after pass k - 1. Each turn of the timer publishes every pass that has
// come due, late ones too (none is skipped), then sleeps until the next is due: the pace is
// kept from the first pass's due time, so time spent publishing does not stretch it.
const PASS_NS = 25000000n;
const passTimes = []; // [due, published] per pass
let passIndex = 0;
let firstPassAt = 0n;
app.listen(Number(port), (token) => {
  if (!token) {
    process.stderr.write(`uws server: cannot listen on ${port}\n`);
    process.exit(1);
  }
});

function publish(pass) {
  for (const message of pass) {
    if (!message.summary) {
      app.publish(TOPIC, message.text, false);
      continue;
    }
    for (const ws of running) ws.cork(() => ws.send(summaryFor(ws, message.text), false));
  }
}

function tick() {
  for (;;) {
    const due = firstPassAt + BigInt(passIndex) * PASS_NS;
    const now = process.hrtime.bigint();
    if (due > now) {
      setTimeout(tick, Number(due - now) / 1e6);
      return;
    }
    passTimes.push(`${due} ${now}`);
    publish(passes[passIndex++ % passes.length]);
  }
}
firstPassAt = process.hrtime.bigint() + PASS_NS;
setTimeout(tick, Number(PASS_NS) / 1e6);

process.stdin.on("data", () => {});
process.stdin.on("end", () => {
  fs.writeFileSync(replyFile, passTimes.join("\n") + "\n");
  process.exit(0);
});
