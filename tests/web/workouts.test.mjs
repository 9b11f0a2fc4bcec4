// The dashboard's kept workouts in headless Chromium against the real program: a short fixed
// workout rowed with the page open is listed as finished with its links, a link gives the FIT
// file, and showing it again draws its pace and power and lists every stroke.
import assert from "node:assert/strict";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { chromium } from "playwright-core";
import { chromiumOnPath, outputDir, startKelvane, waitFor } from "./support/kelvane.mjs";

const shots = outputDir("workouts");
let server;
let context;
let page;
const pageErrors = [];

before(async () => {
  // 100 m at 1:00 per 500 m: a finished workout in about 12 s, then a long rest.
  server = await startKelvane({ scenario: "workout=100m,start=0,pace=1:00,rate=40,rest=600" });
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
});

test("a finished workout is listed with its files and shown again", async () => {
  const listUrl = new URL("/workouts", server.httpUrl);
  const finished = await waitFor(async () => {
    const answer = await (await fetch(listUrl)).json();
    return answer.workouts.find((w) => w.finished);
  }, { timeoutMs: 120000, what: "a finished workout" });
  await page.reload();
  const row = page.locator(`#workout-rows tr[data-workout="${finished.id}"]`);
  await row.waitFor({ timeout: 30000 });
  assert.match(await row.innerText(), /finished/);
  const fitHref = await row.locator("a", { hasText: "FIT" }).getAttribute("href");
  assert.equal(fitHref, `/workouts/${finished.id}.fit`);
  const fit = await fetch(new URL(fitHref, server.httpUrl));
  assert.equal(fit.status, 200);
  const bytes = new Uint8Array(await fit.arrayBuffer());
  assert.equal(new TextDecoder().decode(bytes.slice(8, 12)), ".FIT");

  await row.locator("button").click();
  await page.locator("#workout-strokes tr").nth(finished.strokes - 1).waitFor({ timeout: 30000 });
  assert.equal(await page.locator("#workout-strokes tr").count(), finished.strokes);
  const drawn = await page.evaluate(() => {
    const canvas = document.getElementById("workout-chart");
    const pixels = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    let coloured = 0;
    for (let i = 3; i < pixels.length; i += 4) if (pixels[i] > 0) coloured++;
    return coloured;
  });
  assert.ok(drawn > 500, `pace and power drawn (${drawn} pixels)`);
  await page.screenshot({ path: path.join(shots, "workout-shown.png"), fullPage: true });
  assert.deepEqual(pageErrors, []);
});
