// Debian's chromium, headless, through playwright-core: one fresh profile per launch.
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";
import { chromiumOnPath } from "./kelvane.mjs";

export async function launchChromium(viewport = { width: 1280, height: 1000 }) {
  return chromium.launchPersistentContext(mkdtempSync(path.join(tmpdir(), "kelvane-chromium-")), {
    executablePath: chromiumOnPath(),
    headless: true,
    args: [
      "--headless",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
    viewport,
  });
}

/** The page's width and the width of what it holds: equal unless it scrolls sideways. */
export function widths(page) {
  return page.evaluate(() => ({
    viewport: document.documentElement.clientWidth,
    content: Math.max(document.documentElement.scrollWidth, document.body.scrollWidth),
  }));
}
