// The dashboard's "Program a workout" panel: a rower at home sends a workout to the monitor
// the dashboard shows (its "Monitor" picker, or the first). It keeps a connection of its own,
// so the dashboard's code is not touched; the server takes the request because the page is
// one it serves itself.
import { KelvaneClient } from "/kelvane-client.js";

const KINDS = [
  { type: "fixedDistance", label: "Distance", unit: "m", member: "distance", value: 2000 },
  { type: "fixedTime", label: "Time", unit: "min", member: "duration", value: 20 },
  { type: "fixedCalories", label: "Calories", unit: "cal", member: "calories", value: 300 },
  { type: "distanceIntervals", label: "Distance intervals", unit: "m", member: "distance", value: 500 },
  { type: "timeIntervals", label: "Time intervals", unit: "min", member: "duration", value: 4 },
  { type: "justRow", label: "Just row", unit: "", member: null, value: 0 },
];

const style = document.createElement("style");
style.textContent = `
.program-panel { margin: 1rem 0; }
.program-panel summary { cursor: pointer; font-weight: 600; }
.program-panel form { display: flex; flex-wrap: wrap; gap: .5rem 1rem; align-items: end; margin-top: .5rem; }
.program-panel label { display: flex; flex-direction: column; font-size: .85rem; }
.program-panel input { width: 6rem; }
.program-panel [hidden] { display: none; }
.program-panel output { flex-basis: 100%; font-size: .9rem; }`;
document.head.append(style);

const panel = document.createElement("details");
panel.className = "program-panel";
panel.id = "program-panel";
panel.innerHTML = `
  <summary>Program a workout</summary>
  <form>
    <label>Workout <select name="kind">${KINDS.map((k, i) => `<option value="${i}">${k.label}</option>`).join("")}</select></label>
    <label data-for="value"><span></span> <input name="value" type="number" min="1" step="1"></label>
    <label data-for="intervals" hidden>Intervals <input name="intervals" type="number" min="1" max="30" value="4"></label>
    <label data-for="rest" hidden>Rest s <input name="rest" type="number" min="0" max="595" value="60"></label>
    <button type="submit">Send to the monitor</button>
    <output aria-live="polite"></output>
  </form>`;
(document.querySelector("main") ?? document.body).append(panel);

const form = panel.querySelector("form");
const output = panel.querySelector("output");
// Only the answers to its own requests matter: no curves, no phases.
const client = new KelvaneClient({
  url: `ws://${location.host}/pm3`,
  options: { forceGraph: false, strokePhaseEvents: false },
});

function shown() {
  const kind = KINDS[Number(form.kind.value)];
  const valueLabel = panel.querySelector('[data-for="value"]');
  valueLabel.hidden = !kind.member;
  valueLabel.querySelector("span").textContent = `${kind.label.replace(" intervals", "")} ${kind.unit}`;
  form.value.value = kind.value;
  const intervals = kind.type.endsWith("Intervals");
  panel.querySelector('[data-for="intervals"]').hidden = !intervals;
  panel.querySelector('[data-for="rest"]').hidden = !intervals;
}
form.kind.addEventListener("change", shown);
shown();

// The monitor the dashboard shows: its picker counts from 0 on the wire.
function deviceNr() {
  const picker = document.getElementById("device");
  const value = picker && picker.value !== "" ? Number(picker.value) : 0;
  return Number.isInteger(value) && value >= 0 ? value : 0;
}

form.addEventListener("submit", (event) => {
  event.preventDefault();
  const kind = KINDS[Number(form.kind.value)];
  const workout = { workoutType: kind.type, deviceNr: deviceNr() };
  if (kind.member) {
    const value = Number(form.value.value);
    workout[kind.member] = kind.unit === "min" ? Math.round(value * 60000) : Math.round(value);
  }
  if (kind.type.endsWith("Intervals")) {
    workout.intervals = Number(form.intervals.value);
    workout.rest = Math.round(Number(form.rest.value) * 1000);
  }
  output.textContent = client.programWorkout(workout)
    ? `Sending to Monitor ${workout.deviceNr + 1}...`
    : "Not connected to the server.";
});

client.on("programmed", (data) => {
  output.textContent = `Monitor ${data.deviceNr + 1} took the workout: start rowing.`;
});
client.on("error", (error) => {
  if (error.code >= 107 && error.code <= 110) output.textContent = error.text;
});
