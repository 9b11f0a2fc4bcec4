// The board (web/board.html) in headless Chromium, opened from the file system, reading a real
// mosquitto broker's WebSocket listener, while the real program publishes two simulated
// monitors to it: both rowers appear as "Monitor 1" and "Monitor 2" with pace, rate, distance
// and phase; sixteen rowers share a projector's screen in large type; and the station is
// shown offline with its last-seen time once the program is gone and the broker's last will
// says so.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { after, before, test } from "node:test";
import { chromium } from "playwright-core";
import { accepting, chromiumOnPath, freePort, outputDir, sourceDir, startKelvane, waitFor } from "./support/kelvane.mjs";

const shots = outputDir("board");
const LONG = 120000;

let broker;
let server;
let context;
let page;
const pageErrors = [];

// Debian's mosquitto on two free loopback ports: MQTT for the program, WebSocket for the page.
async function startBroker() {
  const folder = mkdtempSync(path.join(tmpdir(), "kelvane-board-broker-"));
  const mqttPort = await freePort();
  const wsPort = await freePort();
  const user = process.getuid?.() === 0 ? "user root\n" : "";
  writeFileSync(path.join(folder, "mosquitto.conf"),
    `${user}persistence false\nallow_anonymous true\n` +
    `listener ${mqttPort} 127.0.0.1\nlistener ${wsPort} 127.0.0.1\nprotocol websockets\n`);
  const child = spawn("mosquitto", ["-c", path.join(folder, "mosquitto.conf")], { stdio: "ignore" });
  await waitFor(() => accepting(mqttPort), { what: "the broker to listen" });
  await waitFor(() => accepting(wsPort), { what: "the broker's WebSocket listener" });
  return { mqttPort, wsPort, stop: () => child.kill("SIGTERM") };
}

const view = (expression, argument) => page.evaluate(expression, argument);
const field = (rower, name) => page.textContent(`[data-rower="${rower}"] [data-field="${name}"]`);

before(async () => {
  broker = await startBroker();
  server = await startKelvane({
    scenario: "units=2,start=0,rate=30",
    extraArgs: ["--mqtt", `127.0.0.1:${broker.mqttPort}`, "--station", "web"],
  });
  context = await chromium.launchPersistentContext(mkdtempSync(path.join(tmpdir(), "kelvane-chromium-")), {
    executablePath: chromiumOnPath(),
    headless: true,
    args: ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
    viewport: { width: 1000, height: 600 },
  });
  page = context.pages()[0] ?? (await context.newPage());
  page.on("pageerror", (error) => pageErrors.push(error));
  const board = pathToFileURL(path.join(sourceDir, "web/board.html"));
  board.search = `?broker=ws://127.0.0.1:${broker.wsPort}&prefix=kelvane`;
  await page.goto(board.href);
});

after(async () => {
  await context?.close();
  await server?.stop();
  broker?.stop();
});

test("every rower of the station shows pace, rate, distance and phase", async () => {
  await waitFor(async () => (await page.getAttribute("body", "data-state")) === "connected",
    { timeoutMs: LONG, what: "the board to connect" });
  for (const rower of ["web/0", "web/1"]) {
    await waitFor(async () => (await page.locator(`[data-rower="${rower}"]`).count()) === 1 &&
      (await field(rower, "rate")) !== "–", { timeoutMs: LONG, what: `a stroke of ${rower}` });
    assert.match(await field(rower, "pace"), /^\d+:\d\d\.\d$/);
    assert.ok(Number(await field(rower, "rate")) > 0);
    assert.match(await field(rower, "distance"), /^\d+$/);
    assert.match(await field(rower, "phase"), /^(Catch|Drive|Dwell|Recovery)$/);
  }
  // People count from 1; the topics from 0.
  assert.equal(await page.textContent('[data-rower="web/0"] h2 span'), "web · Monitor 1");
  assert.equal(await page.textContent('[data-rower="web/1"] h2 span'), "web · Monitor 2");
  assert.equal(await view(() => globalThis.kelvaneBoard.stations.get("web").status), "online");
  assert.equal(await view(() => globalThis.kelvaneBoard.paceText(125000)), "2:05.0");
  await page.screenshot({ path: path.join(shots, "1-two-rowers.png") });
  assert.deepEqual(pageErrors, []);
});

// Every value's text inside its card, and the smallest value's type size.
function measureCards() {
  const cards = [...document.querySelectorAll(".rower")];
  const outside = cards.flatMap((card) => {
    const c = card.getBoundingClientRect();
    return [...card.querySelectorAll(".value, h2 span, .seen")].filter((value) => value.textContent !== "").filter((value) => {
      const range = document.createRange();
      range.selectNodeContents(value);
      const r = range.getBoundingClientRect();
      return !(r.left >= c.left - 0.5 && r.right <= c.right + 0.5 && r.top >= c.top - 0.5 && r.bottom <= c.bottom + 0.5);
    }).map((value) => `${card.dataset.rower} ${value.dataset.field}`);
  });
  const sizes = [...document.querySelectorAll(".rower .value")].map((v) => parseFloat(getComputedStyle(v).fontSize));
  return { cards: cards.length, outside, smallest: Math.min(...sizes), scrolls: document.documentElement.scrollWidth > innerWidth };
}

test("sixteen rowers share a projector's screen, every value at least 48 px high", async () => {
  // Fourteen more rowers of another station, published to the broker as a Kelvane would.
  for (let device = 0; device < 14; device += 1) {
    const stroke = { data: { distance: 0, splitTime: 105300, strokesPerMinute: 32, workDistance: 10234.5 }, messageType: "StrokeDataUpdate" };
    execFileSync("mosquitto_pub", ["-h", "127.0.0.1", "-p", String(broker.mqttPort), "-t", `kelvane/zz/${device}/StrokeDataUpdate`,
      "-m", JSON.stringify(stroke)], { timeout: 10000 });
  }
  await waitFor(async () => (await page.locator(".rower").count()) === 16, { timeoutMs: LONG, what: "sixteen rowers" });
  await page.setViewportSize({ width: 1920, height: 1080 });
  await page.screenshot({ path: path.join(shots, "2-sixteen-1920x1080.png") });
  const { cards, outside, smallest, scrolls } = await view(measureCards);
  assert.equal(cards, 16);
  assert.deepEqual(outside, [], "every value inside its card");
  assert.ok(smallest >= 48, `the smallest value is ${smallest} px`);
  assert.equal(scrolls, false);
  assert.equal(await page.textContent('[data-rower="zz/13"] h2 span'), "zz · Monitor 14");
});

test("a station whose program is gone is shown offline with its last-seen time, its phase cleared", async () => {
  await page.setViewportSize({ width: 1000, height: 600 });
  await server.stop();
  await waitFor(async () => (await page.locator('[data-rower="web/0"].offline').count()) === 1,
    { timeoutMs: LONG, what: "the station to be offline" });
  assert.equal(await view(() => globalThis.kelvaneBoard.stations.get("web").status), "offline");
  for (const rower of ["web/0", "web/1"]) {
    assert.equal(await field(rower, "phase"), "offline");
    assert.match(await field(rower, "seen"), /^last seen \d\d:\d\d:\d\d/);
  }
  assert.equal(await page.locator('[data-rower="zz/0"].offline').count(), 0, "another station stays");
  await page.screenshot({ path: path.join(shots, "3-offline.png") });
  assert.deepEqual((await view(measureCards)).outside, [], "the last-seen time inside its card");
});
