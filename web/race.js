// The race view Kelvane serves at "/race": one lane per monitor, in the order of their device
// numbers, with distance, pace, rate, power and time in large type and a bar that shows each
// boat's distance against the leader's. One connection per monitor, through Kelvane's client.
import { KelvaneClient, formatTime, hasEndValues } from "./kelvane-client.js";

const MOST_LANES = 16; // the most monitors one Kelvane serves
// Between strokes a boat moves on at its pace; the bars carry each boat that far, up to this.
const COAST_MS = 6000;
const WORKOUT_ROWING = 1;
const WORKOUT_WAITING = 0;

const $ = (id) => document.getElementById(id);
const url = `ws://${location.host}/pm3`;
// Strokes' values only: no force curve, no phases.
const OPTIONS = { forceGraph: false, liveForceGraph: false, strokePhaseEvents: false };

const lanes = []; // by device number
const race = { lanes, nrOfDevices: 0 };
globalThis.kelvaneRace = race; // for the browser's console and the tests

// The live distance and time of a stroke: a monitor leaves the standard members at 0 while
// rowing and fills its own work values; the end values come the other way round.
const distanceOf = (stroke) => Math.max(stroke.workDistance, stroke.distance);
const timeOf = (stroke) => (stroke.workTime > 0 ? stroke.workTime : stroke.time);

function addLane(deviceNr) {
  const element = $("lane-template").content.firstElementChild.cloneNode(true);
  element.dataset.device = String(deviceNr);
  element.querySelector(".lane-number").textContent = String(deviceNr + 1);
  element.querySelector(".lane-label").textContent = `Monitor ${deviceNr + 1}`;
  const lane = {
    deviceNr,
    element,
    state: "connecting",
    distance: 0,
    time: 0,
    stroke: null,
    finished: null, // {distance, time} of the finished workout
    client: null,
    strokeAt: 0, // performance.now() when the latest stroke arrived
  };
  lanes[deviceNr] = lane;
  // Lanes stay in device order whatever order their monitors answer in.
  const after = lanes.slice(deviceNr + 1).find(Boolean);
  $("lanes").insertBefore(element, after ? after.element : null);
  $("no-lanes").hidden = true;
  lane.client = deviceNr === 0 ? firstClient : connect(deviceNr);
  watch(lane);
  show(lane);
  return lane;
}

function connect(deviceNr) {
  return new KelvaneClient({
    url,
    options: { ...OPTIONS, deviceNr },
    reconnect: { initialDelayMs: 250, maxDelayMs: 3000 },
  });
}

function setState(lane, state, status) {
  lane.state = state;
  lane.status = status;
  show(lane);
}

function watch(lane) {
  const { client } = lane;
  // Updates count once this lane's monitor has started the connection.
  const running = () => client.state === "running";
  client.on("state", ({ state, code }) => {
    if (state === "reconnecting") setState(lane, "reconnecting", code === 1001 ? "Kelvane moved: reconnecting" : "Connection lost: reconnecting");
    else if (state === "waiting") setState(lane, lane.finished ? "finished" : "waiting", "Waiting for the monitor");
  });
  client.on("started", ({ nrOfDevices }) => {
    showDevices(nrOfDevices);
    // A lane that rows keeps its text through a fresh start (the client's check of a monitor error).
    if (lane.finished) setState(lane, "finished", finishedText(lane));
    else if (lane.state !== "live") setState(lane, "live", "Ready");
  });
  client.on("monitorlost", () => setState(lane, "lost", "Monitor unplugged or not answering"));
  client.on("monitorback", () => setState(lane, lane.finished ? "finished" : "live", "Back"));
  client.on("stroke", (stroke) => {
    if (!running()) return;
    if (lane.finished) lane.finished = null; // a new workout began on this monitor
    lane.stroke = stroke;
    lane.distance = distanceOf(stroke);
    lane.time = timeOf(stroke);
    lane.strokeAt = performance.now();
    setState(lane, "live", "Rowing");
  });
  client.on("summary", (summary) => {
    if (!running()) return;
    if (hasEndValues(summary)) {
      lane.finished = { distance: summary.endDistance, time: summary.endDuration };
      lane.distance = summary.endDistance;
      lane.time = summary.endDuration;
      setState(lane, "finished", finishedText(lane));
    } else if (summary.workoutState === WORKOUT_ROWING && !lane.stroke) {
      // Joined during a workout: its figures until the first stroke.
      lane.distance = summary.distance;
      lane.time = summary.duration;
      show(lane);
    } else if (summary.workoutState === WORKOUT_WAITING && !lane.finished) {
      setState(lane, "live", "Waiting to begin");
    }
  });
}

