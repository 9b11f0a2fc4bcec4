// The TypeScript declarations of the client under --strict: a page's use of every event and
// option compiles with the browser's WebSocket (the DOM's library) and with the ws package's
// (Node's types, no DOM), and the marked misuses are errors (tsc fails on an unused
// @ts-expect-error).
import { execFileSync } from "node:child_process";
import { createRequire } from "node:module";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const tsc = createRequire(import.meta.url).resolve("typescript/bin/tsc");

// Each project (types/tsconfig.*.json) is strict, emits nothing and names its libraries.
function typeCheck(project) {
  execFileSync(process.execPath, [tsc, "--project", path.join(here, "types", project)], { stdio: "inherit" });
}

test("a page's use type-checks with the browser's WebSocket", () => {
  typeCheck("tsconfig.dom.json");
});

test("a Node program's use type-checks with the ws package's WebSocket", () => {
  typeCheck("tsconfig.ws.json");
});
