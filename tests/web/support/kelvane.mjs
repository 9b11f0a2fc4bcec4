// The real console program (build/kelvane) on a free loopback port, for the web tests: a
// fresh settings folder and log folder, a known summary secret, the simulated ergometer.
import { spawn } from "node:child_process";
import { accessSync, constants, mkdtempSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import net from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceDir = path.resolve(here, "../../..");
export const binary = process.env.KELVANE_BINARY ?? path.join(sourceDir, "build/kelvane");

/** 30 printable characters without spaces, as the server requires. */
export const TEST_SECRET = "web:Test-secret+of/30_chars!ok";

/** Where a test leaves what a person should look at (screenshots, logs). */
export function outputDir(name) {
  const dir = path.join(
    process.env.KELVANE_WEB_TEST_OUTPUT ?? path.join(tmpdir(), "kelvane-web-tests"),
    name,
  );
  mkdirSync(dir, { recursive: true });
  return dir;
}

/** Debian's chromium: KELVANE_CHROMIUM, else the first on PATH. */
export function chromiumOnPath() {
  if (process.env.KELVANE_CHROMIUM) return process.env.KELVANE_CHROMIUM;
  for (const dir of (process.env.PATH ?? "").split(path.delimiter)) {
    const candidate = path.join(dir, "chromium");
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {
      // not here
    }
  }
  throw new Error("chromium is not on PATH: run scripts/setup");
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** Polls condition (sync or async) until it is truthy; throws after timeoutMs. */
export async function waitFor(condition, { timeoutMs = 60000, what = "the condition" } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`gave up after ${timeoutMs} ms waiting for ${what}`);
    await sleep(50);
  }
}

/** A port no one listens on now (the kernel's choice on loopback). */
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export function accepting(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: "127.0.0.1", port });
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

/**
 * Starts build/kelvane with --port, extraArgs and --simulate scenario, and the stored settings
 * given (name: value). The returned object has the
 * port, the addresses, menu(line) to type a menu line, log() for the log file, and stop().
 */
export async function startKelvane({ scenario, secret = TEST_SECRET, extraArgs = [], settings = {} } = {}) {
  const home = mkdtempSync(path.join(tmpdir(), "kelvane-web-"));
  // Stored settings, one file each, as the program keeps them (the user's only).
  const settingsDir = path.join(home, "config", "Morwen", "Kelvane");
  for (const [name, value] of Object.entries(settings)) {
    mkdirSync(settingsDir, { recursive: true, mode: 0o700 });
    writeFileSync(path.join(settingsDir, name), value, { mode: 0o600 });
  }
  const port = await freePort();
  const args = ["--port", String(port), ...extraArgs];
  // The simulated ergometer always (alone: its default scenario), never the monitors on USB.
  args.push("--simulate", ...(scenario ? [scenario] : []));
  const child = spawn(binary, args, {
    env: {
      ...process.env,
      TMPDIR: home,
      XDG_CONFIG_HOME: path.join(home, "config"),
      XDG_DATA_HOME: path.join(home, "data"), // the kept workouts
      KELVANE_SUMMARY_SECRET: secret,
    },
    stdio: ["pipe", "ignore", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
  let ended = false;
  exited.then(() => (ended = true));

  const server = {
    port,
    wsUrl: `ws://127.0.0.1:${port}/pm3`,
    httpUrl: `http://127.0.0.1:${port}/`,
    secret,
    home,
    get running() {
      return !ended;
    },
    get stderr() {
      return stderr;
    },
    log() {
      try {
        return readFileSync(path.join(home, "Kelvane.Log"), "utf8");
      } catch {
        return "";
      }
    },
    menu(line) {
      child.stdin.write(`${line}\n`);
    },
    async stop() {
      if (ended) return exited;
      child.kill("SIGTERM");
      const timer = setTimeout(() => child.kill("SIGKILL"), 20000);
      const result = await exited;
      clearTimeout(timer);
      return result;
    },
  };
  try {
    await waitFor(async () => ended || (await accepting(port)), {
      timeoutMs: 60000,
      what: `kelvane to listen on port ${port}`,
    });
  } catch (error) {
    await server.stop();
    throw error;
  }
  if (ended) throw new Error(`kelvane ended at start: ${stderr}`);
  return server;
}
