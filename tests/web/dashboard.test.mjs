// The dashboard in headless Chromium (Debian's chromium, driven by playwright-core) against
// the real program on two simulated monitors: figures and a drawn force curve within a few
// strokes, the summary of a short fixed workout with a hash the server's secret confirms,
// the second monitor's strokes after switching, and a port change survived. Screenshots go
// to the test's output folder; every frame the page receives is checked against the schemas.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, test } from "node:test";
import { formatTime } from "../../web/kelvane-client.js";
import { verifySummary } from "../../web/verify-summary.js";
import { freePort, outputDir, startKelvane, waitFor } from "./support/kelvane.mjs";
import { launchChromium, widths } from "./support/browser.mjs";
import { WireClient, checkServerText } from "./support/wire.mjs";

const shots = outputDir("dashboard");
const LONG = 120000; // generous: a loaded 2-core machine, and a workout cycle of about 25 s

let server;
let context;
let page;
const observers = {}; // device number -> WireClient on that monitor
const received = []; // every message the page received, checked
const sent = []; // every message the page sent
const frameFailures = [];

const curveKey = (curve) => JSON.stringify(curve);
const curvesOf = (client) =>
  new Set(client.ofType("StrokeDataUpdate").filter((m) => m.data.forceCurveCount > 0).map((m) => curveKey(m.data.forceCurve)));

async function shot(name) {
  const file = path.join(shots, name);
  await page.screenshot({ path: file, fullPage: true });
  return file;
}

const view = (expression) => page.evaluate(expression);
const badgeState = () => page.getAttribute("#connection", "data-state");

async function until(condition, what, timeoutMs = LONG) {
  return waitFor(
    async () => {
      if (frameFailures.length) throw frameFailures[0];
      return condition();
    },
    { timeoutMs, what },
  );
}

before(async () => {
  server = await startKelvane({ scenario: "units=2,workout=100m,start=0,pace=1:00,rate=40,rest=2" });
  for (const deviceNr of [0, 1]) {
    const client = new WireClient(server.wsUrl);
    await client.opened;
    await client.waitFor((m) => m.some((x) => x.messageType === "Started"), "Started");
    if (deviceNr > 0) {
      client.send({ messageType: "setOptions", data: { deviceNr, forceGraph: true, strokePhaseEvents: true } });
    }
    observers[deviceNr] = client;
  }
  context = await launchChromium();
  page = context.pages()[0] ?? (await context.newPage());
  page.on("pageerror", (error) => frameFailures.push(error));
  page.on("websocket", (socket) => {
    socket.on("framereceived", ({ payload }) => {
      try {
        received.push(checkServerText(String(payload)));
      } catch (error) {
        frameFailures.push(error);
      }
    });
    socket.on("framesent", ({ payload }) => sent.push(JSON.parse(String(payload))));
  });
  await page.goto(server.httpUrl);
});

after(async () => {
  await context?.close();
  for (const client of Object.values(observers)) client.close();
  await server?.stop();
});

test("within a few strokes it shows pace, power, rate and a force curve drawn as it grows", async () => {
  await until(async () => (await badgeState()) === "running", "the page to run");
  await until(async () => (await page.textContent("#rate")) !== "-", "a stroke's figures");
  assert.match(await page.textContent("#pace"), /^\d+:\d\d\.\d$/);
  assert.match(await page.textContent("#power"), /^\d+$/);
  assert.ok(Number(await page.textContent("#rate")) > 0);
  assert.match(await page.textContent("#distance"), /^\d+$/);

  // Mid-drive: the live curve has points and the canvas shows them in the live colour.
  await until(() => view(() => globalThis.kelvaneDashboard.liveCurve.length >= 10), "a drive in progress");
  const pixels = await view(() => {
    const canvas = document.getElementById("force");
    const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    let drawn = 0;
    let live = 0;
    for (let i = 0; i < data.length; i += 4) {
      if (data[i + 3] > 0) drawn += 1;
      if (data[i] > 200 && data[i + 1] > 120 && data[i + 1] < 200 && data[i + 2] < 110 && data[i + 3] > 200) live += 1;
    }
    return { drawn, live };
  });
  assert.ok(pixels.drawn > 1000, `drawn pixels: ${pixels.drawn}`);
  assert.ok(pixels.live > 50, `pixels of the live curve: ${pixels.live}`);
  await shot("1-live-drive.png");

  await until(() => view(() => globalThis.kelvaneDashboard.strokes.length >= 3), "three strokes");
  const rows = await page.locator("#stroke-rows tr").count();
  assert.ok(rows >= 3, `stroke rows: ${rows}`);
  assert.ok(await view(() => globalThis.kelvaneDashboard.curves.length >= 2), "earlier curves kept");
  const phase = await page.locator(".phase span.active").count();
  assert.equal(phase, 1, "one phase is lit");
});

