// The JavaScript client in Node against the real program on the simulated ergometer: merged
// options reach the server as the whole set, options survive a reconnection, a refused set is
// not repeated, and the Node hash check agrees with the server's summaries.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { ConnectionState, KelvaneClient } from "../../web/kelvane-client.js";
import { verifySummary } from "../../web/verify-summary.js";
import { freePort, startKelvane, waitFor } from "./support/kelvane.mjs";
import { checkedWebSocketClass } from "./support/wire.mjs";

// A short fixed-distance workout at a fast pace: a stroke about every 1.5 s, the end (and its
// hash) after about 14 s, then a new one after the rest.
const SHORT_WORKOUT = "workout=100m,start=0,pace=1:00,rate=40,rest=2";

// The whole set of options a page with live force on sends.
const withLiveForce = (serverSessionId) => ({
  deviceNr: 0,
  forceGraph: true,
  liveForceGraph: true,
  strokePhaseEvents: true,
  serverSessionId,
});

// What the client sends for the page's options: the options and its own errorDeviceNr.
// What the client sends for options: its own errorDeviceNr, and strokeStatistics only when on.
const sentWith = (options) => {
  const sent = { ...options, errorDeviceNr: true };
  if (!sent.strokeStatistics) delete sent.strokeStatistics;
  return sent;
};

function clientOn(server, settings = {}) {
  const { WebSocketClass, record } = checkedWebSocketClass();
  const client = new KelvaneClient({
    url: server.wsUrl,
    WebSocket: WebSocketClass,
    reconnect: { initialDelayMs: 100, maxDelayMs: 1000 },
    ...settings,
  });
  const events = [];
  for (const name of ["started", "summary", "phase", "stroke", "endstroke", "liveforce", "statistics", "error", "state", "close", "monitorlost", "monitorback"]) {
    client.on(name, (detail) => events.push({ name, detail, at: record.received.length }));
  }
  const count = (name, from = 0) => events.slice(from).filter((e) => e.name === name).length;
  const noBadFrame = () => {
    if (record.failures.length) throw record.failures[0];
  };
  return { client, record, events, count, noBadFrame };
}

async function until(probe, condition, what, timeoutMs = 90000) {
  return waitFor(
    () => {
      probe.noBadFrame();
      return condition();
    },
    { timeoutMs, what },
  );
}

