// The board, for a club's projector: every station's rowers side by side in cards that share
// the screen, each named "<station> · Monitor N" (N from 1; the topic's device number is N-1),
// a rower whose station or monitor is gone shown offline with its last-seen time. Read from
// an MQTT broker's WebSocket listener. Each Kelvane publishes under <prefix>/<station>/<device>/<messageType> and keeps
// <prefix>/<station>/status; the board subscribes to them all. The broker address and the
// prefix come from the form, filled from the page's query (?broker=ws://host:9001&prefix=...).
// A classic script after mqtt-subscriber.js: the page opens from the file system too.
(() => {

const form = document.getElementById("settings");
const stateText = document.getElementById("state");
const rowersBox = document.getElementById("rowers");
const query = new URLSearchParams(location.search);
form.broker.value = query.get("broker") || `ws://${location.hostname || "localhost"}:9001`;
form.prefix.value = query.get("prefix") || "kelvane";
form.user.value = query.get("user") || "";

const rowers = new Map();    // "station/device" -> { element, fields, station, device, seen, lost }
const stations = new Map();  // station -> { status: "online" | "offline", monitors }
let subscriber = null;

// People count monitors from 1; the topics (and the pages' options) from 0.
const monitorName = (device) => `Monitor ${Number(device) + 1}`;

// m:ss.s per 500 m from a pace in milliseconds.
function paceText(ms) {
  if (!(ms > 0)) return "–";
  const tenths = Math.round(ms / 100);
  const minutes = Math.floor(tenths / 600);
  const seconds = (tenths % 600) / 10;
  return `${minutes}:${seconds < 10 ? "0" : ""}${seconds.toFixed(1)}`;
}

const clockText = (date) => date.toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit", second: "2-digit" });

function figure(field, label) {
  const box = document.createElement("div");
  box.className = "figure";
  const value = document.createElement("div");
  value.className = "value";
  value.dataset.field = field;
  value.textContent = "–";
  const caption = document.createElement("div");
  caption.className = "label";
  caption.textContent = label;
  box.append(value, caption);
  return { box, value };
}

function rower(station, device) {
  const key = `${station}/${device}`;
  let entry = rowers.get(key);
  if (entry) return entry;
  const element = document.createElement("section");
  element.className = "rower";
  element.dataset.rower = key;
  const title = document.createElement("h2");
  const name = document.createElement("span");
  name.textContent = `${station} · ${monitorName(device)}`;
  const phase = document.createElement("span");
  phase.dataset.field = "phase";
  title.append(name, phase);
  const pace = figure("pace", "pace /500 m");
  pace.box.classList.add("pace");
  const others = document.createElement("div");
  others.className = "others";
  const rate = figure("rate", "rate spm");
  const distance = figure("distance", "distance m");
  others.append(rate.box, distance.box);
  const seen = document.createElement("div");
  seen.className = "seen";
  seen.dataset.field = "seen";
  element.append(title, pace.box, others, seen);
  const fields = { phase, pace: pace.value, rate: rate.value, distance: distance.value, seen };
  // Sorted by station, then device number.
  const after = [...rowersBox.children].find((other) => {
    const [s, d] = other.dataset.rower.split("/");
    return s > station || (s === station && Number(d) > Number(device));
  });
  rowersBox.insertBefore(element, after || null);
  entry = { element, fields, station, device: Number(device), seen: null, lost: false };
  rowers.set(key, entry);
  arrange();
  showRower(entry);
  return entry;
}

// A rower is offline while its station is (the program ended or its network went: the
// broker's last will), while its monitor is lost (an Error on its topic, until it is heard
// again), or once the station counts fewer monitors. It then shows when it was last heard
// from, and no phase.
function showRower(entry) {
  const station = stations.get(entry.station);
  const offline = station?.status === "offline" || entry.lost ||
    (Number.isInteger(station?.monitors) && entry.device >= station.monitors);
  entry.element.classList.toggle("offline", offline);
  if (offline) {
    entry.fields.phase.textContent = "offline";
    entry.fields.phase.className = "";
    entry.fields.seen.textContent = entry.seen ? `last seen ${clockText(entry.seen)}` : "not seen";
  } else if (entry.fields.phase.textContent === "offline") {
    entry.fields.phase.textContent = "";
  }
}

function showStation(station) {
  for (const entry of rowers.values()) if (entry.station === station) showRower(entry);
}

// The cards share the board: the number of columns that gives the largest cards (of about
// the shape of a projector's screen) for this many rowers.
function arrange() {
  const count = Math.max(1, rowers.size);
  const width = rowersBox.clientWidth || innerWidth;
  const height = rowersBox.clientHeight || innerHeight;
  let best = 1;
  let bestSize = 0;
  // No card narrower than about 11rem: a phone shows two a row and scrolls.
  const most = Math.max(1, Math.floor(width / 176));
  for (let columns = 1; columns <= Math.min(count, most); columns += 1) {
    const rows = Math.ceil(count / columns);
    const size = Math.min(width / columns / 1.6, height / rows);
    if (size > bestSize) [best, bestSize] = [columns, size];
  }
  rowersBox.style.setProperty("--columns", String(best));
}
addEventListener("resize", arrange);

function onMessage(topic, text) {
  const prefix = form.prefix.value.replace(/\/+$/, "");
  if (!topic.startsWith(prefix + "/")) return;
  const levels = topic.slice(prefix.length + 1).split("/");
  let message;
  try { message = JSON.parse(text); } catch { return; }
  if (levels.length === 2 && levels[1] === "status") {
    stations.set(levels[0], { status: message.status, monitors: message.monitors });
    showStation(levels[0]);
    return;
  }
  if (levels.length !== 3) return;
  const [station, device, type] = levels;
  const data = message.data || {};
  const entry = rower(station, device);
  const { fields } = entry;
  if (type === "Error") {
    entry.lost = true;
  } else {
    entry.seen = new Date();
    entry.lost = false;
  }
  if (type === "newStrokePhase") {
    fields.phase.textContent = data.strokePhase;
    fields.phase.className = `phase-${data.strokePhase}`;
  } else if (type === "StrokeDataUpdate") {
    fields.pace.textContent = paceText(data.splitTime);
    fields.rate.textContent = String(data.strokesPerMinute);
    fields.distance.textContent = String(Math.floor(Math.max(data.workDistance, data.distance ?? 0)));
  } else if (type === "TrainingDataUpdate") {
    fields.distance.textContent = String(data.endDistance ?? data.distance);
  }
  showRower(entry);
}

function connect() {
  if (subscriber) subscriber.stop();
  const prefix = form.prefix.value.replace(/\/+$/, "") || "kelvane";
  subscriber = new MqttSubscriber(
      form.broker.value,
      [`${prefix}/+/status`, `${prefix}/+/+/newStrokePhase`, `${prefix}/+/+/StrokeDataUpdate`,
       `${prefix}/+/+/TrainingDataUpdate`, `${prefix}/+/+/Error`],
      { user: form.user.value, password: form.password.value, onMessage,
        onState: (state) => { stateText.textContent = state; document.body.dataset.state = state; } });
  subscriber.start();
}

form.addEventListener("submit", (event) => { event.preventDefault(); connect(); });
connect();
// For tests and the curious: what the board shows.
globalThis.kelvaneBoard = { rowers, stations, paceText, monitorName };
})();
