// The live dashboard that Kelvane serves at "/", made to be read from the seat of an
// ergometer: the latest stroke in big figures (the pace largest), the piece (what is left, the
// average split, the interval and its rest), the stroke phase, the force curve as it grows,
// the last strokes of the workout, the result when a workout ends, and the connection state.
// It talks to the same server through Kelvane's JavaScript client.
import {
  KelvaneClient,
  WORKOUT_STATE_NAMES,
  WORKOUT_TYPE_NAMES,
  formatTime,
  hasEndValues,
} from "./kelvane-client.js";

const STROKES_SHOWN = 12; // rows of the stroke table
const CURVES_SHOWN = 4; // earlier strokes' curves drawn faded behind the live one
// A rower who has not taken a stroke for this long has stopped: the pace, power, rate and
// phase of the last stroke no longer say anything.
const STOPPED_AFTER_MS = 8000;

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

// Workout types (TrainingDataUpdate.workoutType) by what the piece view shows for them.
const FIXED_DISTANCE = new Set([2, 3]);
const FIXED_TIME = new Set([4, 5]);
const INTERVALS = new Set([6, 7, 8, 9, 12]);
// Workout states: rowing or in an interval (the piece is under way), resting, ended.
const UNDER_WAY = new Set([1, 2, 3, 4, 5, 6, 7, 8, 9]);
const RESTING = new Set([3, 6, 7]);
const ENDED = new Set([10, 11, 12]);
const REARM = 13;

/** People count monitors from 1; the wire, the options and the MQTT topics from 0. */
const monitorName = (deviceNr) => `Monitor ${deviceNr + 1}`;

const $ = (id) => document.getElementById(id);
const url = `ws://${location.host}/pm3`;

const client = new KelvaneClient({
  url,
  options: { forceGraph: true, liveForceGraph: true, strokePhaseEvents: true },
  reconnect: { initialDelayMs: 250, maxDelayMs: 3000 },
});
// Each stroke's heart rate, drive length and force, where the client and the server know the
// option; the dashboard does without them where they do not (a server that does not know a
// member of setOptions passes over it).
try {
  client.setOptions({ strokeStatistics: true });
} catch {
  // a client without the option: no statistics
}

// What the page shows; also reachable from the browser's console as kelvaneDashboard.
const view = {
  client,
  strokes: [], // StrokeDataUpdate bodies of the current workout, newest first
  curves: [], // the last strokes' force curves, newest first
  liveCurve: [], // points of the stroke in progress
  strokeCount: 0, // strokes of the current workout (since the page saw it begin)
  strokesSeen: 0, // strokes since the page opened
  summary: null, // the latest TrainingDataUpdate
  endStroke: null, // the finished workout's end values (a StrokeDataUpdate that is no stroke)
  statistics: null, // the latest StrokeStatisticsUpdate
  monitor: "unknown", // "ready", or "lost" from a monitor's error until it is back
  workout: newWorkout(false),
  target: null, // {kind: "distance" | "time", amount, from} of the piece, when known
  lastPiece: null, // {workoutType, endDistance, endDuration} of the last finished fixed piece
  rearmed: false, // the monitor rearmed since that piece: the next one repeats it
  programmed: null, // the latest workoutProgrammed body for this page's monitor
  newWorkoutNext: false, // a new workout began: its first stroke starts the count again
};
globalThis.kelvaneDashboard = view;

/** A workout's running totals, from its first stroke when the page saw it begin. */
function newWorkout(fromStart) {
  return { fromStart, strokes: 0, rateSum: 0 };
}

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
  const name = monitorName(client.options.deviceNr);
  badge.textContent = state === "lost" ? `${name} lost` : `${name} ready`;
  badge.title = why;
}

// Between a change of monitor and the "Started" that follows it, the server still sends what
// the previous options asked for; the client is then "waiting", and those updates are left out.
const current = () => client.state === "running";