test("the short fixed-distance workout ends with its summary shown", async () => {
  await until(() => page.isVisible("#summary"), "the summary", 180000);
  const summary = await view(() => globalThis.kelvaneDashboard.summary);
  assert.equal(summary.endDistance, 100);
  assert.equal(await page.textContent("#summary-distance"), "100");
  assert.equal(await page.textContent("#summary-hash"), summary.hash);
  assert.equal(verifySummary(server.secret, summary, ""), true, "the server's own hash");
  // The end values came as a StrokeDataUpdate too: in the figures, not as one more stroke.
  await until(() => view(() => globalThis.kelvaneDashboard.endStroke), "the end values");
  assert.equal(await page.textContent("#distance"), "100");
  const strokes = await view(() => globalThis.kelvaneDashboard.strokes);
  assert.ok(strokes.every((s) => s.forceCurveCount > 0), "every row is a stroke with its curve");
  const count = await view(() => globalThis.kelvaneDashboard.strokeCount);
  assert.equal(await page.textContent("#stroke-rows tr:first-child td:first-child"), String(count));
  assert.equal(await page.textContent("#monitor"), "Monitor 1 ready");
  // The result: the end values, the average split and power of 100 m in the end time, the
  // strokes rowed; the hash folded away; the rower's pace and the phase no longer shown.
  const split = (summary.endDuration / 100) * 500;
  assert.equal(await page.textContent("#summary-time"), formatTime(summary.endDuration));
  assert.equal(await page.textContent("#summary-split"), formatTime(split));
  assert.equal(await page.textContent("#summary-power"), String(Math.round(2.8 / (split / 500000) ** 3)));
  assert.equal(await page.textContent("#summary-strokes"), String(count));
  assert.match(await page.textContent("#summary-rate"), /^\d+\.\d$/);
  assert.notEqual(await page.textContent("#summary-when"), "");
  assert.equal(await page.isVisible("#summary-hash"), false, "the hash is under the verify fold");
  assert.equal(await page.textContent("#pace"), "-");
  assert.equal(await page.locator(".phase span.active").count(), 0, "no phase lit");
  await shot("2-summary.png");
  await page.click("#summary .verify summary");
  assert.equal(await page.isVisible("#summary-hash"), true);
  await shot("2-summary-verify.png");
});

test("the same piece again after the rearm shows the distance to go, its strokes counted from 1", async () => {
  const before = await view(() => globalThis.kelvaneDashboard.strokeCount);
  await until(async () => {
    const count = await view(() => globalThis.kelvaneDashboard.strokeCount);
    return count >= 2 && count < before && (await page.isVisible("#to-go-figure"));
  }, "the next piece's strokes", 180000);
  assert.equal(await page.textContent("#to-go-label"), "m to go");
  const distance = Number(await page.textContent("#distance"));
  const toGo = Number(await page.textContent("#to-go"));
  assert.ok(Math.abs(distance + toGo - 100) <= 1, `${distance} m rowed and ${toGo} m to go`);
  const count = await view(() => globalThis.kelvaneDashboard.strokeCount);
  assert.equal(await page.textContent("#stroke-rows tr:first-child td:first-child"), String(count));
  assert.equal(await page.textContent("#stroke-rows tr:last-child td:first-child"), String(Math.max(1, count - 11)));
  assert.equal(await page.isVisible("#summary"), false, "the last result is gone once rowing starts");
  await shot("2d-next-piece.png");
});

test("it fits every screen from 320 px without sideways scrolling", async () => {
  for (const width of [320, 390, 768]) {
    await page.setViewportSize({ width, height: 900 });
    const { viewport, content } = await widths(page);
    assert.equal(content, viewport, `at ${width} px the page is ${content} px wide`);
  }
  await page.setViewportSize({ width: 390, height: 844 });
  await shot("2a-phone-390x844.png");
  await page.setViewportSize({ width: 1366, height: 900 });
  await shot("2b-wide-1366x900.png");
  await page.setViewportSize({ width: 1280, height: 1000 });
});

