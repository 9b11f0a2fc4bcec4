// The message reference against the real program: every message the server sends in a run
// that provokes each kind matches its schema and the text form; every member of every schema
// is in the reference; the reference's hash snippets (Node, Python, PHP) give its worked
// example's hash and agree with the server's summaries.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { sourceDir, startKelvane } from "./support/kelvane.mjs";
import { WireClient, schemaDir, seenTypes, validate } from "./support/wire.mjs";

const reference = readFileSync(path.join(sourceDir, "docs/protocol.md"), "utf8");

describe("every message the server sends matches the reference", () => {
  let server;
  const clients = {};
  before(async () => {
    // Two monitors, a short fixed workout, and one failure of the stroke-state command of
    // monitor 0 after 20 s, which reaches every client as a negative SDK code. The three
    // clients connect at once, so that all of them are there for it.
    server = await startKelvane({
      scenario: "units=2,workout=100m,start=0,pace=1:00,rate=40,rest=2,fail=BF:-10250,failat=20",
    });
    for (const role of ["silent", "options", "errors"]) {
      clients[role] = new WireClient(server.wsUrl);
      await clients[role].opened;
    }
    for (const client of Object.values(clients)) {
      await client.waitFor((m) => m.some((x) => x.messageType === "Started"), "Started");
    }
  });
  after(async () => {
    for (const client of Object.values(clients)) client.close();
    await server?.stop();
  });

  test("a silent client: Started, the summary, phases and strokes with their curve", async () => {
    const client = clients.silent;
    assert.equal(client.messages[0].messageType, "Started");
    assert.equal(client.messages[1].messageType, "TrainingDataUpdate");
    assert.equal(client.messages[0].data.nrOfDevices, 2);
    await client.waitFor(() => client.ofType("StrokeDataUpdate").length >= 2, "strokes");
    assert.ok(client.ofType("StrokeDataUpdate").every((m) => Array.isArray(m.data.forceCurve)));
    assert.ok(client.ofType("newStrokePhase").length >= 4);
  });

  test("live force, strokes without a curve, and the end of the workout with its hash", async () => {
    const client = clients.options;
    client.send({ messageType: "setOptions", data: { liveForceGraph: true, serverSessionId: "ref" } });
    await client.waitFor(() => client.ofType("LiveForceUpdate").length >= 3, "live force");
    await client.waitFor(() => client.ofType("TrainingDataUpdate").some((m) => m.data.hash), "the end", 120000);
    // After the second "Started" the options are in force: no curve, no phases.
    const since = client.messages.findIndex((m, i) => i > 0 && m.messageType === "Started");
    const strokes = client.ofType("StrokeDataUpdate", since);
    assert.ok(strokes.length > 0 && strokes.every((m) => !("forceCurve" in m.data)));
    assert.equal(client.ofType("newStrokePhase", since).length, 0, "phase events were switched off");
  });

  test("errors of requests and of a monitor", async () => {
    const client = clients.errors;
    const requests = [
      ["hello", 104, "PM error 104, Can not parse Json message"],
      ["{}", 103, "PM error 103, Unknown message type"],
      ['{"messageType":"Reset"}', 103, "PM error 103, Unknown message type"],
      ['{"messageType":5}', 105, "Type is not convertible to string"],
      ["[1,2]", 105, "Message is not a JSON object"],
      ['{"messageType":"setOptions","data":7}', 105, "setOptions data is not a JSON object"],
      ['{"messageType":"setOptions","data":{"deviceNr":"1"}}', 105, "Type is not convertible to int"],
      ['{"messageType":"setOptions","data":{"deviceNr":1e10}}', 105, "Real out of signed integer range"],
      ['{"messageType":"setOptions","data":{"deviceNr":-1}}', 102, "PM error 102, Wrong device number"],
      ['{"messageType":"setOptions","data":{"deviceNr":2}}', 102, "PM error 102, Wrong device number"],
      ['{"messageType":"setOptions","data":{"serverSessionId":[]}}', 105, "Type is not convertible to string"],
    ];
    for (const [text] of requests) client.send(text);
    const errors = () => client.ofType("Error").filter((m) => m.data.code > 100);
    await client.waitFor(() => errors().length >= requests.length, "every error reply");
    assert.deepEqual(
      errors().map((m) => [m.data.code, m.data.text]),
      requests.map(([, code, text]) => [code, text]),
    );
    for (const [, , text] of requests) {
      assert.ok(reference.includes(text.replace(/^PM error \d+, /, "")), `the reference names "${text}"`);
    }
    // Monitor 1's injected failure reaches this client on monitor 0 too.
    const sdkError = await client.waitFor(
      () => client.ofType("Error").find((m) => m.data.code < 0),
      "the SDK error",
    );
    assert.deepEqual(sdkError.data, {
      code: -10250,
      text: "PM error -10250, Simulated failure of command 0xBF, highResolutionUpdate tkcmdsetCSAFE_command",
    });
  });

  test("every kind of message was seen and checked", () => {
    for (const type of ["Started", "TrainingDataUpdate", "newStrokePhase", "StrokeDataUpdate", "LiveForceUpdate", "Error"]) {
      assert.ok(seenTypes.get(type) > 0, `no ${type} was checked`);
    }
  });
});

