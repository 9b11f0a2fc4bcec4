// The TypeScript declarations of the client: a page's use compiles under --strict, and the
// marked misuses are errors (tsc fails on an unused @ts-expect-error).
import { execFileSync } from "node:child_process";
import { createRequire } from "node:module";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));

test("the declarations type-check a page's use of the client", () => {
  const tsc = createRequire(import.meta.url).resolve("typescript/bin/tsc");
  execFileSync(
    process.execPath,
    [tsc, "--noEmit", "--strict", "--target", "es2022", "--module", "nodenext", "--moduleResolution", "nodenext",
      "--lib", "es2022,dom", "--skipLibCheck", path.join(here, "types/uses-the-client.ts")],
    { stdio: "inherit" },
  );
});
