// The dashboard's "Program a workout" panel in headless Chromium against the simulated
// monitor: a 100 m workout sent from the panel is taken by the monitor, which then rows it
// to its end. The page is the server's own, so it may direct the monitor.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, test } from "node:test";
import { outputDir, sleep, startKelvane, waitFor } from "./support/kelvane.mjs";
import { launchChromium } from "./support/browser.mjs";

const shots = outputDir("program-panel");
let server;
let context;
let page;
const pageErrors = [];

before(async () => {
  server = await startKelvane({ scenario: "units=1,start=0.5,pace=1:40,rate=30" });
  context = await launchChromium({ width: 1366, height: 900 });
  page = context.pages()[0] ?? (await context.newPage());
  page.on("pageerror", (error) => pageErrors.push(error));
  await page.goto(server.httpUrl);
});

after(async () => {
  await context?.close();
  await server?.stop();
});

test("a workout sent from the panel is taken by the monitor and rowed", async () => {
  await page.click("#program-panel summary");
  await page.selectOption("#program-panel select[name=kind]", { label: "Distance" });
  await page.fill("#program-panel input[name=value]", "100");
  const output = page.locator("#program-panel output");
  // One request at a time: each click shows "Sending..." until its own answer replaces it, so
  // the answer is read before the next is sent. Only "absent or busy" (the monitor not found
  // yet) and "Not connected" (the panel's own connection still opening) are worth sending again.
  const answer = await waitFor(
    async () => {
      await page.click("#program-panel button[type=submit]");
      const text = await waitFor(
        async () => {
          const shownNow = await output.textContent();
          return /^Sending/.test(shownNow) ? null : shownNow;
        },
        { timeoutMs: 20000, what: "the answer to the request" },
      );
      if (/took the workout/.test(text)) return text;
      assert.match(text, /absent or busy|Not connected/);
      await sleep(500);
      return null;
    },
    { timeoutMs: 40000, what: "the monitor took the workout" },
  );
  assert.match(answer, /^Monitor 1 took the workout/);
  await page.screenshot({ path: path.join(shots, "program-panel-1366.png") });
  // The dashboard's own connection sees the programmed workout end.
  await waitFor(async () => (await page.isVisible("#summary")) === true, {
    timeoutMs: 90000,
    what: "the 100 m summary",
  });
  const metres = Number(await page.textContent("#summary-distance"));
  assert.ok(metres >= 100 && metres < 110, `summary distance ${metres}`);
  assert.deepEqual(pageErrors, []);
});