function showPhase(strokePhase) {
  for (const cell of document.querySelectorAll(".phase span")) {
    cell.classList.toggle("active", cell.dataset.phase === strokePhase);
  }
}

client.on("phase", ({ strokePhase }) => {
  if (!current()) return;
  showPhase(strokePhase);
  stillRowing();
});

client.on("liveforce", ({ forceCurve }) => {
  if (!current()) return;
  view.liveCurve.push(...forceCurve);
  drawCurves();
});

client.on("stroke", (stroke) => {
  if (!current()) return;
  // A monitor whose time went back began another workout, seen or not in its state.
  const previous = view.strokes[0];
  if (view.newWorkoutNext) beginWorkout(true);
  else if (previous && strokeTime(stroke) + 1000 < strokeTime(previous)) beginWorkout(strokeTime(stroke) < 10000);
  view.endStroke = null;
  view.strokeCount += 1;
  view.strokesSeen += 1;
  view.workout.strokes += 1;
  view.workout.rateSum += stroke.strokesPerMinute;
  view.strokes.unshift(stroke);
  view.strokes.length = Math.min(view.strokes.length, STROKES_SHOWN);
  const curve = stroke.forceCurve?.length ? stroke.forceCurve : view.liveCurve;
  if (curve.length) view.curves.unshift(curve);
  view.curves.length = Math.min(view.curves.length, CURVES_SHOWN);
  view.liveCurve = [];
  showFigures(stroke);
  showPiece();
  showStrokes();
  drawCurves();
  stillRowing();
});

// The end of a fixed workout repeats the last stroke with the end values: its distance and
// time are the result, but it is not a stroke of its own, and its pace, power and rate are the
// last stroke's, not the rower's now.
client.on("endstroke", (end) => {
  if (!current()) return;
  view.endStroke = end;
  showFigures(end);
  stopped();
});

client.on("message", ({ messageType, data }) => {
  if (!current() || !data) return;
  if (messageType === "StrokeStatisticsUpdate") showStatistics(data);
  if (messageType === "workoutProgrammed") takeProgram(data);
});

function showStatistics(statistics) {
  view.statistics = statistics;
  const heartRate = statistics.heartRate;
  const hasHeartRate = Number.isFinite(heartRate) && heartRate > 0;
  $("heart-figure").hidden = !hasHeartRate;
  setFigure("heart-rate", hasHeartRate ? String(Math.round(heartRate)) : "-");
  const hasDrive = Number.isFinite(statistics.driveLength) || Number.isFinite(statistics.peakForce);
  $("stroke-stats").hidden = !hasDrive;
  $("drive-length").textContent = Number.isFinite(statistics.driveLength) ? statistics.driveLength.toFixed(2) : "-";
  $("peak-force").textContent = Number.isFinite(statistics.peakForce) ? String(Math.round(statistics.peakForce)) : "-";
}

// A workout programmed on this page's monitor (by this page or another) names its target.
function takeProgram(program) {
  if (program.deviceNr !== client.options.deviceNr && program.deviceNr !== -1) return;
  view.programmed = program;
  if (program.workoutType === "fixedDistance" && program.distance > 0) {
    view.target = { kind: "distance", amount: program.distance, from: "programmed" };
  } else if (program.workoutType === "fixedTime" && program.duration > 0) {
    view.target = { kind: "time", amount: program.duration, from: "programmed" };
  } else {
    view.target = null;
  }
  showPiece();
}

