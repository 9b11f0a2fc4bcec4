// The board (web/board.html) in headless Chromium, opened from the file system, reading a real
// mosquitto broker's WebSocket listener, while the real program publishes two simulated
// monitors to it: both rowers appear with pace, rate, distance and phase, and the station is
// dimmed once the program is gone and the broker's last will says offline.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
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
  assert.equal(await view(() => globalThis.kelvaneBoard.stations.get("web")), "online");
  assert.equal(await view(() => globalThis.kelvaneBoard.paceText(125000)), "2:05.0");
  await page.screenshot({ path: path.join(shots, "1-two-rowers.png") });
  assert.deepEqual(pageErrors, []);
});

test("a station whose program is gone is dimmed by the broker's last will", async () => {
  await server.stop();
  await waitFor(async () => (await page.locator('[data-rower="web/0"].offline').count()) === 1,
    { timeoutMs: LONG, what: "the station to be dimmed" });
  assert.equal(await view(() => globalThis.kelvaneBoard.stations.get("web")), "offline");
  await page.screenshot({ path: path.join(shots, "2-offline.png") });
});
