// The dashboard's kept workouts in headless Chromium against the real program: a short fixed
// workout rowed with the page open is labelled "in progress" while rowed, then listed as
// finished on a card with its files as buttons; a link gives the FIT file, and showing it
// again draws its pace and power with axes and lists its 500 m splits and every stroke. On a
// phone (390 px) the cards need no sideways scrolling and every button is 44 px high. With
// uploads on and the key refused by the service (a loopback stand-in answering 401), the
// panel tells so and each card shows its upload waiting, with an Upload button. Beside the
// plot the average force curve of the drives is drawn; a workout without curves has none.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { chromium } from "playwright-core";
import { chromiumOnPath, outputDir, startKelvane, waitFor } from "./support/kelvane.mjs";

const shots = outputDir("workouts");
const API_KEY = "web-test-key-never-shown";
let server;
let service;
let serviceRequests = 0;
let context;
let page;
const pageErrors = [];

before(async () => {
  // intervals.icu's stand-in: the key is refused, as the service answers a wrong one.
  service = http.createServer((request, response) => {
    serviceRequests++;
    request.resume();
    response.writeHead(401, { "Content-Type": "application/json" });
    response.end('{"status":401,"error":"Unauthorized"}');
  });
  await new Promise((resolve) => service.listen(0, "127.0.0.1", resolve));
  // 100 m at 1:00 per 500 m: a finished workout in about 12 s, then a long rest.
  server = await startKelvane({
    scenario: "workout=100m,start=0,pace=1:00,rate=40,rest=600",
    settings: {
      intervalsAthleteId: "i4711",
      intervalsApiKey: API_KEY,
      intervalsUrl: `http://127.0.0.1:${service.address().port}`,
    },
  });
  context = await chromium.launchPersistentContext(mkdtempSync(path.join(tmpdir(), "kelvane-chromium-")), {
    executablePath: chromiumOnPath(),
    headless: true,
    args: ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
    viewport: { width: 1280, height: 1400 },
  });
  page = context.pages()[0] ?? (await context.newPage());
  page.on("pageerror", (error) => pageErrors.push(error));
  await page.goto(server.httpUrl);
});

after(async () => {
  await context?.close();
  await server?.stop();
  service?.close();
});