describe("the client against the real server", () => {
  let server;
  before(async () => {
    server = await startKelvane({ scenario: SHORT_WORKOUT });
  });
  after(async () => {
    await server?.stop();
  });

  test("setOptions merges on the page's side and the server receives the whole set", async () => {
    const probe = clientOn(server, { options: { liveForceGraph: true } });
    const { client, record, count } = probe;
    try {
      // The first "Started" comes with the server's defaults; the client then sends its set,
      // and the server starts the connection again.
      await until(probe, () => count("started") >= 2 && client.state === "running", "two Started");
      assert.deepEqual(record.sent[0], { messageType: "setOptions", data: sentWith(withLiveForce("")) });
      await until(probe, () => count("liveforce") >= 3, "live force points");

      const startedBefore = count("started");
      const merged = client.setOptions({ serverSessionId: "merge-test" });
      const full = withLiveForce("merge-test");
      assert.deepEqual(merged, { ...full, strokeStatistics: false });
      // strokeStatistics is sent only when asked for: the bytes of a page without it stay.
      assert.deepEqual(record.sent.at(-1), { messageType: "setOptions", data: sentWith(full) });
      // Only the session text changed: no restart, and the flags stay in force on the server.
      const strokesBefore = count("stroke");
      const liveBefore = count("liveforce");
      await until(probe, () => count("stroke") >= strokesBefore + 2, "two more strokes");
      assert.equal(count("started"), startedBefore, "no Started for a new session text");
      assert.ok(count("liveforce") > liveBefore, "live force still on");
      const lastStroke = client.latest.StrokeDataUpdate;
      assert.ok(Array.isArray(lastStroke.forceCurve), "forceGraph still on");

      // Switching one flag off leaves the others as they were.
      client.setOptions({ liveForceGraph: false });
      await until(probe, () => count("started") > startedBefore, "Started after the flag change");
      const after = probe.events.length;
      await until(probe, () => count("stroke", after) >= 2, "strokes without live force");
      assert.equal(count("liveforce", after), 0, "no live force after it was switched off");
      assert.ok(count("phase", after) > 0, "phase events still on");
      assert.ok(Array.isArray(client.latest.StrokeDataUpdate.forceCurve), "force curve still on");
      assert.equal(record.sent.at(-1).data.serverSessionId, "merge-test");
    } finally {
      client.close();
    }
  });

  test("with strokeStatistics each stroke is followed by its statistics event", async () => {
    const probe = clientOn(server, { options: { strokeStatistics: true } });
    const { client, record, events, count } = probe;
    try {
      await until(probe, () => count("statistics") >= 3, "three statistics");
      assert.equal(record.sent[0].data.strokeStatistics, true);
      const strokesThenStatistics = events
        .filter((e) => e.name === "stroke" || e.name === "statistics")
        .map((e) => e.name);
      const firstStroke = strokesThenStatistics.indexOf("stroke");
      for (let i = firstStroke; i + 1 < strokesThenStatistics.length; i += 2) {
        assert.deepEqual(strokesThenStatistics.slice(i, i + 2), ["stroke", "statistics"]);
      }
      const stats = client.latest.StrokeStatisticsUpdate;
      assert.ok(stats.heartRate >= 60 && stats.heartRate <= 200, JSON.stringify(stats));
      assert.ok(stats.peakForce > stats.averageForce && stats.driveLength > 1, JSON.stringify(stats));
    } finally {
      client.close();
    }
  });

  test("a refused device number is reported once and not sent again in a loop", async () => {
    const probe = clientOn(server);
    const { client, record, count, events } = probe;
    try {
      await until(probe, () => client.state === "running", "running");
      // With the defaults, the one setOptions is the client's own errorDeviceNr.
      await until(probe, () => record.sent.length >= 1, "errorDeviceNr asked for");
      assert.deepEqual(record.sent, [{ messageType: "setOptions", data: sentWith(client.options) }]);
      client.setOptions({ deviceNr: 4 }); // one simulated monitor only
      await until(probe, () => count("error") >= 1, "the error");
      const error = events.find((e) => e.name === "error").detail;
      assert.deepEqual(error, { code: 102, text: "PM error 102, Wrong device number" });
      await until(probe, () => count("stroke") >= 2, "strokes of device 0 go on");
      assert.equal(record.sent.filter((m) => m.messageType === "setOptions").length, 2);
      assert.equal(client.state, "running");
    } finally {
      client.close();
    }
  });

  test("the hash helper agrees with the summary the server sends", async () => {
    const sessionId = "node-client/Ünïcode ok";
    const probe = clientOn(server, { options: { serverSessionId: sessionId } });
    const { client, events } = probe;
    try {
      const ended = () => events.find((e) => e.name === "summary" && e.detail.hash);
      const summary = (await until(probe, ended, "a summary with a hash", 120000)).detail;
      assert.equal(verifySummary(server.secret, summary, sessionId), true);
      assert.equal(verifySummary(server.secret, summary, "another session"), false);
      assert.equal(verifySummary(server.secret, { ...summary, endDistance: summary.endDistance + 1 }, sessionId), false);
      assert.equal(verifySummary(server.secret, { ...summary, timeStamp: summary.timeStamp.replace("Z", "") }, sessionId), false);
      const otherSecret = "Another-secret-of-thirty-chars";
      assert.equal(verifySummary(otherSecret, summary, sessionId), false);
      assert.equal(verifySummary(server.secret, { ...summary, hash: undefined }, sessionId), false);
      assert.throws(() => verifySummary("short", summary, sessionId), TypeError);
    } finally {
      client.close();
    }
  });
});