test("the reference describes every member of every schema", () => {
  for (const name of readdirSync(schemaDir).filter((n) => n.endsWith(".schema.json"))) {
    const schema = JSON.parse(readFileSync(path.join(schemaDir, name), "utf8"));
    const members = schema.properties?.data?.properties ?? {};
    for (const member of Object.keys(members)) {
      assert.match(reference, new RegExp(`^\\| \`${member}\` \\|`, "m"), `${name}: ${member} has no row`);
    }
    if (schema.properties?.messageType) {
      assert.ok(reference.includes(`### \`${schema.title}\``), `${schema.title} has a section`);
    }
  }
});

// The fenced block after "<!-- snippet: NAME -->" in the reference.
function snippet(name) {
  const match = reference.match(new RegExp(`<!-- snippet: ${name} -->\\s*\`\`\`\\w+\\n([\\s\\S]*?)\`\`\``));
  assert.ok(match, `no ${name} snippet in the reference`);
  return match[1];
}

// Runs the reference's check in each language over cases [{secret, summary, sessionId}];
// returns, per language, the list of answers (true or false).
function runSnippets(cases) {
  const dir = mkdtempSync(path.join(tmpdir(), "kelvane-snippets-"));
  const input = JSON.stringify(cases);
  const programs = {
    node: [
      "node",
      "check.mjs",
      `${snippet("node")}
import { readFileSync } from "node:fs";
const cases = JSON.parse(readFileSync(0, "utf8"));
console.log(JSON.stringify(cases.map((c) => verifyKelvaneSummary(c.secret, c.summary, c.sessionId))));
`,
    ],
    python: [
      "python3",
      "check.py",
      `${snippet("python")}
import json, sys
cases = json.load(sys.stdin)
print(json.dumps([verify_kelvane_summary(c["secret"], c["summary"], c["sessionId"]) for c in cases]))
`,
    ],
    php: [
      "php",
      "check.php",
      `<?php
${snippet("php")}
$cases = json_decode(file_get_contents('php://stdin'), true);
echo json_encode(array_map(fn($c) => verify_kelvane_summary($c['secret'], $c['summary'], $c['sessionId']), $cases)), "\\n";
`,
    ],
  };
  const answers = {};
  for (const [language, [command, file, source]] of Object.entries(programs)) {
    writeFileSync(path.join(dir, file), source);
    const output = execFileSync(command, [path.join(dir, file)], { input, encoding: "utf8" });
    answers[language] = JSON.parse(output);
  }
  return answers;
}

test("the hash snippets give the worked example's hash and check the server's summaries", async () => {
  // The worked example, read from the reference itself.
  const secret = reference.match(/\| secret \| `([^`]+)` \|/)[1];
  const sessionId = reference.match(/\| `serverSessionId` \| `([^`]+)` \|/)[1];
  const example = JSON.parse(reference.match(/\| summary \| `(\{[^`]+\})` \|/)[1]);
  const exampleHash = reference.match(/<!-- example-hash -->\n.*`([0-9a-f]{64})`/)[1];
  const hashedText = reference.match(/The hashed text:\s*```\n(.*)\n```/)[1];
  assert.equal(
    hashedText,
    secret + example.endDistance + example.endDuration + sessionId + example.timeStamp + secret,
  );
  example.hash = exampleHash;

  // A real summary from the server, with and without a session text.
  const server = await startKelvane({ scenario: "workout=100m,start=0,pace=1:00,rate=40,rest=2" });
  const real = {};
  try {
    for (const id of ["site/rower-1", ""]) {
      const client = new WireClient(server.wsUrl);
      await client.opened;
      await client.waitFor((m) => m.some((x) => x.messageType === "Started"), "Started");
      if (id) client.send({ messageType: "setOptions", data: { forceGraph: true, strokePhaseEvents: true, serverSessionId: id } });
      const ended = await client.waitFor(
        (m) => m.find((x) => x.messageType === "TrainingDataUpdate" && x.data.hash),
        "a summary with a hash",
        120000,
      );
      real[id] = ended.data;
      client.close();
    }
  } finally {
    await server.stop();
  }
  validate("training-data-update.schema.json", { messageType: "TrainingDataUpdate", data: example });

  const cases = [
    { secret, summary: example, sessionId }, // true
    { secret, summary: { ...example, endDuration: example.endDuration + 1 }, sessionId }, // false
    { secret, summary: example, sessionId: "club-42/rower-8" }, // false
    { secret: server.secret, summary: real["site/rower-1"], sessionId: "site/rower-1" }, // true
    { secret: server.secret, summary: real[""], sessionId: "" }, // true
    { secret: server.secret, summary: real[""], sessionId: "x" }, // false
    { secret, summary: real[""], sessionId: "" }, // false: another secret
    { secret, summary: { ...example, hash: "z".repeat(64) }, sessionId }, // false, no exception
    { secret, summary: { ...example, hash: "\u00e9".repeat(64) }, sessionId }, // false, no exception
    { secret, summary: { ...example, hash: undefined, endDistance: undefined }, sessionId }, // false
  ];
  const expected = [true, false, false, true, true, false, false, false, false, false];
  const answers = runSnippets(cases);
  for (const [language, got] of Object.entries(answers)) {
    assert.deepEqual(got, expected, `the ${language} snippet`);
  }
});
