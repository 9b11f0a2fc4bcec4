// A stand-in for Kelvane where the real program cannot yet send what a page test needs (an
// interval workout, a stroke's statistics): it serves the pages from web/ over HTTP on a
// loopback port and speaks /pm3 over WebSocket, sending only what the test tells it to, in
// the server's own text form. It starts a page the way Kelvane does: "Started" and a
// TrainingDataUpdate once the socket opens, and again after a setOptions that changes the
// device or a flag.
import { readFileSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { WebSocketServer } from "ws";
import { sourceDir } from "./kelvane.mjs";

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };
const RESTARTING = ["deviceNr", "forceGraph", "liveForceGraph", "strokePhaseEvents"];

export async function startStandIn({ nrOfDevices = 1 } = {}) {
  const pages = http.createServer((request, response) => {
    if (request.url === "/workouts") {
      response.writeHead(200, { "Content-Type": "application/json" }).end('{"workouts":[]}'); // none kept
      return;
    }
    const name = request.url === "/" ? "index.html" : path.basename(new URL(request.url, "http://x").pathname);
    try {
      const body = readFileSync(path.join(sourceDir, "web", name));
      response.writeHead(200, { "Content-Type": TYPES[path.extname(name)] ?? "application/octet-stream" });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  const sockets = new WebSocketServer({ server: pages, path: "/pm3" });
  const standIn = {
    received: [], // every message a page sent
    pages: new Set(),
    summary: { distance: 0, duration: 0, intervalType: 255, restTime: 0, timeStamp: "", workoutIntervalCount: 0, workoutState: 0, workoutType: 1 },
    /** Sends one message to every page, as Kelvane's text: members in order, a line feed. */
    send(messageType, data) {
      const text = `${JSON.stringify({ data: sorted(data), messageType })}\n`;
      for (const socket of standIn.pages) socket.send(text);
    },
    /** Sends the workout summary with these members changed (and a fresh time stamp). */
    sendSummary(changes = {}) {
      Object.assign(standIn.summary, changes, { timeStamp: new Date().toISOString().replace(/\.(\d{3})Z$/, ".$1000Z") });
      standIn.send("TrainingDataUpdate", standIn.summary);
    },
    stop: () => new Promise((resolve) => { for (const s of standIn.pages) s.terminate(); sockets.close(); pages.close(resolve); }),
  };
  const start = (socket) => {
    socket.send(`${JSON.stringify({ data: { nrOfDevices, platform: "LINUX", version: "0.5" }, messageType: "Started" })}\n`);
    socket.send(`${JSON.stringify({ data: sorted(standIn.summary), messageType: "TrainingDataUpdate" })}\n`);
  };
  sockets.on("connection", (socket) => {
    standIn.pages.add(socket);
    let options = { deviceNr: 0, forceGraph: true, liveForceGraph: false, strokePhaseEvents: true };
    socket.on("message", (text) => {
      const message = JSON.parse(String(text));
      standIn.received.push(message);
      if (message.messageType !== "setOptions") return;
      const before = options;
      options = { ...message.data };
      if (RESTARTING.some((name) => Boolean(before[name]) !== Boolean(options[name]))) start(socket);
    });
    socket.on("close", () => standIn.pages.delete(socket));
    start(socket);
  });
  await new Promise((resolve) => pages.listen(0, "127.0.0.1", resolve));
  const { port } = pages.address();
  standIn.httpUrl = `http://127.0.0.1:${port}/`;
  return standIn;
}

function sorted(data) {
  return Object.fromEntries(Object.keys(data).sort().map((key) => [key, data[key]]));
}

/** A stroke's StrokeDataUpdate body with these members changed. */
export function strokeBody(changes = {}) {
  return {
    caloriesPerHour: 900, caloriesTotal: 10, distance: 0, dragFactor: 120, forceCurve: [10, 60, 120, 90, 30], forceCurveCount: 5,
    power: 210, splitTime: 118000, strokesPerMinute: 28, strokesPerMinuteAverage: 27.5, time: 0, workDistance: 100, workTime: 24000,
    ...changes,
  };
}