test("after a port change and back, the client reconnects and sends its options again", async () => {
  const server = await startKelvane({ scenario: "start=0,pace=1:00,rate=40" });
  const probe = clientOn(server, { options: { liveForceGraph: true, serverSessionId: "again" } });
  const { client, record, events, count } = probe;
  try {
    await until(probe, () => count("liveforce") >= 2, "live force before the change");
    const sentBefore = record.sent.length;

    // The console menu moves the server to another port, then back.
    const elsewhere = await freePort();
    server.menu("p");
    server.menu(String(elsewhere));
    await until(probe, () => client.state === ConnectionState.Reconnecting, "the loss");
    const lostAt = events.length;
    // The page learns why: 1001, going away (the attempts on the old port then fail with 1006).
    assert.equal(events.find((e) => e.name === "close").detail.code, 1001);
    assert.equal(events.find((e) => e.name === "state" && e.detail.state === "reconnecting").detail.code, 1001);
    // A few failed attempts while the server is elsewhere.
    await until(probe, () => events.slice(lostAt).filter((e) => e.name === "state" && e.detail.state === "reconnecting").length >= 2, "failed attempts");
    server.menu("p");
    server.menu(String(server.port));

    await until(probe, () => count("started", lostAt) >= 2, "Started twice after the return");
    const resent = record.sent.slice(sentBefore);
    assert.deepEqual(resent[0], { messageType: "setOptions", data: sentWith(withLiveForce("again")) });
    const resumed = events.length;
    // The server's default has no live force: getting it again shows the options are back.
    await until(probe, () => count("liveforce", resumed) >= 2, "live force after the return");
    assert.equal(client.state, "running");
  } finally {
    client.close();
    await server.stop();
  }
});

test("an unplugged monitor's page is told it is lost and back; another monitor's page is never lost nor probed", async () => {
  // Unit 1 is away from 6 s to 13 s (both pages run by then); meanwhile every page hears its
  // errors, each at most once a second, naming device 1.
  const server = await startKelvane({ scenario: "units=2,start=0,pace=1:00,rate=40,unplug=6,replug=13,faultunit=1" });
  const well = clientOn(server);
  const away = clientOn(server, { options: { deviceNr: 1 } });
  try {
    await until(away, () => away.client.state === "running" && away.count("started") >= 2, "monitor 2's page running");
    await until(well, () => well.client.state === "running" && well.count("started") >= 1, "monitor 1's page running");
    const wellStarted = well.count("started");
    assert.equal(away.client.monitorPresent, true, "started before the unplug");
    await until(away, () => away.count("monitorlost") === 1, "monitor 2 lost", 60000);
    assert.equal(away.client.monitorPresent, false);
    const back = await until(away, () => away.events.find((e) => e.name === "monitorback"), "monitor 2 back", 60000);
    assert.equal(back.detail.started.nrOfDevices, 2, "back with its Started");
    assert.equal(away.client.monitorPresent, true);
    await until(away, () => away.count("stroke", away.events.indexOf(back)) >= 1, "its strokes again");

    // The page of monitor 1 heard monitor 2's errors, each naming its device, and was never
    // lost: it sent no reset and was not started again.
    const errors = well.events.filter((e) => e.name === "error");
    assert.ok(errors.length >= 1 && errors.length <= 20, `errors heard: ${errors.length}`);
    for (const e of errors) assert.equal(e.detail.deviceNr, 1);
    assert.equal(well.record.sent.filter((m) => m.messageType === "reset").length, 0);
    assert.equal(well.count("monitorlost"), 0);
    assert.equal(well.count("started"), wellStarted);
    assert.equal(well.client.monitorPresent, true);
  } finally {
    well.client.close();
    away.client.close();
    await server.stop();
  }
});
