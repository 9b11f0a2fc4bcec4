// The dashboard in headless Chromium against a stand-in server (support/stand-in.mjs) that
// sends what the simulated ergometer cannot: each stroke's statistics (heart rate, drive
// length, peak force), an interval workout with its rest, and the widest figures a piece can
// show. At every screen size from a small phone to a wide monitor each figure's text is
// measured against its card: nothing overflows, nothing scrolls sideways, and on an upright
// phone the pace is at least three times the height of the other figures. And a fixed-time
// piece played through the real program: its result, then the same piece again with the time
// to go.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, test } from "node:test";
import { formatTime } from "../../web/kelvane-client.js";
import { outputDir, startKelvane, waitFor } from "./support/kelvane.mjs";
import { launchChromium, widths } from "./support/browser.mjs";
import { startStandIn, strokeBody } from "./support/stand-in.mjs";

const shots = outputDir("dashboard-layout");
let standIn;
let context;
let page;
const pageErrors = [];

const text = (selector) => page.textContent(selector);
const visible = (selector) => page.isVisible(selector);
const until = (condition, what) => waitFor(condition, { timeoutMs: 20000, what });

before(async () => {
  standIn = await startStandIn();
  context = await launchChromium({ width: 390, height: 844 });
  page = context.pages()[0] ?? (await context.newPage());
  page.on("pageerror", (error) => pageErrors.push(error));
  await page.goto(standIn.httpUrl);
  await until(async () => (await page.getAttribute("#connection", "data-state")) === "running", "the page to run");
});

after(async () => {
  await context?.close();
  await standIn?.stop();
});

test("the page asks for each stroke's statistics and shows heart rate, drive length and peak force", async () => {
  await until(() => standIn.received.some((m) => m.messageType === "setOptions" && m.data.strokeStatistics === true),
    "setOptions with strokeStatistics");
  const options = standIn.received.find((m) => m.messageType === "setOptions").data;
  assert.deepEqual(options, { deviceNr: 0, forceGraph: true, liveForceGraph: true, strokePhaseEvents: true, serverSessionId: "", strokeStatistics: true, errorDeviceNr: true });
  assert.equal(await visible("#heart-figure"), false, "no heart rate before one comes");
  assert.equal(await visible("#stroke-stats"), false);

  standIn.sendSummary({ workoutState: 1, workoutType: 1 });
  standIn.send("StrokeDataUpdate", strokeBody());
  standIn.send("StrokeStatisticsUpdate", { averageForce: 301.5, driveLength: 1.434, driveTime: 820, heartRate: 152, peakForce: 612.4, peakPosition: 0.42, work: 540.2 });
  await until(async () => (await text("#heart-rate")) === "152", "the heart rate");
  assert.equal(await visible("#heart-figure"), true);
  assert.equal(await text("#drive-length"), "1.43");
  assert.equal(await text("#peak-force"), "612");
  assert.equal(await text("#pace"), "1:58.0");

  // A strap taken off: the next stroke's statistics have no heart rate, and the figure goes.
  standIn.send("StrokeDataUpdate", strokeBody({ workDistance: 110, workTime: 26000 }));
  standIn.send("StrokeStatisticsUpdate", { averageForce: 290, driveLength: 1.401, driveTime: 800, peakForce: 598, peakPosition: 0.4, work: 520 });
  await until(async () => (await text("#drive-length")) === "1.40", "the next stroke's statistics");
  assert.equal(await visible("#heart-figure"), false);
  assert.deepEqual(pageErrors, []);
});

