// The live dashboard that Kelvane serves at "/": the latest stroke in big figures, the stroke
// phase, the force curve as it grows, the last strokes, the workout summary and the
// connection state. It talks to the same server through Kelvane's JavaScript client.
import {
  KelvaneClient,
  WORKOUT_STATE_NAMES,
  WORKOUT_TYPE_NAMES,
  formatTime,
  hasEndValues,
} from "./kelvane-client.js";

const STROKES_SHOWN = 12; // rows of the stroke table
const CURVES_SHOWN = 4; // earlier strokes' curves drawn faded behind the live one

const STATE_TEXT = {
  connecting: "Connecting",
  waiting: "Connected, waiting for the monitor",
  running: "Live",
  reconnecting: "Connection lost, reconnecting",
  closed: "Closed",
};
// Why a connection ended, by its close code, where that tells the rower more.
const CLOSE_TEXT = {
  1001: "Kelvane moved to another port, reconnecting",
  1008: "This page fell behind, reconnecting",
};

const $ = (id) => document.getElementById(id);
const url = `ws://${location.host}/pm3`;

const client = new KelvaneClient({
  url,
  options: { forceGraph: true, liveForceGraph: true, strokePhaseEvents: true },
  reconnect: { initialDelayMs: 250, maxDelayMs: 3000 },
});

// What the page shows; also reachable from the browser's console as kelvaneDashboard.
const view = {
  client,
  strokes: [], // StrokeDataUpdate bodies of the current monitor, newest first
  curves: [], // the last strokes' force curves, newest first
  liveCurve: [], // points of the stroke in progress
  strokeCount: 0,
  summary: null, // the latest TrainingDataUpdate
  endStroke: null, // the finished workout's end values (a StrokeDataUpdate that is no stroke)
  monitor: "unknown", // "ready", or "lost" from a monitor's error until it is back
};
globalThis.kelvaneDashboard = view;

$("ws-url").textContent = url;

// The reason the connection was closed holds through the failed attempts that may follow
// (Kelvane on another port refuses them all) until the page runs again.
let closedBecause = null;
client.on("state", ({ state, code }) => {
  if (state === "reconnecting" && CLOSE_TEXT[code]) closedBecause = CLOSE_TEXT[code];
  if (state === "running") closedBecause = null;
  const badge = $("connection");
  badge.dataset.state = state;
  badge.textContent = (state === "reconnecting" && closedBecause) || STATE_TEXT[state] || state;
  if (state !== "running") showMonitor("unknown");
});

client.on("started", (started) => {
  $("identity").textContent = `Kelvane ${started.version} on ${started.platform} ·`;
  showDevicePicker(started.nrOfDevices);
  showMonitor("ready");
});

client.on("monitorlost", ({ text }) => showMonitor("lost", text));
client.on("monitorback", () => showMonitor("ready"));

function showMonitor(state, why = "") {
  view.monitor = state;
  const badge = $("monitor");
  badge.dataset.state = state;
  badge.textContent = state === "lost" ? "Monitor lost" : `Monitor ${client.options.deviceNr + 1} ready`;
  badge.title = why;
}

// Between a change of monitor and the "Started" that follows it, the server still sends what
// the previous options asked for; the client is then "waiting", and those updates are left out.
const current = () => client.state === "running";

client.on("phase", ({ strokePhase }) => {
  if (!current()) return;
  for (const cell of document.querySelectorAll(".phase span")) {
    cell.classList.toggle("active", cell.dataset.phase === strokePhase);
  }
});

client.on("liveforce", ({ forceCurve }) => {
  if (!current()) return;
  view.liveCurve.push(...forceCurve);
  drawCurves();
});

client.on("stroke", (stroke) => {
  if (!current()) return;
  view.endStroke = null;
  view.strokeCount += 1;
  view.strokes.unshift(stroke);
  view.strokes.length = Math.min(view.strokes.length, STROKES_SHOWN);
  const curve = stroke.forceCurve?.length ? stroke.forceCurve : view.liveCurve;
  if (curve.length) view.curves.unshift(curve);
  view.curves.length = Math.min(view.curves.length, CURVES_SHOWN);
  view.liveCurve = [];
  showFigures(stroke);
  showStrokes();
  drawCurves();
});

// The end of a fixed workout repeats the last stroke with the end values: it updates the
// figures but is not a stroke of its own.
client.on("endstroke", (end) => {
  if (!current()) return;
  view.endStroke = end;
  showFigures(end);
});

