// Running a race from the race view in headless Chromium against eight simulated monitors:
// the set-up panel with a name per lane (remembered by the monitor's serial), a false start
// named on the screen and the race cancelled, the restart counted down, placings and bars on
// one scale while rowing, each finished lane's time and pace, the result table and its CSV.
// Eight lanes fit 1920x1080 and 1366x768; screenshots go to the test's output folder.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, test } from "node:test";
import { outputDir, startKelvane, waitFor } from "./support/kelvane.mjs";
import { launchChromium } from "./support/browser.mjs";

const shots = outputDir("race-run");
const NAMES = ["Ada", "Ben", "Cy", "Dee", "Eli", "Fay", "Gus", "Hal"];
const LONG = 120000;

let server;
let context;
let page;
const pageErrors = [];

const raceState = () => page.evaluate(() => globalThis.kelvaneRace.state);

async function until(condition, what, timeoutMs = LONG) {
  return waitFor(
    async () => {
      if (pageErrors.length) throw pageErrors[0];
      return condition();
    },
    { timeoutMs, what },
  );
}

async function startFromThePanel() {
  if (!(await page.locator("#race-setup").evaluate((d) => d.open))) await page.click("#race-setup summary");
  await until(async () => (await page.locator("#race-monitors li").count()) === 8, "eight monitors offered");
  await page.fill("#race-value", "100");
  await page.fill("#race-countdown", "3");
  await page.click("#race-start");
}

before(async () => {
  // Nobody rows before the start; unit 3 (lane 4) pulls at "attention" in the first race.
  server = await startKelvane({
    scenario:
      "units=8,start=300,rest=60,reaction=0.2/0.3/0.25/0.4/0.2/0.35/0.3/0.25,falsestart=3," +
      "pace=1:30/1:36/1:42/1:48/1:54/2:00/2:06/2:12",
  });
  context = await launchChromium({ width: 1920, height: 1080 });
  page = context.pages()[0] ?? (await context.newPage());
  page.on("pageerror", (error) => pageErrors.push(error));
  await page.goto(`${server.httpUrl}race`);
  await until(async () => (await page.locator("#lanes li").count()) === 8, "eight lanes");
});

after(async () => {
  await context?.close();
  await server?.stop();
});

test("a false start is named and cancels the race; the names stay with the monitors", async () => {
  await page.click("#race-setup summary");
  await until(async () => (await page.locator("#race-monitors li").count()) === 8, "eight monitors offered");
  for (let i = 0; i < 8; i += 1) await page.fill(`#race-monitors li:nth-child(${i + 1}) input[type=text]`, NAMES[i]);
  await startFromThePanel();
  await until(async () => (await raceState())?.state === "cancelled", "the false start");
  assert.equal(await page.textContent("#race-call"), "False start: Dee");
  assert.equal(await page.getAttribute("#lanes li:nth-child(4)", "data-falsestart"), "true");
  await page.screenshot({ path: path.join(shots, "false-start-1920x1080.png") });
  // Remembered by serial number: a fresh page offers the same names.
  await page.reload();
  await until(async () => (await page.locator("#lanes li").count()) === 8, "eight lanes again");
  await page.click("#race-setup summary");
  await until(async () => (await page.locator("#race-monitors li").count()) === 8, "eight monitors offered");
  assert.equal(await page.inputValue("#race-monitors li:nth-child(2) input[type=text]"), "Ben");
});

test("the restart is counted down, rowed on one scale and ends in a result to download", async () => {
  await startFromThePanel();
  await until(async () => (await raceState())?.state === "countdown", "the countdown");
  await until(async () => (await page.textContent("#race-call")) === "attention", "attention");
  await page.screenshot({ path: path.join(shots, "countdown-1920x1080.png") });
  await until(async () => (await raceState())?.state === "rowing" && (await raceState()).lanes[0].distance > 40, "half way");
  await page.waitForTimeout(600);
  const rowing = await raceState();
  for (const lane of rowing.lanes) assert.ok(lane.place >= 1 && lane.distance <= 100, JSON.stringify(lane));
  const leaderText = await page.textContent("#lanes li:nth-child(1) .lane-place");
  assert.match(leaderText, /^1st · \d+ m to go$/);
  assert.match(await page.textContent("#lanes li:nth-child(8) .lane-place"), /^8\. (-\d+ m|level) · \d+ m to go$/);
  await page.screenshot({ path: path.join(shots, "rowing-1920x1080.png") });

  await until(async () => (await raceState())?.state === "finished", "the finish");
  await page.waitForTimeout(400);
  const result = await raceState();
  assert.deepEqual(result.lanes.map((l) => l.place), [1, 2, 3, 4, 5, 6, 7, 8]);
  for (let i = 0; i < 8; i += 1) {
    const status = await page.textContent(`#lanes li:nth-child(${i + 1}) .lane-status`);
    assert.match(status, /^\d:\d\d\.\d · \d:\d\d\.\d \/500 m$/, status);
    const width = await page.$eval(`#lanes li:nth-child(${i + 1}) .bar`, (bar) => bar.style.width);
    assert.equal(parseFloat(width), 100); // a finished lane is at the line, never past it
  }
  assert.match(await page.textContent("#lanes li:nth-child(2) .lane-place"), /^2\. \+\d+\.\d s$/);
  assert.equal(await page.locator("#race-results tbody tr").count(), 8);
  const href = await page.getAttribute("#race-download", "href");
  const csv = await page.evaluate(async (url) => (await fetch(url)).text(), href);
  assert.equal(csv.trim().split("\r\n").length, 9);
  assert.match(csv, /\r\n1,1,Ada,/);
  const atFull = await page.locator("#lanes li:nth-child(8)").boundingBox();
  assert.ok(atFull.y + atFull.height <= 1080, `lane 8 ends at ${atFull.y + atFull.height}`);
  await page.screenshot({ path: path.join(shots, "result-1920x1080.png") });

  await page.setViewportSize({ width: 1366, height: 768 });
  await page.waitForTimeout(300);
  const lastLane = await page.locator("#lanes li:nth-child(8)").boundingBox();
  assert.ok(lastLane.y + lastLane.height <= 768, `lane 8 ends at ${lastLane.y + lastLane.height}`);
  await page.screenshot({ path: path.join(shots, "result-1366x768.png") });
  assert.equal(pageErrors.length, 0);
});
