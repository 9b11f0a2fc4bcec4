// A whole short workout's frames, as a page with every option receives them from the real
// server, checked against what the message reference says about their order: live force
// points may come before "Drive" and make up the next stroke's curve, each stroke's values
// come just before "Recovery", and the finished workout's extra StrokeDataUpdate (the end
// values, no curve, no stroke of its own) comes between the states 10 and 12. The same frames
// are then played through the client, which must raise each stroke once and the end apart.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { KelvaneClient, isEndOfWorkoutStroke } from "../../web/kelvane-client.js";
import { startKelvane } from "./support/kelvane.mjs";
import { WireClient } from "./support/wire.mjs";

const EVERY_OPTION = { forceGraph: true, liveForceGraph: true, strokePhaseEvents: true, serverSessionId: "" };
let received; // every message the page received, up to the workout's rearm
let frames; // those from the Started of the page's options on

before(async () => {
  const server = await startKelvane({ scenario: "workout=100m,start=0,pace=1:00,rate=40,rest=2" });
  const client = new WireClient(server.wsUrl);
  try {
    await client.opened;
    await client.waitFor((m) => m.some((x) => x.messageType === "Started"), "Started");
    client.send({ messageType: "setOptions", data: { deviceNr: 0, ...EVERY_OPTION } });
    const rearmed = (m) => m.some((x) => x.messageType === "TrainingDataUpdate" && x.data.workoutState === 13);
    await client.waitFor(rearmed, "the workout's end and rearm", 120000);
  } finally {
    client.close();
    await server.stop();
  }
  const second = client.messages.findIndex((m, i) => i > 0 && m.messageType === "Started");
  received = client.messages;
  frames = received.slice(second);
});

const isType = (type) => (m) => m.messageType === type;

test("a page's options start with Started and a summary; every stroke and phase follows in order", () => {
  assert.deepEqual(frames.slice(0, 2).map((m) => m.messageType), ["Started", "TrainingDataUpdate"]);
  const strokes = frames.filter(isType("StrokeDataUpdate"));
  assert.ok(strokes.length >= 5, `strokes: ${strokes.length}`);
  const phases = frames.filter(isType("newStrokePhase")).map((m) => m.data.strokePhase);
  for (const phase of phases) assert.ok(["Catch", "Drive", "Dwell", "Recovery", ""].includes(phase), phase);

  frames.forEach((m, i) => {
    if (m.messageType !== "StrokeDataUpdate" || isEndOfWorkoutStroke(m.data)) return;
    // Each stroke's values come just before the phase message for Recovery.
    assert.deepEqual(frames[i + 1]?.data, { ...frames[i + 1]?.data, strokePhase: "Recovery" }, `frame ${i + 1}`);
  });
});

test("live points may come before Drive, and those since the last stroke make up the next curve", (t) => {
  let sinceStroke = [];
  let beforeDrive = 0;
  let inCatch = false;
  let checked = 0;
  for (const m of frames) {
    if (m.messageType === "newStrokePhase") inCatch = m.data.strokePhase === "Catch";
    if (m.messageType === "LiveForceUpdate") {
      assert.ok(m.data.forceCurve.length > 0, "never empty");
      if (inCatch) beforeDrive += 1;
      sinceStroke.push(...m.data.forceCurve);
    }
    if (m.messageType === "StrokeDataUpdate") {
      if (!isEndOfWorkoutStroke(m.data) && checked++ > 0) {
        // The first stroke after the page's options may have begun before them.
        assert.deepEqual(m.data.forceCurve, sinceStroke, "the stroke's curve is its live points");
      }
      sinceStroke = [];
    }
  }
  assert.ok(checked >= 4, `strokes checked: ${checked}`);
  // Whether it happens depends on where the 80 ms samples fall: counted, not required.
  t.diagnostic(`live updates before Drive: ${beforeDrive}`);
});

test("the finished workout sends its end values once, as a StrokeDataUpdate with no curve", () => {
  const ends = frames.filter((m) => m.messageType === "StrokeDataUpdate" && isEndOfWorkoutStroke(m.data));
  assert.equal(ends.length, 1, "one end-of-workout stroke");
  const at = frames.indexOf(ends[0]);
  const lastStroke = frames.slice(0, at).findLast(isType("StrokeDataUpdate")).data;
  const summaryBefore = frames.slice(0, at).findLast(isType("TrainingDataUpdate")).data;
  const summaryAfter = frames[at + 1];
  const end = ends[0].data;
  assert.equal(summaryBefore.workoutState, 10);
  assert.equal(summaryAfter.messageType, "TrainingDataUpdate");
  assert.equal(summaryAfter.data.workoutState, 12);
  assert.equal(typeof summaryAfter.data.hash, "string");
  assert.deepEqual([end.forceCurveCount, end.forceCurve], [0, []]);
  // A 100 m workout: the end distance in both distance members, the time in whole seconds.
  assert.deepEqual([end.workTime, end.workDistance, end.distance], [0, 100, summaryAfter.data.endDistance]);
  assert.equal(end.time, summaryAfter.data.endDuration);
  // The rest repeats the last stroke's values.
  for (const name of ["splitTime", "power", "strokesPerMinute", "dragFactor"]) {
    assert.equal(end[name], lastStroke[name], name);
  }
});

test("played through the client, each stroke is raised once and the end apart", async () => {
  class ReplaySocket {
    static last;
    constructor() {
      this.readyState = 0;
      ReplaySocket.last = this;
    }
    send() {}
    close() {}
  }
  const client = new KelvaneClient({ url: "ws://replay/pm3", WebSocket: ReplaySocket, options: EVERY_OPTION });
  const raised = { stroke: 0, endstroke: 0 };
  const states = [];
  client.on("stroke", () => (raised.stroke += 1));
  client.on("endstroke", () => (raised.endstroke += 1));
  client.on("state", ({ state }) => states.push(state));
  await null; // a socket's events come in later tasks, never inside the constructor's
  const socket = ReplaySocket.last;
  socket.readyState = 1;
  socket.onopen({});
  for (const m of received) socket.onmessage({ data: `${JSON.stringify(m)}\n` });
  client.close();
  const strokes = received.filter(isType("StrokeDataUpdate")).length;
  assert.deepEqual(raised, { stroke: strokes - 1, endstroke: 1 });
  // Its options differ from the server's defaults: sent after the first Started, in force
  // from the second.
  assert.deepEqual(states, ["connecting", "waiting", "running", "waiting", "running", "closed"]);
});