test("an interval workout shows the interval and its rest to go, and its result at the end", async () => {
  standIn.sendSummary({ workoutState: 0, workoutType: 7, intervalType: 1, distance: 0, duration: 0 });
  standIn.sendSummary({ workoutState: 5 });
  for (const [i, s] of [10, 20, 30].entries()) {
    standIn.send("StrokeDataUpdate", strokeBody({ workDistance: s * 10, workTime: s * 2400, strokesPerMinute: 26 + i }));
  }
  await until(async () => (await page.locator("#stroke-rows tr").count()) === 3, "three strokes of the intervals");
  assert.equal(await text("#stroke-rows tr:first-child td:first-child"), "3", "numbered from the workout's start");
  assert.equal(await text("#interval"), "1");
  assert.equal(await visible("#rest-figure"), false);
  assert.equal(await text("#average-split"), "2:00.0"); // 72 s for 300 m

  standIn.sendSummary({ workoutState: 9 });
  standIn.sendSummary({ workoutState: 3, restTime: 45000 });
  await until(() => visible("#rest-figure"), "the rest");
  assert.equal(await text("#rest"), "0:45");
  standIn.sendSummary({ restTime: 44000 });
  await until(async () => (await text("#rest")) === "0:44", "the rest counting down");
  await page.screenshot({ path: path.join(shots, "intervals-rest-390x844.png"), fullPage: true });

  standIn.sendSummary({ workoutState: 5, restTime: 0, workoutIntervalCount: 1 });
  await until(async () => (await text("#interval")) === "2", "the second interval");
  assert.equal(await visible("#rest-figure"), false);
  standIn.send("newStrokePhase", { duration: 0, strokePhase: "Drive" });
  standIn.send("StrokeDataUpdate", strokeBody({ workDistance: 600, workTime: 150000, strokesPerMinute: 30 }));
  await until(async () => (await page.locator("#stroke-rows tr").count()) === 4, "a stroke of the second interval");

  // The end: the rower's figures and the phase are cleared, and the result is shown, without
  // a hash (intervals have none).
  standIn.sendSummary({ workoutState: 10 });
  standIn.sendSummary({ workoutState: 12 });
  await until(() => visible("#summary"), "the result");
  assert.equal(await text("#pace"), "-");
  assert.equal(await text("#power"), "-");
  assert.equal(await page.locator(".phase span.active").count(), 0, "no phase lit");
  assert.equal(await text("#summary-distance"), "600");
  assert.equal(await text("#summary-time"), "2:30.0");
  assert.equal(await text("#summary-split"), "2:05.0");
  assert.equal(await text("#summary-strokes"), "4");
  assert.equal(await text("#summary-rate"), "27.8"); // (26 + 27 + 28 + 30) / 4
  assert.equal(await visible("#summary .verify"), false);
  await page.screenshot({ path: path.join(shots, "intervals-result-390x844.png"), fullPage: true });
  assert.deepEqual(pageErrors, []);
});

// Every figure's text inside its card, the captions whole, and the pace's height to the
// others'. Run with the widest figures a piece shows.
function measure() {
  const box = (rect) => ({ left: rect.left, right: rect.right, top: rect.top, bottom: rect.bottom, height: rect.height });
  const textBox = (element) => {
    const range = document.createRange();
    range.selectNodeContents(element);
    return box(range.getBoundingClientRect());
  };
  return [...document.querySelectorAll(".figure")].filter((card) => card.offsetParent).map((card) => {
    const value = card.querySelector(".value");
    const caption = card.querySelector(".caption");
    return {
      id: value.id,
      card: box(card.getBoundingClientRect()),
      value: textBox(value),
      valueHeight: value.getBoundingClientRect().height,
      caption: textBox(caption),
      captionCut: caption.scrollWidth > caption.clientWidth,
    };
  });
}

const SIZES = [
  [320, 568, "phone"],
  [390, 844, "phone"],
  [844, 390, "phone on its side"],
  [768, 1024, "tablet"],
  [1024, 768, "tablet on its side"],
  [1366, 900, "laptop"],
  [1920, 1080, "wide screen"],
];
const TOP_FIGURES = ["power", "rate", "distance", "time", "heart-rate"];

