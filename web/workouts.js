// The dashboard's list of kept workouts (GET /workouts): each with its FIT, TCX and CSV
// links, and one shown again on demand: pace and power over the workout, and its strokes,
// read from its CSV. A module of its own: index.html gives it an empty <section
// id="workouts">, and it fills that section; nothing else on the page depends on it.
const REFRESH_MS = 15000;

const section = document.getElementById("workouts");

function element(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
  for (const child of children) node.append(child);
  return node;
}

const clock = (seconds) => {
  const s = Math.max(0, Math.round(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const rest = String(s % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${rest}` : `${m}:${rest}`;
};

const paceText = (seconds) => (seconds > 0 ? `${Math.floor(seconds / 60)}:${(seconds % 60).toFixed(1).padStart(4, "0")}` : "-");

// The CSV's rows as objects keyed by the header's names (the force curve is left out).
export function parseWorkoutCsv(text) {
  const lines = text.split(/\r?\n/).filter((line) => line.length > 0);
  const header = lines.shift()?.split(",") ?? [];
  return lines.map((line) => {
    const cells = line.slice(0, line.indexOf(',"') >= 0 ? line.indexOf(',"') : line.length).split(",");
    const row = {};
    header.forEach((name, i) => {
      if (i < cells.length) row[name] = cells[i];
    });
    return row;
  });
}

function drawWorkout(canvas, rows) {
  const context = canvas.getContext("2d");
  const { width, height } = canvas;
  context.clearRect(0, 0, width, height);
  if (rows.length === 0) return;
  const elapsed = rows.map((r) => Number(r["Elapsed (s)"]));
  const power = rows.map((r) => Number(r["Power (W)"]));
  const pace = rows.map((r) => Number(r["Pace (s/500 m)"]));
  const tMax = Math.max(...elapsed, 1);
  const pMax = Math.max(...power, 1) * 1.1;
  const paces = pace.filter((p) => p > 0);
  const paceLow = Math.min(...paces, 60) - 5;
  const paceHigh = Math.max(...paces, 120) + 5;
  const plot = (values, toY, colour) => {
    context.strokeStyle = colour;
    context.lineWidth = 2;
    context.beginPath();
    values.forEach((v, i) => {
      const x = (elapsed[i] / tMax) * (width - 20) + 10;
      const y = toY(v);
      if (i === 0) context.moveTo(x, y);
      else context.lineTo(x, y);
    });
    context.stroke();
  };
  plot(power, (v) => height - 10 - (v / pMax) * (height - 20), "#d9480f");
  // Faster pace higher up, as rowers read it.
  plot(pace, (v) => 10 + ((v - paceLow) / (paceHigh - paceLow)) * (height - 20), "#1864ab");
}

async function show(workout, view) {
  view.replaceChildren(element("p", { class: "muted" }, `Loading ${workout.id}...`));
  const response = await fetch(workout.files.csv, { cache: "no-store" });
  if (!response.ok) {
    view.replaceChildren(element("p", {}, `Workout ${workout.id} cannot be read (${response.status}).`));
    return;
  }
  const rows = parseWorkoutCsv(await response.text());
  const canvas = element("canvas", { id: "workout-chart", width: "900", height: "220", "aria-label": "Pace and power over the workout" });
  const body = element("tbody", { id: "workout-strokes" });
  rows.forEach((r, i) => {
    body.append(element("tr", {}, ...[i + 1, clock(Number(r["Elapsed (s)"])), r["Distance (m)"], paceText(Number(r["Pace (s/500 m)"])), r["Power (W)"], r["Stroke rate (strokes/min)"]].map((v) => element("td", {}, String(v)))));
  });
  view.replaceChildren(
    element("h3", {}, `${workout.start.replace("T", " ").slice(0, 19)} UTC, ${Math.round(workout.distance)} m in ${clock(workout.duration)}`),
    element("p", { class: "muted" }, "pace /500 m (blue, faster higher) and power W (orange) over the workout"),
    canvas,
    element("div", { class: "table-box" },
      element("table", {}, element("thead", {}, element("tr", {}, ...["#", "time", "distance m", "pace /500 m", "power W", "rate spm"].map((h) => element("th", {}, h)))), body)),
  );
  canvas.style.width = "100%";
  drawWorkout(canvas, rows);
}

async function refresh(list, view) {
  let answer;
  try {
    const response = await fetch("/workouts", { cache: "no-store" });
    if (!response.ok) {
      list.replaceChildren(element("p", { class: "muted" }, response.status === 404 ? "The workout log is off." : `No list (${response.status}).`));
      return;
    }
    answer = await response.json();
  } catch {
    return; // the server is away: the next refresh tries again
  }
  if (answer.workouts.length === 0) {
    list.replaceChildren(element("p", { class: "muted" }, "No workouts kept yet."));
    return;
  }
  const rows = answer.workouts.map((w) => {
    const button = element("button", { type: "button", "data-id": w.id }, "Show");
    button.addEventListener("click", () => show(w, view));
    const links = ["fit", "tcx", "csv"].map((f) => element("a", { href: w.files[f], download: `kelvane-${w.id}.${f}` }, f.toUpperCase()));
    const linkCell = element("td", {});
    links.forEach((link, i) => linkCell.append(...(i ? [" ", link] : [link])));
    return element(
      "tr",
      { "data-workout": w.id },
      element("td", {}, w.start.replace("T", " ").slice(0, 16)),
      element("td", {}, `${w.model || "PM"} #${w.device}`),
      element("td", {}, String(Math.round(w.distance))),
      element("td", {}, clock(w.duration)),
      element("td", {}, String(w.strokes)),
      element("td", {}, w.finished ? "finished" : "unfinished"),
      linkCell,
      element("td", {}, button),
    );
  });
  list.replaceChildren(
    element("div", { class: "table-box" },
      element("table", {}, element("thead", {}, element("tr", {}, ...["start (UTC)", "monitor", "m", "time", "strokes", "", "files", ""].map((h) => element("th", {}, h)))), element("tbody", { id: "workout-rows" }, ...rows))),
  );
}

if (section) {
  const list = element("div", { id: "workout-list" });
  const view = element("div", { id: "workout-view" });
  section.replaceChildren(element("h2", {}, "Workouts ", element("span", { class: "muted" }, "(kept by Kelvane: download or show one again)")), list, view);
  refresh(list, view);
  setInterval(() => refresh(list, view), REFRESH_MS);
}
