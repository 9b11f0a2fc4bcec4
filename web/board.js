// The board: every station's rowers side by side, read from an MQTT broker's WebSocket
// listener. Each Kelvane publishes under <prefix>/<station>/<device>/<messageType> and keeps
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

const rowers = new Map();    // "station/device" -> { element, fields }
const stations = new Map();  // station -> "online" | "offline"
let subscriber = null;

// m:ss.s per 500 m from a pace in milliseconds.
function paceText(ms) {
  if (!(ms > 0)) return "–";
  const tenths = Math.round(ms / 100);
  const minutes = Math.floor(tenths / 600);
  const seconds = (tenths % 600) / 10;
  return `${minutes}:${seconds < 10 ? "0" : ""}${seconds.toFixed(1)}`;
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
  name.textContent = `${station} · ${Number(device) + 1}`;
  const phase = document.createElement("span");
  phase.dataset.field = "phase";
  title.append(name, phase);
  const list = document.createElement("dl");
  const fields = { phase };
  for (const [field, label] of [["pace", "pace /500m"], ["rate", "rate"], ["distance", "distance m"]]) {
    const dt = document.createElement("dt");
    dt.textContent = label;
    const dd = document.createElement("dd");
    dd.dataset.field = field;
    dd.textContent = "–";
    list.append(dt, dd);
    fields[field] = dd;
  }
  element.append(title, list);
  // Sorted by station, then device.
  const after = [...rowersBox.children].find((other) => other.dataset.rower > key);
  rowersBox.insertBefore(element, after || null);
  entry = { element, fields };
  rowers.set(key, entry);
  showStation(station);
  return entry;
}

function showStation(station) {
  const offline = stations.get(station) === "offline";
  for (const [key, entry] of rowers) {
    if (key.startsWith(`${station}/`)) entry.element.classList.toggle("offline", offline);
  }
}

function onMessage(topic, text) {
  const prefix = form.prefix.value.replace(/\/+$/, "");
  if (!topic.startsWith(prefix + "/")) return;
  const levels = topic.slice(prefix.length + 1).split("/");
  let message;
  try { message = JSON.parse(text); } catch { return; }
  if (levels.length === 2 && levels[1] === "status") {
    stations.set(levels[0], message.status);
    showStation(levels[0]);
    return;
  }
  if (levels.length !== 3) return;
  const [station, device, type] = levels;
  const data = message.data || {};
  const { fields } = rower(station, device);
  if (type === "newStrokePhase") {
    fields.phase.textContent = data.strokePhase;
    fields.phase.className = `phase-${data.strokePhase}`;
  } else if (type === "StrokeDataUpdate") {
    fields.pace.textContent = paceText(data.splitTime);
    fields.rate.textContent = String(data.strokesPerMinute);
    fields.distance.textContent = String(Math.floor(data.workDistance));
  } else if (type === "TrainingDataUpdate") {
    fields.distance.textContent = String(data.endDistance ?? data.distance);
  }
}

function connect() {
  if (subscriber) subscriber.stop();
  const prefix = form.prefix.value.replace(/\/+$/, "") || "kelvane";
  subscriber = new MqttSubscriber(
      form.broker.value,
      [`${prefix}/+/status`, `${prefix}/+/+/newStrokePhase`, `${prefix}/+/+/StrokeDataUpdate`,
       `${prefix}/+/+/TrainingDataUpdate`],
      { user: form.user.value, password: form.password.value, onMessage,
        onState: (state) => { stateText.textContent = state; document.body.dataset.state = state; } });
  subscriber.start();
}

form.addEventListener("submit", (event) => { event.preventDefault(); connect(); });
connect();
// For tests and the curious: what the board shows.
globalThis.kelvaneBoard = { rowers, stations, paceText };
})();