client.on("summary", (summary) => {
  if (!current()) return;
  const before = view.summary;
  view.summary = summary;
  const type = WORKOUT_TYPE_NAMES[summary.workoutType] ?? `type ${summary.workoutType}`;
  const state = WORKOUT_STATE_NAMES[summary.workoutState] ?? `state ${summary.workoutState}`;
  $("workout").textContent = `${type} · ${state}`;

  if (summary.workoutState === REARM) view.rearmed = true;
  // The first summary tells whether the page sees this workout from its start; a monitor
  // waiting to begin, rearmed, or rowing again after an end has a new workout, whose first
  // stroke clears the last one's rows.
  if (!before) {
    view.workout = newWorkout(!UNDER_WAY.has(summary.workoutState) || summary.duration === 0);
    view.newWorkoutNext = !UNDER_WAY.has(summary.workoutState);
  } else if (
    summary.workoutState !== before.workoutState &&
    (summary.workoutState === 0 || summary.workoutState === REARM ||
      (UNDER_WAY.has(summary.workoutState) && !UNDER_WAY.has(before.workoutState)))
  ) {
    view.newWorkoutNext = true;
  }
  if (UNDER_WAY.has(summary.workoutState)) $("summary").hidden = true; // a new workout is under way
  if (!view.target || view.target.from === "repeat") repeatTarget(summary);

  if (ENDED.has(summary.workoutState)) stopped();
  if (hasEndValues(summary) || (summary.workoutState === 12 && before?.workoutState !== 12)) {
    showResult(summary);
  }
  if (hasEndValues(summary)) {
    view.lastPiece = {
      workoutType: summary.workoutType,
      endDistance: summary.endDistance,
      endDuration: summary.endDuration,
    };
    view.rearmed = false;
    // A page that arrives while the monitor holds the finished workout has seen no stroke:
    // the end values are its figures.
    if (!view.strokes.length && !view.endStroke) {
      setFigure("distance", String(summary.endDistance));
      setFigure("time", formatTime(summary.endDuration));
    }
  }
  showPiece();
});

// A monitor that was rearmed after a fixed piece rows the same piece again: its target is
// the finished piece's end distance or time (a programmed workout says it outright instead).
function repeatTarget(summary) {
  const last = view.lastPiece;
  view.target = null;
  if (!view.rearmed || !last || last.workoutType !== summary.workoutType) return;
  if (FIXED_DISTANCE.has(summary.workoutType)) {
    view.target = { kind: "distance", amount: last.endDistance, from: "repeat" };
  } else if (FIXED_TIME.has(summary.workoutType)) {
    view.target = { kind: "time", amount: last.endDuration, from: "repeat" };
  }
}

// A new workout: its strokes are numbered from 1, the last one's rows stay until its first.
function beginWorkout(fromStart) {
  view.newWorkoutNext = false;
  view.workout = newWorkout(fromStart);
  view.strokes = [];
  view.strokeCount = 0;
  view.endStroke = null;
  showStrokes();
}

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
  view.summary = null;
  view.statistics = null;
  view.target = null;
  view.lastPiece = null;
  view.rearmed = false;
  view.programmed = null;
  clearFigures();
  $("heart-figure").hidden = true;
  $("stroke-stats").hidden = true;
  $("summary").hidden = true;
  showStrokes();
  showPiece();
  drawCurves();
  client.setOptions({ deviceNr });
});