function finishedText(lane) {
  return `Finished: ${lane.finished.distance} m in ${formatTime(lane.finished.time)}`;
}

function show(lane) {
  const { element, stroke } = lane;
  element.dataset.state = lane.state;
  element.querySelector(".lane-status").textContent = lane.status ?? "";
  element.querySelector(".pace").textContent = stroke && stroke.splitTime > 0 ? formatTime(stroke.splitTime) : "-";
  element.querySelector(".rate").textContent = stroke ? String(stroke.strokesPerMinute) : "-";
  element.querySelector(".power").textContent = stroke ? String(stroke.power) : "-";
  showMoving();
}

// How long a rowing boat has moved on since its latest stroke arrived (0 when it is not rowing).
function coastedMs(lane, now) {
  const { stroke } = lane;
  if (lane.finished || lane.state !== "live" || !stroke || !(stroke.splitTime > 0)) return 0;
  return Math.min(Math.max(0, now - lane.strokeAt), COAST_MS);
}

// Where a boat is now: its latest stroke's distance and the way it has made since at that
// stroke's pace. Strokes of different boats arrive at different moments; this compares them
// at the same one.
function standing(lane, now = performance.now()) {
  const coasted = coastedMs(lane, now);
  return coasted > 0 ? lane.distance + (coasted / lane.stroke.splitTime) * 500 : lane.distance;
}
race.standing = (deviceNr) => standing(lanes[deviceNr]);

// The figures that move between strokes (distance and time), and each bar: the boat's
// distance against the leader's (the leader's bar is full).
function showMoving() {
  const now = performance.now();
  const shown = lanes.filter(Boolean);
  const at = shown.map((lane) => standing(lane, now));
  const leading = Math.max(0, ...at);
  shown.forEach((lane, i) => {
    const { element } = lane;
    const time = lane.time + coastedMs(lane, now);
    element.querySelector(".distance").textContent = at[i] > 0 || lane.stroke ? `${Math.floor(at[i])} m` : "-";
    element.querySelector(".time").textContent = time > 0 ? formatTime(time) : "-";
    const share = leading > 0 ? at[i] / leading : 0;
    element.querySelector(".bar").style.width = `${(share * 100).toFixed(1)}%`;
    element.dataset.leader = String(leading > 0 && at[i] === leading);
  });
}
setInterval(showMoving, 250);

function showDevices(count) {
  race.nrOfDevices = Math.min(count, MOST_LANES);
  for (let deviceNr = 0; deviceNr < race.nrOfDevices; deviceNr += 1) {
    if (!lanes[deviceNr]) addLane(deviceNr);
  }
  const plural = race.nrOfDevices === 1 ? "" : "s";
  $("race-status").textContent = `${race.nrOfDevices} monitor${plural} · ${url}`;
}

// The first connection (monitor 1) is there from the start; every "Started" of any lane tells
// how many monitors there are, so a monitor plugged in later gets its lane.
const firstClient = connect(0);
firstClient.on("state", ({ state }) => {
  if (race.nrOfDevices === 0) {
    $("race-status").textContent = state === "reconnecting" ? "Kelvane is not reachable: retrying" : "Connecting";
  }
});
addLane(0);