test("a workout is in progress while rowed, then listed as finished with its files and shown again", async () => {
  const listUrl = new URL("/workouts", server.httpUrl);
  const rowing = await waitFor(async () => {
    const answer = await (await fetch(listUrl)).json();
    return answer.workouts.find((w) => w.inProgress);
  }, { timeoutMs: 60000, what: "a workout being rowed" });
  await page.reload();
  const rowingCard = page.locator(`#workout-rows li[data-workout="${rowing.id}"]`);
  await rowingCard.waitFor({ timeout: 30000 });
  assert.match(await rowingCard.innerText(), /in progress/);
  assert.doesNotMatch(await rowingCard.innerText(), /unfinished/);

  const finished = await waitFor(async () => {
    const answer = await (await fetch(listUrl)).json();
    return answer.workouts.find((w) => w.finished && w.upload);
  }, { timeoutMs: 120000, what: "a finished workout" });
  await page.reload();
  const card = page.locator(`#workout-rows li[data-workout="${finished.id}"]`);
  await card.waitFor({ timeout: 30000 });
  const text = await card.innerText();
  assert.match(text, /finished/);
  assert.match(text, /Monitor 1 \(PM5\)/, "monitors counted from 1 for people");
  assert.doesNotMatch(text, /#0/);
  const fitHref = await card.locator("a", { hasText: "FIT" }).getAttribute("href");
  assert.equal(fitHref, `/workouts/${finished.id}.fit`);
  const fit = await fetch(new URL(fitHref, server.httpUrl));
  assert.equal(fit.status, 200);
  const bytes = new Uint8Array(await fit.arrayBuffer());
  assert.equal(new TextDecoder().decode(bytes.slice(8, 12)), ".FIT");

  // The refused key: one notice above the cards, the upload waiting, nothing more sent.
  await page.locator("#workouts-notice .notice").waitFor({ timeout: 30000 });
  assert.match(await page.locator("#workouts-notice").innerText(), /refused the API key \(HTTP 401\)/);
  assert.match(text, /upload waiting/);
  assert.equal(serviceRequests, 1);
  assert.ok(!(await page.content()).includes(API_KEY), "the key is never on a page");
  assert.ok(!server.log().includes(API_KEY), "the key is never logged");

  await card.locator("button.show").click();
  await page.locator("#workout-strokes tr").nth(finished.strokes - 1).waitFor({ timeout: 30000 });
  assert.equal(await page.locator("#workout-strokes tr").count(), finished.strokes);
  assert.equal(await page.locator("#workout-splits tr").count(), 1, "100 m: one split, the rest");
  const drawn = await page.evaluate(() => {
    const canvas = document.getElementById("workout-chart");
    const pixels = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    let coloured = 0;
    for (let i = 3; i < pixels.length; i += 4) if (pixels[i] > 0) coloured++;
    return coloured;
  });
  assert.ok(drawn > 500, `pace and power drawn (${drawn} pixels)`);
  // Beside the plot, the average force curve of the drives, from the workout's detail.
  const detail = await (await fetch(new URL(`/workouts/${finished.id}`, server.httpUrl))).json();
  assert.equal(detail.id, finished.id);
  assert.equal(detail.averageForceCurve.forces.length, 50);
  assert.ok(detail.averageForceCurve.strokes >= finished.strokes - 1 && detail.averageForceCurve.strokes <= finished.strokes,
    `the simulated drives have curves (${detail.averageForceCurve.strokes} of ${finished.strokes})`);
  const peak = Math.max(...detail.averageForceCurve.forces);
  const peakAt = detail.averageForceCurve.forces.indexOf(peak) / 49;
  assert.ok(peakAt > 0.2 && peakAt < 0.8, `a drive's bell peaks inside the drive (${peakAt})`);
  const curveChart = page.locator("#workout-force-curve");
  assert.ok(await curveChart.isVisible(), "the average force curve is shown");
  assert.match(await page.locator("#workout-view figcaption").innerText(),
    new RegExp(`average force curve.*\\(${detail.averageForceCurve.strokes} strokes\\)`));
  const curveBox = await curveChart.boundingBox();
  const plotBox = await page.locator("#workout-chart").boundingBox();
  assert.ok(curveBox.x >= plotBox.x + plotBox.width && Math.abs(curveBox.y - plotBox.y) < 60,
    `beside the plot on a wide screen (${JSON.stringify(curveBox)} by ${JSON.stringify(plotBox)})`);
  const curvePixels = await page.evaluate(() => {
    const canvas = document.getElementById("workout-force-curve");
    const pixels = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    let coloured = 0;
    for (let i = 3; i < pixels.length; i += 4) if (pixels[i] > 0) coloured++;
    return coloured;
  });
  assert.ok(curvePixels > 300, `the curve drawn (${curvePixels} pixels)`);
  await page.screenshot({ path: path.join(shots, "workout-shown.png"), fullPage: true });
  await page.locator("#workout-view .charts").screenshot({ path: path.join(shots, "workout-force-curve.png") });

  // A phone: no sideways scroll, 44 px targets, the chart within the screen.
  await page.setViewportSize({ width: 390, height: 844 });
  await page.reload();
  await card.waitFor({ timeout: 30000 });
  await card.locator("button.show").click();
  await page.locator("#workout-strokes tr").nth(finished.strokes - 1).waitFor({ timeout: 30000 });
  const layout = await page.evaluate(() => ({
    scrollWidth: document.documentElement.scrollWidth,
    clientWidth: document.documentElement.clientWidth,
    targets: [...document.querySelectorAll("#workouts .actions a, #workouts .actions button")].map((b) => {
      const box = b.getBoundingClientRect();
      return { text: b.textContent, height: box.height, width: box.width, right: box.right };
    }),
    chartRight: document.getElementById("workout-chart").getBoundingClientRect().right,
    curveRight: document.getElementById("workout-force-curve").getBoundingClientRect().right,
  }));
  assert.ok(layout.scrollWidth <= layout.clientWidth, `no sideways scroll (${layout.scrollWidth} > ${layout.clientWidth})`);
  assert.ok(layout.targets.length >= 5);
  for (const target of layout.targets) {
    assert.ok(target.height >= 44 && target.width >= 44, `${target.text}: ${target.width}x${target.height}`);
    assert.ok(target.right <= 390, `${target.text} within the screen`);
  }
  assert.ok(layout.chartRight <= 390);
  assert.ok(layout.curveRight <= 390, "the curve below the plot on a phone, within the screen");
  await card.scrollIntoViewIfNeeded();
  await page.screenshot({ path: path.join(shots, "workouts-390.png"), fullPage: true });
  assert.deepEqual(pageErrors, []);
});

test("a workout whose strokes have no force curve is shown without the curve chart", async () => {
  // A workout kept without force points (as a monitor that gave none would leave it).
  const id = "20261219-070000-0";
  const stroke = (i) => `s ${i * 2000} ${(i * 2).toFixed(2)} ${(i * 10).toFixed(1)} 0 0 100.00 350 30 110 ${i} - - - f -\n`;
  const folder = path.join(server.home, "data", "Morwen", "Kelvane", "workouts");
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  writeFileSync(path.join(folder, `${id}.workout`),
    `kelvane-workout 1\nmonitor 0 PM5 430123456\nstart 2026-12-19T07:00:00Z 1\n${[1, 2, 3].map(stroke).join("")}end 6000 unfinished test\n`,
    { mode: 0o600 });
  const detail = await waitFor(async () => {
    const response = await fetch(new URL(`/workouts/${id}`, server.httpUrl));
    return response.ok && (await response.json());
  }, { what: "the written workout's detail" });
  assert.equal(detail.strokes, 3);
  assert.equal("averageForceCurve" in detail, false);

  await page.setViewportSize({ width: 1280, height: 1400 });
  await page.reload();
  const card = page.locator(`#workout-rows li[data-workout="${id}"]`);
  await card.waitFor({ timeout: 30000 });
  await card.locator("button.show").click();
  await page.locator("#workout-strokes tr").nth(2).waitFor({ timeout: 30000 });
  assert.equal(await page.locator("#workout-strokes tr").count(), 3);
  assert.ok(await page.locator("#workout-chart").isVisible());
  assert.equal(await page.locator("#workout-force-curve").count(), 0, "no curve, no chart");
  await page.screenshot({ path: path.join(shots, "workout-without-curve.png"), fullPage: true });
  assert.deepEqual(pageErrors, []);
});
