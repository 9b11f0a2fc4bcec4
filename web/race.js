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
const race = { lanes, nrOfDevices: 0, state: null }; // state: the latest raceState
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
  const racing = race.state && (race.state.state === "rowing" || race.state.state === "finished");
  shown.forEach((lane, i) => {
    const { element } = lane;
    // A lane in the race shows the race's figures (showRaceLanes).
    if (racing && lane.raceLane) return;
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

// --- Running a race: the set-up, the starter's calls, placings, the result ---

const NAME_KEY = "kelvane.raceLaneName.";
const monitorSerials = []; // by device number, from GET /monitors

function laneNameFor(deviceNr) {
  const serial = monitorSerials[deviceNr];
  return (serial && localStorage.getItem(NAME_KEY + serial)) || "";
}

async function showMonitors() {
  let listing = { monitors: [] };
  try {
    listing = await (await fetch("/monitors")).json();
  } catch {
    // No list: the monitors are offered by number alone.
  }
  const list = $("race-monitors");
  const count = Math.max(race.nrOfDevices, listing.monitors.length);
  if (list.children.length === count && listing.monitors.every((m) => monitorSerials[m.deviceNr] === m.serial)) return;
  list.replaceChildren();
  for (let deviceNr = 0; deviceNr < count; deviceNr += 1) {
    const entry = listing.monitors.find((m) => m.deviceNr === deviceNr);
    monitorSerials[deviceNr] = entry?.serial ?? "";
    const item = document.createElement("li");
    const box = Object.assign(document.createElement("input"), { type: "checkbox", checked: true });
    box.dataset.deviceNr = String(deviceNr);
    const name = Object.assign(document.createElement("input"), { type: "text", placeholder: `Lane ${deviceNr + 1}`, value: laneNameFor(deviceNr), maxLength: 40 });
    name.setAttribute("aria-label", `name of lane ${deviceNr + 1}`);
    const label = document.createElement("label");
    label.append(box, ` ${deviceNr + 1} `);
    item.append(label, name);
    list.append(item);
  }
}
$("race-setup").addEventListener("toggle", showMonitors);

function readDuration(text) {
  const parts = text.split(":").map(Number);
  const seconds = parts.length === 2 ? parts[0] * 60 + parts[1] : parts[0];
  return Math.round(seconds * 1000);
}

$("race-form").addEventListener("submit", (event) => {
  event.preventDefault();
  const devices = [];
  const names = [];
  for (const item of $("race-monitors").children) {
    const [box, name] = item.querySelectorAll("input");
    if (!box.checked) continue;
    const deviceNr = Number(box.dataset.deviceNr);
    devices.push(deviceNr);
    names.push(name.value.trim());
    const serial = monitorSerials[deviceNr];
    if (serial) localStorage.setItem(NAME_KEY + serial, name.value.trim());
  }
  const kind = $("race-kind").value;
  const value = $("race-value").value.trim();
  const request = { countdown: Number($("race-countdown").value) || 10, names };
  if (devices.length) request.devices = devices;
  request[kind] = kind === "distance" ? Number(value) : readDuration(value);
  $("race-message").textContent = "";
  firstClient.startRace(request);
});
$("race-cancel").addEventListener("click", () => firstClient.cancelRace());
firstClient.on("error", ({ code, text }) => {
  if (code >= 105 && code <= 110) $("race-message").textContent = text;
});

function paceText(timeMs, metres) {
  return metres > 0 ? formatTime((timeMs / metres) * 500) : "-";
}

function showCall(state) {
  const call = $("race-call");
  const jumped = state.lanes.filter((l) => l.falseStart);
  if (state.state === "cancelled" && jumped.length) {
    call.dataset.kind = "falsestart";
    call.textContent = `False start: ${jumped.map((l) => l.name).join(", ")}`;
    call.hidden = false;
    clearTimeout(showCall.timer);
    showCall.timer = setTimeout(() => { call.hidden = true; }, 5000);
  } else if (state.state === "countdown" || (state.state === "rowing" && state.call === "row" && !showCall.rowShown)) {
    call.dataset.kind = "call";
    call.textContent = state.call;
    call.hidden = false;
    clearTimeout(showCall.timer);
    if (state.state === "rowing") {
      showCall.rowShown = true;
      showCall.timer = setTimeout(() => { call.hidden = true; }, 1500);
    }
  } else if (state.state !== "rowing") {
    call.hidden = true;
  }
  if (state.state !== "rowing") showCall.rowShown = false;
}

const gapMetres = (metres) => (metres < 0.5 ? "level" : `-${Math.round(metres)} m`);

function showRaceLanes(state) {
  const leader = state.lanes.find((l) => l.place === 1);
  const scale = state.distance > 0 ? state.distance : Math.max(1, ...state.lanes.map((l) => l.distance));
  for (const raceLane of state.lanes) {
    const lane = lanes[raceLane.deviceNr];
    if (!lane) continue;
    const { element } = lane;
    lane.raceLane = raceLane;
    element.querySelector(".lane-label").textContent = raceLane.name;
    element.dataset.falsestart = String(raceLane.falseStart);
    let place = "";
    if (raceLane.falseStart) place = "False start";
    else if (raceLane.place > 0 && leader) {
      const gap = raceLane.finished && leader.finished
        ? `+${((raceLane.time - leader.time) / 1000).toFixed(1)} s`
        : gapMetres(leader.distance - raceLane.distance);
      const toGo = state.distance > 0 && !raceLane.finished ? ` · ${Math.ceil(state.distance - raceLane.distance)} m to go` : "";
      place = raceLane.place === 1 ? `1st${toGo}` : `${raceLane.place}. ${gap}${toGo}`;
    }
    element.querySelector(".lane-place").textContent = place;
    if (raceLane.finished) {
      element.dataset.state = "finished";
      element.querySelector(".lane-status").textContent = `${formatTime(raceLane.time)} · ${paceText(raceLane.time, raceLane.distance)} /500 m`;
    }
    // One scale for every bar: the race's distance (a race on time: the leader's distance).
    element.querySelector(".bar").style.width = `${Math.min(100, (raceLane.distance / scale) * 100).toFixed(1)}%`;
    if (state.state === "rowing" || state.state === "finished") {
      element.querySelector(".distance").textContent = `${Math.floor(raceLane.distance)} m`;
      element.querySelector(".time").textContent = formatTime(raceLane.time);
    }
  }
}

function showResults(state) {
  const section = $("race-results");
  if (state.state === "programming") section.hidden = true;
  if (state.state !== "finished") return;
  const leader = state.lanes.find((l) => l.place === 1);
  const rows = [...state.lanes].sort((a, b) => a.place - b.place).map((l) => {
    const row = document.createElement("tr");
    const gap = l.place === 1 ? "" : state.distance > 0 ? `+${((l.time - leader.time) / 1000).toFixed(1)} s` : gapMetres(leader.distance - l.distance);
    for (const text of [String(l.place), l.name, formatTime(l.time), paceText(l.time, l.distance), gap]) {
      row.append(Object.assign(document.createElement("td"), { textContent: text }));
    }
    return row;
  });
  section.querySelector("tbody").replaceChildren(...rows);
  $("race-download").href = `/races/${encodeURIComponent(state.id)}.csv`;
  section.hidden = false;
}

firstClient.setOptions({ raceEvents: true });
firstClient.on("race", (state) => {
  race.state = state;
  if (state.state === "programming") $("race-setup").open = false;
  showCall(state);
  showRaceLanes(state);
  showResults(state);
});
// The moving figures of a race lane come from the race, not from the coasting of its strokes.
setInterval(() => {
  if (race.state && (race.state.state === "rowing" || race.state.state === "finished")) showRaceLanes(race.state);
}, 250);