test("a page that arrives while the monitor holds the finished workout shows its summary", async () => {
  // Opened when the workout ends (state 10), it arrives in state 10 or 12; on a loaded machine
  // it may come after the rearm instead, and then tries the next workout.
  const late = await context.newPage();
  late.on("pageerror", (error) => frameFailures.push(error));
  try {
    for (let attempt = 1; ; attempt += 1) {
      const ends = observers[0].ofType("TrainingDataUpdate").filter((m) => m.data.workoutState === 10).length;
      await until(
        () => observers[0].ofType("TrainingDataUpdate").filter((m) => m.data.workoutState === 10).length > ends,
        "the next workout's end",
        180000,
      );
      await late.goto(server.httpUrl);
      await until(() => late.evaluate(() => globalThis.kelvaneDashboard?.summary), "the late page's summary");
      const arrived = await late.evaluate(() => globalThis.kelvaneDashboard.summary.workoutState);
      if (arrived === 10 || arrived === 12) break;
      assert.ok(attempt < 3, `the late page arrived in state ${arrived} three times`);
    }
    await until(() => late.isVisible("#summary"), "the summary on the late page");
    assert.equal(await late.textContent("#summary-distance"), "100");
    assert.equal(await late.textContent("#distance"), "100");
    assert.equal(await late.locator("#stroke-rows tr").count(), 0, "no stroke of its own");
    await late.screenshot({ path: path.join(shots, "2c-arrived-after-the-end.png"), fullPage: true });
  } finally {
    await late.close();
  }
});

test("switching to the second monitor shows its strokes", async () => {
  await until(() => page.isVisible("#device-picker"), "the monitor picker");
  const sentBefore = sent.length;
  await page.selectOption("#device", { value: "1" });
  await until(() => sent.length > sentBefore, "the options sent");
  assert.deepEqual(sent.at(-1), {
    messageType: "setOptions",
    data: { deviceNr: 1, forceGraph: true, liveForceGraph: true, strokePhaseEvents: true, serverSessionId: "", strokeStatistics: true, errorDeviceNr: true },
  });
  const pageCurves = async () =>
    (await view(() => globalThis.kelvaneDashboard.strokes))
      .filter((s) => s.forceCurveCount > 0)
      .map((s) => curveKey(s.forceCurve));
  await until(async () => (await pageCurves()).length >= 2, "two strokes of monitor 2", 180000);
  const shown = await pageCurves();
  // The observer of monitor 2 has seen (or is about to see) the very same strokes; the
  // observer of monitor 1 has seen none of them.
  await until(() => shown.every((c) => curvesOf(observers[1]).has(c)), "monitor 2's observer to see them");
  assert.ok(shown.every((c) => !curvesOf(observers[0]).has(c)), "none of them is monitor 1's");
  assert.equal(await page.inputValue("#device"), "1");
  assert.equal(await page.textContent("#device option:checked"), "Monitor 2");
  assert.equal(await page.textContent("#monitor"), "Monitor 2 ready");
  await shot("3-monitor-2.png");
});

test("a port change is survived by reconnecting when the server returns on the same port", async () => {
  const elsewhere = await freePort();
  await view(() => {
    globalThis.closeCodes = [];
    globalThis.kelvaneDashboard.client.on("close", ({ code }) => globalThis.closeCodes.push(code));
  });
  server.menu("p");
  server.menu(String(elsewhere));
  await until(async () => (await badgeState()) === "reconnecting", "the page to notice");
  // Kelvane closes with 1001 (going away); the attempts on the old port then fail with 1006.
  assert.equal(await view(() => globalThis.closeCodes[0]), 1001);
  assert.equal(await page.textContent("#connection"), "Kelvane moved to another port, reconnecting");
  await shot("4-reconnecting.png");
  const sentBefore = sent.length;
  server.menu("p");
  server.menu(String(server.port));
  await until(async () => (await badgeState()) === "running", "the page to run again");
  // The page's options are sent again on the new connection: still monitor 2. The programming
  // panel reconnects too, on a connection of its own without curves: the dashboard's options
  // are the ones that ask for the force graph.
  const dashboardOptions = (m) => m.messageType === "setOptions" && m.data.forceGraph === true;
  await until(() => sent.slice(sentBefore).some(dashboardOptions), "options sent again");
  assert.equal(sent.slice(sentBefore).find(dashboardOptions).data.deviceNr, 1);
  const strokesBefore = await view(() => globalThis.kelvaneDashboard.strokesSeen);
  await until(async () => (await view(() => globalThis.kelvaneDashboard.strokesSeen)) >= strokesBefore + 2, "new strokes", 180000);
  await shot("5-reconnected.png");
  assert.ok(received.length > 100, `frames checked: ${received.length}`);
});