test("at every screen size each figure fits its card, and on a phone the pace is the largest by far", async () => {
  // The widest a fixed piece shows: a 21097 m piece with an hour on the clock.
  standIn.sendSummary({ workoutState: 0, workoutType: 3, workoutIntervalCount: 0, intervalType: 255, distance: 0, duration: 0 });
  standIn.send("workoutProgrammed", { deviceNr: 0, distance: 21097, workoutType: "fixedDistance" });
  standIn.sendSummary({ workoutState: 1 });
  standIn.send("StrokeDataUpdate", strokeBody({ splitTime: 119900, power: 888, strokesPerMinute: 36, workDistance: 12345.6, workTime: 3599900 }));
  standIn.send("StrokeStatisticsUpdate", { averageForce: 301, driveLength: 1.52, driveTime: 800, heartRate: 188, peakForce: 1012, peakPosition: 0.4, work: 600 });
  await until(async () => (await text("#to-go")) === "8752", "the distance to go");
  assert.equal(await text("#to-go-label"), "m to go");
  assert.equal(await text("#time"), "59:59.9");
  assert.equal(await visible("#interval-figure"), false);

  for (const [width, height, what] of SIZES) {
    await page.setViewportSize({ width, height });
    const where = `${width}x${height} (${what})`;
    const { viewport, content } = await widths(page);
    assert.equal(content, viewport, `${where}: the page is ${content} px wide`);
    const figures = await page.evaluate(measure);
    assert.ok(figures.length >= 8, `${where}: ${figures.length} figures shown`);
    for (const f of figures) {
      for (const [part, rect] of [["text", f.value], ["caption", f.caption]]) {
        assert.ok(rect.left >= f.card.left - 0.5 && rect.right <= f.card.right + 0.5 &&
          rect.top >= f.card.top - 0.5 && rect.bottom <= f.card.bottom + 0.5,
          `${where}: the ${part} of ${f.id} (${JSON.stringify(rect)}) is outside its card (${JSON.stringify(f.card)})`);
      }
      assert.equal(f.captionCut, false, `${where}: the caption of ${f.id} is cut`);
    }
    if (width < height && width <= 600) {
      const pace = figures.find((f) => f.id === "pace").valueHeight;
      const highest = Math.max(...figures.filter((f) => TOP_FIGURES.includes(f.id)).map((f) => f.valueHeight));
      assert.ok(pace >= 3 * highest, `${where}: the pace is ${pace} px high, the others up to ${highest} px`);
    }
    await page.screenshot({ path: path.join(shots, `live-${width}x${height}.png`), fullPage: true });
  }
  assert.deepEqual(pageErrors, []);
});

test("a fixed-time piece on the real program ends with its result, and the same piece again counts its time down", async () => {
  const server = await startKelvane({ scenario: "workout=15s,start=0,pace=1:50,rate=30,rest=1" });
  const timed = await context.newPage();
  timed.on("pageerror", (error) => pageErrors.push(error));
  const LONG = { timeoutMs: 120000 };
  try {
    await timed.setViewportSize({ width: 390, height: 844 });
    await timed.goto(server.httpUrl);
    await waitFor(() => timed.isVisible("#summary"), { ...LONG, what: "the first piece's result" });
    const summary = await timed.evaluate(() => globalThis.kelvaneDashboard.summary);
    assert.equal(await timed.textContent("#summary-time"), formatTime(summary.endDuration));
    assert.equal(await timed.textContent("#summary-distance"), String(summary.endDistance));
    await timed.screenshot({ path: path.join(shots, "fixed-time-result-390x844.png"), fullPage: true });

    await waitFor(async () => (await timed.isVisible("#to-go-figure")) && !(await timed.isVisible("#summary")),
      { ...LONG, what: "the next piece's time to go" });
    assert.equal(await timed.textContent("#to-go-label"), "time to go");
    const left = async () => {
      const [m, s] = (await timed.textContent("#to-go")).split(":");
      return Number(m) * 60 + Number(s);
    };
    const first = await left();
    assert.ok(first > 0 && first <= 15, `time to go ${first} s`);
    await waitFor(async () => (await left()) < first, { ...LONG, what: "the time to go to count down" });
    await timed.screenshot({ path: path.join(shots, "fixed-time-to-go-390x844.png"), fullPage: true });
  } finally {
    await timed.close();
    await server.stop();
  }
  assert.deepEqual(pageErrors, []);
});
