// The client as a package: `npm pack` of web/ holds the module, its declarations and
// verify-summary with their exports and the README, at the program's version, and the
// CommonJS entry made from them; installed from the tarball into an empty project it imports
// from Node (ESM) and type-checks in TypeScript, and into a CommonJS project it is required
// (the same exports) and type-checks there too.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { before, test } from "node:test";
import { sourceDir } from "./support/kelvane.mjs";

const webDir = path.join(sourceDir, "web");
const manifest = JSON.parse(readFileSync(path.join(webDir, "package.json"), "utf8"));
const tsc = createRequire(import.meta.url).resolve("typescript/bin/tsc");
const npm = (args, cwd) =>
  execFileSync("npm", [...args, "--no-audit", "--no-fund", "--loglevel=error"], { cwd, encoding: "utf8" });

let work;
let packed;

before(() => {
  work = mkdtempSync(path.join(tmpdir(), "kelvane-package-"));
  [packed] = JSON.parse(npm(["pack", webDir, "--json", "--pack-destination", work], work));
});

test("the version follows the program's", () => {
  const [, version] = readFileSync(path.join(sourceDir, "CMakeLists.txt"), "utf8").match(/project\(kelvane VERSION ([0-9.]+)/);
  const [major, minor = "0", patch = "0"] = version.split(".");
  assert.equal(manifest.version, `${major}.${minor}.${patch}`);
  assert.equal(manifest.private, undefined, "the package can be published");
});

test("the tarball holds the module, the declarations, verify-summary, their CommonJS entry and the README", () => {
  assert.deepEqual(packed.files.map((f) => f.path).sort(), [
    "README.md",
    "kelvane-client.cjs",
    "kelvane-client.d.cts",
    "kelvane-client.d.ts",
    "kelvane-client.js",
    "package.json",
    "verify-summary.cjs",
    "verify-summary.d.cts",
    "verify-summary.d.ts",
    "verify-summary.js",
  ]);
});

test("installed into an empty project it imports from Node and type-checks in TypeScript", () => {
  const project = path.join(work, "project");
  mkdirSync(project);
  writeFileSync(path.join(project, "package.json"), JSON.stringify({ name: "a-page", private: true, type: "module" }));
  npm(["install", "--offline", path.join(work, packed.filename)], project);

  writeFileSync(
    path.join(project, "check.mjs"),
    `import { KelvaneClient, hasEndValues, isEndOfWorkoutStroke } from "kelvane-client";
import { summaryHash, verifySummary } from "kelvane-client/verify-summary";
const secret = "x".repeat(30);
const summary = { endDistance: 2000, endDuration: 452300, timeStamp: "2026-12-18T19:54:53Z" };
summary.hash = summaryHash(secret, summary, "s");
const client = new KelvaneClient({ WebSocket: class {}, connect: false });
console.log(JSON.stringify([typeof KelvaneClient, client.state, hasEndValues(summary),
  verifySummary(secret, summary, "s"), isEndOfWorkoutStroke({ workTime: 0, distance: 5 })]));
`,
  );
  const answer = execFileSync(process.execPath, ["check.mjs"], { cwd: project, encoding: "utf8" });
  assert.deepEqual(JSON.parse(answer), ["function", "closed", true, true, true]);

  writeFileSync(
    path.join(project, "check.ts"),
    `import { KelvaneClient, hasEndValues, type TrainingData } from "kelvane-client";
import { verifySummary } from "kelvane-client/verify-summary";
const client = new KelvaneClient({ url: "ws://localhost:9002/pm3", options: { liveForceGraph: true } });
client.on("summary", (summary: TrainingData) => {
  if (hasEndValues(summary)) console.log(summary.endDistance.toFixed(0), verifySummary("x".repeat(30), summary));
});
// @ts-expect-error: not an option
client.setOptions({ colour: "red" });
`,
  );
  writeFileSync(
    path.join(project, "tsconfig.json"),
    JSON.stringify({
      compilerOptions: { strict: true, noEmit: true, target: "es2022", module: "nodenext", moduleResolution: "nodenext", lib: ["es2022", "dom"], types: [] },
      files: ["check.ts"],
    }),
  );
  execFileSync(process.execPath, [tsc, "--project", path.join(project, "tsconfig.json")], { cwd: project, stdio: "inherit" });
});

test("installed into a CommonJS project it is required, with the module's exports, and type-checks there", async () => {
  const project = path.join(work, "commonjs-project");
  mkdirSync(project);
  writeFileSync(path.join(project, "package.json"), JSON.stringify({ name: "a-commonjs-site", private: true }));
  npm(["install", "--offline", path.join(work, packed.filename)], project);

  writeFileSync(
    path.join(project, "check.js"),
    `const client = require("kelvane-client");
const verify = require("kelvane-client/verify-summary");
const secret = "x".repeat(30);
const summary = { endDistance: 2000, endDuration: 452300, timeStamp: "2026-12-18T19:54:53Z" };
summary.hash = verify.summaryHash(secret, summary, "s");
const c = new client.KelvaneClient({ WebSocket: class {}, connect: false });
console.log(JSON.stringify({
  entries: [require.resolve("kelvane-client"), require.resolve("kelvane-client/verify-summary")].map((f) => require("path").basename(f)),
  client: Object.keys(client).sort(), verify: Object.keys(verify).sort(),
  works: [c.state, client.formatTime(452300), verify.verifySummary(secret, summary, "s")],
}));
`,
  );
  const answer = JSON.parse(execFileSync(process.execPath, ["check.js"], { cwd: project, encoding: "utf8" }));
  assert.deepEqual(answer.entries, ["kelvane-client.cjs", "verify-summary.cjs"]);
  // Every export of the ES modules, no more and no fewer.
  const esm = await import(path.join(webDir, "kelvane-client.js"));
  const esmVerify = await import(path.join(webDir, "verify-summary.js"));
  assert.deepEqual(answer.client, Object.keys(esm).sort());
  assert.deepEqual(answer.verify, Object.keys(esmVerify).sort());
  assert.deepEqual(answer.works, ["closed", "7:32.3", true]);

  // TypeScript compiling to CommonJS (node16: no require of an ES module) resolves the
  // "require" entry: no TS1479.
  writeFileSync(
    path.join(project, "check.ts"),
    `import { KelvaneClient, hasEndValues, type TrainingData } from "kelvane-client";
import { verifySummary } from "kelvane-client/verify-summary";
const client = new KelvaneClient({ url: "ws://localhost:9002/pm3" });
client.on("summary", (summary: TrainingData) => {
  if (hasEndValues(summary)) console.log(summary.endDistance.toFixed(0), verifySummary("x".repeat(30), summary));
});
export {};
`,
  );
  writeFileSync(
    path.join(project, "tsconfig.json"),
    JSON.stringify({
      compilerOptions: { strict: true, noEmit: true, target: "es2022", module: "node16", moduleResolution: "node16", lib: ["es2022", "dom"], types: [] },
      files: ["check.ts"],
    }),
  );
  execFileSync(process.execPath, [tsc, "--project", path.join(project, "tsconfig.json")], { cwd: project, stdio: "inherit" });
});