function showDevicePicker(count) {
  const select = $("device");
  $("device-picker").hidden = count < 2;
  if (select.options.length !== count) {
    select.replaceChildren(...Array.from({ length: count }, (_, i) => new Option(monitorName(i), String(i))));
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
  setFigure("pace", stroke.splitTime > 0 ? formatTime(stroke.splitTime) : "-");
  setFigure("power", String(stroke.power));
  setFigure("rate", String(stroke.strokesPerMinute));
  setFigure("distance", String(Math.floor(strokeDistance(stroke))));
  setFigure("time", formatTime(strokeTime(stroke)));
}

// A figure's text; "-" (nothing to show) is drawn faint.
function setFigure(id, text) {
  const value = $(id);
  value.textContent = text;
  value.classList.toggle("empty", text === "-");
}

function clearFigures() {
  for (const id of ["pace", "power", "rate", "distance", "time"]) setFigure(id, "-");
}

// The figures of a moving rower: pace, power, rate and phase are cleared once strokes stop.
let stoppedTimer = null;
function stillRowing() {
  clearTimeout(stoppedTimer);
  stoppedTimer = setTimeout(stopped, STOPPED_AFTER_MS);
}
function stopped() {
  clearTimeout(stoppedTimer);
  for (const id of ["pace", "power", "rate"]) setFigure(id, "-");
  showPhase(null);
}

// The average split over the workout so far: its time per 500 m of its distance.
function averageSplit(time, distance) {
  return distance > 0 && time > 0 ? (time / distance) * 500 : NaN;
}

function showPiece() {
  const summary = view.summary;
  const type = summary?.workoutType;
  // The rows kept from the last workout say nothing of a new one before its first stroke.
  const stroke = view.newWorkoutNext ? null : view.endStroke ?? view.strokes[0];
  const piece = summary && (UNDER_WAY.has(summary.workoutState) || ENDED.has(summary.workoutState) || stroke);
  $("piece").hidden = !piece;
  if (!piece) return;

  const distance = stroke ? strokeDistance(stroke) : summary.distance;
  const time = stroke ? strokeTime(stroke) : summary.duration;
  const ended = ENDED.has(summary.workoutState);
  const finished = hasEndValues(summary);
  const split = finished
    ? averageSplit(summary.endDuration, summary.endDistance)
    : averageSplit(time, distance);
  setFigure("average-split", Number.isFinite(split) ? formatTime(split) : "-");

  // What is left of a fixed piece whose target is known; a target already passed was a guess
  // that did not hold.
  let target = view.target;
  if (target && !FIXED_DISTANCE.has(type) && !FIXED_TIME.has(type)) target = null;
  if (target) {
    const done = target.kind === "distance" ? distance : time;
    const left = ended ? 0 : target.amount - done;
    if (left < 0) target = null;
    else if (target.kind === "distance") {
      setFigure("to-go", String(Math.ceil(left)));
      $("to-go-label").textContent = "m to go";
    } else {
      setFigure("to-go", formatTime(left));
      $("to-go-label").textContent = "time to go";
    }
  }
  $("to-go-figure").hidden = !target;

  const intervals = INTERVALS.has(type);
  $("interval-figure").hidden = !intervals;
  setFigure("interval", intervals ? String(summary.workoutIntervalCount + 1) : "-");
  const resting = intervals && RESTING.has(summary.workoutState);
  $("rest-figure").hidden = !resting;
  setFigure("rest", resting ? formatTime(summary.restTime).replace(/\.\d$/, "") : "-");
}

// The result of a finished workout: a fixed piece's end values (with the hash under
// "verify"), or for other workouts the last distance and time the page had.
function showResult(summary) {
  const finished = hasEndValues(summary);
  const last = view.endStroke ?? view.strokes[0];
  const distance = finished ? summary.endDistance : last ? Math.floor(strokeDistance(last)) : summary.distance;
  const time = finished ? summary.endDuration : last ? strokeTime(last) : summary.duration;
  const split = averageSplit(time, distance);
  $("summary-distance").textContent = String(distance);
  $("summary-time").textContent = formatTime(time);
  $("summary-split").textContent = Number.isFinite(split) ? formatTime(split) : "-";
  // The monitor's average power is that of its average pace: 2.8 / (seconds per metre)³.
  $("summary-power").textContent = Number.isFinite(split) ? String(Math.round(2.8 / (split / 500000) ** 3)) : "-";
  const { strokes, rateSum, fromStart } = view.workout;
  $("summary-rate").textContent = strokes ? (rateSum / strokes).toFixed(1) : "-";
  $("summary-strokes").textContent = strokes && fromStart ? String(strokes) : "-";
  const when = new Date(summary.timeStamp);
  $("summary-when").textContent = Number.isNaN(when.getTime())
    ? ""
    : when.toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
  $("summary-stamp").textContent = summary.timeStamp;
  $("summary-hash").textContent = finished ? summary.hash : "";
  document.querySelector("#summary .verify").hidden = !finished;
  $("summary").hidden = false;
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