client.on("summary", (summary) => {
  if (!current()) return;
  view.summary = summary;
  const type = WORKOUT_TYPE_NAMES[summary.workoutType] ?? `type ${summary.workoutType}`;
  const state = WORKOUT_STATE_NAMES[summary.workoutState] ?? `state ${summary.workoutState}`;
  $("workout").textContent = `${type} · ${state}`;
  if (hasEndValues(summary)) {
    $("summary-distance").textContent = String(summary.endDistance);
    $("summary-time").textContent = formatTime(summary.endDuration);
    $("summary-stamp").textContent = summary.timeStamp;
    $("summary-hash").textContent = summary.hash;
    $("summary").hidden = false;
    // A page that arrives while the monitor holds the finished workout has seen no stroke:
    // the end values are its figures.
    if (!view.strokes.length && !view.endStroke) {
      $("distance").textContent = String(summary.endDistance);
      $("time").textContent = formatTime(summary.endDuration);
    }
  } else if (summary.workoutState === 1) {
    $("summary").hidden = true; // a new workout is under way
  }
});

client.on("error", ({ code, text }) => {
  $("workout").textContent = `Error ${code}: ${text}`;
});

$("device").addEventListener("change", (event) => {
  const deviceNr = Number(event.target.value);
  view.strokes = [];
  view.curves = [];
  view.liveCurve = [];
  view.strokeCount = 0;
  view.endStroke = null;
  showStrokes();
  drawCurves();
  client.setOptions({ deviceNr });
});

function showDevicePicker(count) {
  const select = $("device");
  $("device-picker").hidden = count < 2;
  if (select.options.length !== count) {
    select.replaceChildren(
      ...Array.from({ length: count }, (_, i) => new Option(`${i + 1}`, String(i))),
    );
  }
  select.value = String(client.options.deviceNr);
}

// The live distance and time: a real monitor leaves the standard distance and time at 0
// while rowing and fills workDistance and workTime; the end of a fixed workout does the
// opposite (workTime 0, time and distance set).
function strokeDistance(stroke) {
  return Math.max(stroke.workDistance, stroke.distance);
}
function strokeTime(stroke) {
  return stroke.workTime > 0 ? stroke.workTime : stroke.time;
}

function showFigures(stroke) {
  $("pace").textContent = stroke.splitTime > 0 ? formatTime(stroke.splitTime) : "-";
  $("power").textContent = String(stroke.power);
  $("rate").textContent = String(stroke.strokesPerMinute);
  $("distance").textContent = String(Math.floor(strokeDistance(stroke)));
  $("time").textContent = formatTime(strokeTime(stroke));
}

function showStrokes() {
  const rows = view.strokes.map((stroke, i) => {
    const row = document.createElement("tr");
    const cells = [
      view.strokeCount - i,
      formatTime(strokeTime(stroke)),
      strokeDistance(stroke).toFixed(1),
      stroke.splitTime > 0 ? formatTime(stroke.splitTime) : "-",
      stroke.power,
      stroke.strokesPerMinute,
    ];
    const optional = [stroke.dragFactor, stroke.caloriesPerHour]; // left out on a phone
    for (const value of [...cells, ...optional]) {
      const cell = document.createElement("td");
      cell.textContent = String(value);
      if (row.children.length >= cells.length) cell.className = "optional";
      row.append(cell);
    }
    return row;
  });
  $("stroke-rows").replaceChildren(...rows);
}

function drawCurves() {
  const canvas = $("force");
  const g = canvas.getContext("2d");
  const { width, height } = canvas;
  g.clearRect(0, 0, width, height);
  const all = [view.liveCurve, ...view.curves];
  const longest = Math.max(40, ...all.map((c) => c.length));
  const highest = Math.max(100, ...all.map((c) => Math.max(0, ...c)));
  const pad = 10;
  const x = (i) => pad + (i / (longest - 1)) * (width - 2 * pad);
  const y = (v) => height - pad - (v / highest) * (height - 2 * pad);

  g.strokeStyle = "#2a3744";
  g.lineWidth = 1;
  g.beginPath();
  g.moveTo(pad, height - pad);
  g.lineTo(width - pad, height - pad);
  g.stroke();

  const draw = (curve, style, lineWidth) => {
    if (curve.length < 2) return;
    g.strokeStyle = style;
    g.lineWidth = lineWidth;
    g.beginPath();
    curve.forEach((v, i) => (i === 0 ? g.moveTo(x(i), y(v)) : g.lineTo(x(i), y(v))));
    g.stroke();
  };
  view.curves
    .slice()
    .reverse()
    .forEach((curve, i, list) => {
      const age = list.length - i; // 1 = the latest finished stroke
      draw(curve, `rgba(63, 184, 175, ${0.75 / age})`, age === 1 ? 3 : 2);
    });
  draw(view.liveCurve, "#f2a541", 4);
}

drawCurves();
