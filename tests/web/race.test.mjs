// The race view in headless Chromium against three simulated monitors rowing 100 m at three
// paces and rates: a lane each in device order with its own values, the fastest boat ahead
// and leading, finished lanes showing their time, and the third monitor unplugged during the
// rest and plugged back: its lane alone shows it lost, then carries on. Screenshots go to the
// test's output folder.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, test } from "node:test";
import { outputDir, startKelvane, waitFor } from "./support/kelvane.mjs";
import { launchChromium, widths } from "./support/browser.mjs";

const shots = outputDir("race");
const PACES = ["1:55", "2:05", "2:15"];
const RATES = [30, 26, 22];
const LONG = 120000;

let server;
let context;
let page;
const pageErrors = [];

const race = (expression, arg) => page.evaluate(expression, arg);
const laneState = (i) => page.getAttribute(`#lanes li:nth-child(${i + 1})`, "data-state");
const laneText = (i, cls) => page.textContent(`#lanes li:nth-child(${i + 1}) .${cls}`);
const seconds = (text) => {
  const [m, s] = text.split(":");
  return Number(m) * 60 + Number(s);
};

async function until(condition, what, timeoutMs = LONG) {
  return waitFor(
    async () => {
      if (pageErrors.length) throw pageErrors[0];
      return condition();
    },
    { timeoutMs, what },
  );
}

before(async () => {
  // The workouts end after about 23, 25 and 27 s; the third monitor is away from 32 s to 45 s.
  server = await startKelvane({
    scenario: `units=3,workout=100m,start=0,pace=${PACES.join("/")},rate=${RATES.join("/")},rest=60,unplug=32,replug=45,faultunit=2`,
  });
  context = await launchChromium({ width: 1366, height: 900 });
  page = context.pages()[0] ?? (await context.newPage());
  page.on("pageerror", (error) => pageErrors.push(error));
  await page.goto(`${server.httpUrl}race`);
});

after(async () => {
  await context?.close();
  await server?.stop();
});

test("three lanes in device order, each with its own monitor's pace and rate", async () => {
  await until(async () => (await page.locator("#lanes li").count()) === 3, "three lanes");
  assert.deepEqual(await page.locator("#lanes .lane-number").allTextContents(), ["1", "2", "3"]);
  // Some strokes each, ten seconds into the race.
  await until(() => race(() => globalThis.kelvaneRace.lanes.every((l) => l.time >= 10000)), "ten seconds rowed");
  for (let i = 0; i < 3; i += 1) {
    assert.ok(Math.abs(seconds(await laneText(i, "pace")) - seconds(PACES[i])) <= 3, `lane ${i + 1} pace`);
    assert.ok(Math.abs(Number(await laneText(i, "rate")) - RATES[i]) <= 2, `lane ${i + 1} rate`);
    assert.match(await laneText(i, "power"), /^\d+$/);
    assert.match(await laneText(i, "distance"), /^\d+ m$/);
  }
  const standing = await race(() => [0, 1, 2].map((i) => globalThis.kelvaneRace.standing(i)));
  assert.ok(standing[0] > standing[1] && standing[1] > standing[2], `standing ${standing}`);
  assert.equal(await page.getAttribute("#lanes li:nth-child(1)", "data-leader"), "true");
  const bars = await page.locator("#lanes .bar").evaluateAll((all) => all.map((b) => b.getBoundingClientRect().width));
  assert.ok(bars[0] > bars[2], `bars ${bars}`);
  await page.screenshot({ path: path.join(shots, "1-racing-1366.png") });
});

test("finished lanes show their time, and the view fits a phone", async () => {
  await until(async () => {
    for (let i = 0; i < 3; i += 1) if ((await laneState(i)) !== "finished") return false;
    return true;
  }, "every lane to finish");
  const times = [];
  for (let i = 0; i < 3; i += 1) {
    const status = await page.textContent(`#lanes li:nth-child(${i + 1}) .lane-status`);
    const match = status.match(/^Finished: 100 m in (\d+:\d\d\.\d)$/);
    assert.ok(match, status);
    times.push(seconds(match[1]));
  }
  assert.ok(times[0] < times[1] && times[1] < times[2], `times ${times}`);
  await page.screenshot({ path: path.join(shots, "2-finished-1366.png") });
  for (const width of [320, 390]) {
    await page.setViewportSize({ width, height: 844 });
    const { viewport, content } = await widths(page);
    assert.equal(content, viewport, `no sideways scrolling at ${width} px`);
  }
  await page.screenshot({ path: path.join(shots, "3-finished-390.png"), fullPage: true });
  await page.setViewportSize({ width: 1366, height: 900 });
});

test("an unplugged monitor's lane alone shows it lost, and comes back", async () => {
  await until(async () => (await laneState(2)) === "lost", "lane 3 lost");
  await page.screenshot({ path: path.join(shots, "4-lane-3-unplugged.png") });
  // The other two hear the error too, and learn that it was not theirs.
  await until(async () => (await laneState(0)) !== "lost" && (await laneState(1)) !== "lost", "lanes 1 and 2 well");
  await until(async () => (await laneState(2)) !== "lost", "lane 3 back");
  assert.equal(await page.locator("#lanes li").count(), 3);
});
