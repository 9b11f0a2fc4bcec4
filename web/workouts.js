// The dashboard's list of kept workouts (GET /workouts), one card each: its day and local
// start time, type, distance, time, average pace, strokes, heart rate when known, its upload
// state, FIT/TCX/CSV as buttons, Show and (with uploads on) Upload. Show draws the workout
// again from its CSV: pace, power and heart rate over time with their axes, the 500 m splits
// and every stroke; beside the plot, the average force curve of its drives from its detail
// (GET /workouts/<id>), where its strokes have curves. Cards stack on a phone (390 px) without sideways scrolling; every button
// is at least 44 px high. A module of its own: index.html gives it an empty <section
// id="workouts">, and it fills that section (with its own styles, all under #workouts);
// nothing else on the page depends on it.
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

const paceText = (seconds) => {
  if (!(seconds > 0)) return "-";
  const tenths = Math.round(seconds * 10); // rounded first: 59.99 is 1:00.0, not 0:60.0
  return `${Math.floor(tenths / 600)}:${((tenths % 600) / 10).toFixed(1).padStart(4, "0")}`;
};

// The monitors' workout types (CSAFE), as a rower names them.
const WORKOUT_TYPES = {
  0: "Just row", 1: "Just row", 2: "Distance", 3: "Distance", 4: "Time", 5: "Time",
  6: "Time intervals", 7: "Distance intervals", 8: "Intervals", 9: "Intervals",
  10: "Calories", 11: "Watt-minutes", 12: "Calorie intervals",
};

const UPLOAD_STATES = {
  uploaded: "uploaded to intervals.icu",
  queued: "upload waiting",
  uploading: "uploading",
  refused: "upload refused",
};

// The panel's own styles: cards that wrap, buttons a finger can hit, links readable on the
// dark background.
const STYLE = `
#workouts .workout-cards { list-style: none; margin: 0; padding: 0; display: grid; gap: 0.6rem;
  grid-template-columns: repeat(auto-fill, minmax(min(100%, 22rem), 1fr)); }
#workouts .workout-card { background: var(--panel, #17212c); border-radius: 0.4rem; padding: 0.7rem;
  min-width: 0; overflow-wrap: anywhere; }
#workouts .workout-card h3 { margin: 0 0 0.2rem; font-size: 1rem; }
#workouts .workout-card .what { margin: 0 0 0.5rem; color: var(--muted, #8ea0b2); }
#workouts .workout-card dl { display: grid; grid-template-columns: repeat(auto-fit, minmax(5.5rem, 1fr));
  gap: 0.3rem 0.6rem; margin: 0 0 0.5rem; }
#workouts .workout-card dt { color: var(--muted, #8ea0b2); font-size: 0.75rem; text-transform: uppercase; }
#workouts .workout-card dd { margin: 0; font-variant-numeric: tabular-nums; font-size: 1.05rem; }
#workouts .state { display: inline-block; margin-right: 0.5rem; }
#workouts .state.in-progress { color: var(--accent, #3fb8af); }
#workouts .state.unfinished, #workouts .state.refused { color: var(--drive, #f2a541); }
#workouts .actions { display: flex; flex-wrap: wrap; gap: 0.4rem; margin-top: 0.5rem; }
#workouts .actions a, #workouts .actions button, #workouts-notice button {
  display: inline-flex; align-items: center; justify-content: center; min-height: 44px; min-width: 44px;
  padding: 0 0.9rem; border-radius: 0.3rem; border: 1px solid #3a4b5c; background: #223041;
  color: #e8eef4; font: inherit; text-decoration: none; cursor: pointer; }
#workouts .actions a:hover, #workouts .actions button:hover { border-color: var(--accent, #3fb8af); }
#workouts a { color: #8fd3ff; }
#workouts .notice { border-left: 0.3rem solid var(--warn, #e05d5d); padding: 0.4rem 0.6rem; margin: 0 0 0.6rem;
  background: var(--panel, #17212c); }
#workouts #workout-view { margin-top: 0.8rem; min-width: 0; }
#workouts #workout-view canvas { display: block; width: 100%; height: 240px; }
#workouts .charts { display: flex; flex-wrap: wrap; gap: 0.6rem; }
#workouts .charts .main-chart { flex: 3 1 24rem; min-width: 0; }
#workouts .charts .curve-chart { flex: 1 1 14rem; min-width: 0; margin: 0; }
#workouts .curve-chart figcaption { color: var(--muted, #8ea0b2); font-size: 0.85rem; }
#workouts .legend { display: flex; flex-wrap: wrap; gap: 0 0.8rem; }
#workouts .table-box { overflow-x: auto; }
`;

// One CSV line's cells (RFC 4180: quoted cells may hold commas, "" is a quote).
function csvCells(line) {
  const cells = [];
  let cell = "";
  let quoted = false;
  for (let i = 0; i < line.length; i++) {
    const c = line[i];
    if (quoted) {
      if (c === '"' && line[i + 1] === '"') {
        cell += '"';
        i++;
      } else if (c === '"') {
        quoted = false;
      } else {
        cell += c;
      }
    } else if (c === '"') {
      quoted = true;
    } else if (c === ",") {
      cells.push(cell);
      cell = "";
    } else {
      cell += c;
    }
  }
  cells.push(cell);
  return cells;
}

// The CSV's rows as objects keyed by the header's names. A row with an Event (a gap in the
// data) is no stroke: it has gap set.
export function parseWorkoutCsv(text) {
  const lines = text.split(/\r?\n/).filter((line) => line.length > 0);
  const header = csvCells(lines.shift() ?? "");
  return lines.map((line) => {
    const cells = csvCells(line);
    const row = {};
    header.forEach((name, i) => {
      if (i < cells.length) row[name] = cells[i];
    });
    row.gap = Boolean(row.Event);
    return row;
  });
}

// The 500 m splits of the strokes: time and average pace of each whole 500 m, then the rest.
export function splitsOf(strokes) {
  const splits = [];
  let fromMetres = 0;
  let fromSeconds = 0;
  let previous = { metres: 0, seconds: 0 };
  for (const s of strokes) {
    while (s.metres >= fromMetres + 500 && s.metres > previous.metres) {
      const boundary = fromMetres + 500;
      const share = (boundary - previous.metres) / (s.metres - previous.metres);
      const at = previous.seconds + share * (s.seconds - previous.seconds);
      splits.push({ metres: boundary, seconds: at - fromSeconds, pace: at - fromSeconds, at });
      fromMetres = boundary;
      fromSeconds = at;
    }
    previous = s;
  }
  const last = strokes[strokes.length - 1];
  if (last && last.metres - fromMetres >= 1) {
    const seconds = last.seconds - fromSeconds;
    splits.push({ metres: last.metres, seconds, pace: (seconds * 500) / (last.metres - fromMetres), at: last.seconds });
  }
  return splits;
}

// A canvas sized to its box at the screen's pixel ratio (fallbackWidth x 240 before layout),
// cleared, with a context that draws in CSS pixels.
function clearedCanvas(canvas, fallbackWidth) {
  const ratio = window.devicePixelRatio || 1;
  const cssWidth = canvas.clientWidth || fallbackWidth;
  const cssHeight = canvas.clientHeight || 240;
  canvas.width = Math.round(cssWidth * ratio);
  canvas.height = Math.round(cssHeight * ratio);
  const context = canvas.getContext("2d");
  context.setTransform(ratio, 0, 0, ratio, 0, 0);
  context.clearRect(0, 0, cssWidth, cssHeight);
  return { context, cssWidth, cssHeight };
}

function drawWorkout(canvas, strokes, splits) {
  const { context, cssWidth, cssHeight } = clearedCanvas(canvas, 600);
  if (strokes.length === 0) return;
  const left = 44;
  const right = 40;
  const top = 10;
  const bottom = 26;
  const width = cssWidth - left - right;
  const height = cssHeight - top - bottom;
  const tMax = Math.max(...strokes.map((s) => s.seconds), 1);
  const pMax = Math.max(...strokes.map((s) => s.power), 50) * 1.1;
  const paces = strokes.map((s) => s.pace).filter((p) => p > 0);
  const paceLow = Math.floor((Math.min(...paces, 90) - 5) / 5) * 5;
  const paceHigh = Math.ceil((Math.max(...paces, 130) + 5) / 5) * 5;
  const x = (t) => left + (t / tMax) * width;
  const paceY = (p) => top + ((p - paceLow) / (paceHigh - paceLow)) * height; // faster higher
  const powerY = (w) => top + height - (w / pMax) * height;
  context.font = "11px system-ui, sans-serif";
  context.lineWidth = 1;
  // Axes: time below, pace on the left, power (and heart rate) on the right.
  context.strokeStyle = "#3a4b5c";
  context.fillStyle = "#8ea0b2";
  context.beginPath();
  context.moveTo(left, top);
  context.lineTo(left, top + height);
  context.lineTo(left + width, top + height);
  context.lineTo(left + width, top);
  context.stroke();
  const timeStep = [5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600].find((step) => tMax / step <= 6) ?? 3600;
  context.textAlign = "center";
  for (let t = 0; t <= tMax; t += timeStep) context.fillText(clock(t), x(t), top + height + 16);
  context.textAlign = "right";
  const paceStep = (paceHigh - paceLow) / 4;
  for (let p = paceLow; p <= paceHigh + 0.01; p += paceStep) context.fillText(paceText(p), left - 4, paceY(p) + 4);
  context.textAlign = "left";
  for (let i = 0; i <= 4; i++) context.fillText(String(Math.round((pMax * i) / 4)), left + width + 4, powerY((pMax * i) / 4) + 4);
  // The 500 m splits as marks across the plot.
  context.strokeStyle = "#2a3744";
  for (const split of splits.slice(0, -1)) {
    context.beginPath();
    context.moveTo(x(split.at), top);
    context.lineTo(x(split.at), top + height);
    context.stroke();
  }
  const plot = (values, toY, colour) => {
    context.strokeStyle = colour;
    context.lineWidth = 2;
    context.beginPath();
    let drawing = false;
    strokes.forEach((s, i) => {
      const v = values[i];
      // A gap in the data, or a value not known, breaks the line.
      if (v === null || s.afterGap) drawing = false;
      if (v === null) return;
      if (drawing) context.lineTo(x(s.seconds), toY(v));
      else context.moveTo(x(s.seconds), toY(v));
      drawing = true;
    });
    context.stroke();
  };
  plot(strokes.map((s) => s.power), powerY, "#f08c4a");
  plot(strokes.map((s) => (s.pace > 0 ? s.pace : null)), paceY, "#74c0fc");
  if (strokes.some((s) => s.heartRate !== null)) {
    plot(strokes.map((s) => s.heartRate), powerY, "#ff6b8a");
  }
}

// The workout's average force curve (GET /workouts/<id>): newtons at evenly spaced shares of
// the drive, from its start (left) to its end (right).
function drawForceCurve(canvas, forces) {
  const { context, cssWidth, cssHeight } = clearedCanvas(canvas, 300);
  if (forces.length < 2) return;
  const left = 44;
  const right = 10;
  const top = 10;
  const bottom = 26;
  const width = cssWidth - left - right;
  const height = cssHeight - top - bottom;
  // A round top for the force axis: the next 100 N above the peak.
  const fMax = Math.max(100, Math.ceil(Math.max(...forces) / 100) * 100);
  const x = (share) => left + share * width;
  const y = (newtons) => top + height - (newtons / fMax) * height;
  context.font = "11px system-ui, sans-serif";
  context.lineWidth = 1;
  context.strokeStyle = "#3a4b5c";
  context.fillStyle = "#8ea0b2";
  context.beginPath();
  context.moveTo(left, top);
  context.lineTo(left, top + height);
  context.lineTo(left + width, top + height);
  context.stroke();
  // The drive's start, middle and end; the end's label kept within the chart.
  [["center", 0], ["center", 0.5], ["right", 1]].forEach(([align, share]) => {
    context.textAlign = align;
    context.fillText(`${share * 100}%`, x(share), top + height + 16);
  });
  context.textAlign = "right";
  for (let i = 0; i <= 4; i++) context.fillText(String(Math.round((fMax * i) / 4)), left - 4, y((fMax * i) / 4) + 4);
  context.strokeStyle = "#3fb8af";
  context.lineWidth = 2;
  context.beginPath();
  forces.forEach((newtons, i) => {
    const share = i / (forces.length - 1);
    if (i === 0) context.moveTo(x(share), y(newtons));
    else context.lineTo(x(share), y(newtons));
  });
  context.stroke();
}

// The workout's detail, for its average force curve; null when it cannot be had (the chart
// is then left out, the rest of the view is drawn from the CSV).
async function detailOf(workout) {
  try {
    const response = await fetch(`/workouts/${workout.id}`, { cache: "no-store" });
    return response.ok ? await response.json() : null;
  } catch {
    return null;
  }
}

async function show(workout, view) {
  view.replaceChildren(element("p", { class: "muted" }, `Loading ${workout.id}...`));
  const [response, detail] = await Promise.all([fetch(workout.files.csv, { cache: "no-store" }), detailOf(workout)]);
  if (!response.ok) {
    view.replaceChildren(element("p", {}, `Workout ${workout.id} cannot be read (${response.status}).`));
    return;
  }
  const rows = parseWorkoutCsv(await response.text());
  const strokes = [];
  let afterGap = false;
  for (const r of rows) {
    if (r.gap) {
      afterGap = true;
      continue;
    }
    const heart = r["Heart rate (bpm)"];
    strokes.push({
      seconds: Number(r["Elapsed (s)"]),
      metres: Number(r["Distance (m)"]),
      pace: Number(r["Pace (s/500 m)"]),
      power: Number(r["Power (W)"]),
      rate: r["Stroke rate (strokes/min)"],
      heartRate: heart ? Number(heart) : null,
      afterGap,
    });
    afterGap = false;
  }
  // The piece ends where the monitor said (a fixed piece's end lies beyond its last stroke).
  const last = strokes[strokes.length - 1];
  const ends = last && workout.distance > last.metres + 0.5 && workout.duration >= last.seconds;
  const splits = splitsOf(ends ? [...strokes, { metres: workout.distance, seconds: workout.duration }] : strokes);
  const hasHeart = strokes.some((s) => s.heartRate !== null);
  const canvas = element("canvas", { id: "workout-chart", "aria-label": "Pace, power and heart rate over the workout" });
  const body = element("tbody", { id: "workout-strokes" });
  strokes.forEach((s, i) => {
    const cells = [i + 1, clock(s.seconds), Math.round(s.metres), paceText(s.pace), s.power, s.rate];
    if (hasHeart) cells.push(s.heartRate ?? "-");
    body.append(element("tr", s.afterGap ? { class: "after-gap", title: "after a gap in the data" } : {}, ...cells.map((v) => element("td", {}, String(v)))));
  });
  const splitBody = element("tbody", { id: "workout-splits" });
  splits.forEach((split) => {
    splitBody.append(element("tr", {}, ...[Math.round(split.metres), clock(split.seconds), paceText(split.pace)].map((v) => element("td", {}, String(v)))));
  });
  const legend = element("p", { class: "legend muted" },
    element("span", { style: "color:#74c0fc" }, "pace /500 m (left, faster higher)"),
    element("span", { style: "color:#f08c4a" }, "power W (right)"));
  if (hasHeart) legend.append(element("span", { style: "color:#ff6b8a" }, "heart rate bpm (right)"));
  const charts = element("div", { class: "charts" }, element("div", { class: "main-chart" }, canvas));
  const curve = detail?.averageForceCurve;
  let curveCanvas = null;
  if (curve && Array.isArray(curve.forces) && curve.forces.length >= 2) {
    curveCanvas = element("canvas", { id: "workout-force-curve", "aria-label": "Average force curve of the drive" });
    charts.append(element("figure", { class: "curve-chart" },
      element("figcaption", {}, `average force curve, N over the drive (${curve.strokes} strokes)`),
      curveCanvas));
  }
  const strokeHeads = ["#", "time", "m", "pace", "W", "spm"];
  if (hasHeart) strokeHeads.push("bpm");
  view.replaceChildren(
    element("h3", {}, `${startText(workout)}: ${Math.round(workout.distance)} m in ${clock(workout.duration)}`),
    legend,
    charts,
    element("h3", {}, "500 m splits"),
    element("div", { class: "table-box" },
      element("table", {}, element("thead", {}, element("tr", {}, ...["m", "time", "pace /500 m"].map((h) => element("th", {}, h)))), splitBody)),
    element("h3", {}, "Strokes"),
    element("div", { class: "table-box" },
      element("table", {}, element("thead", {}, element("tr", {}, ...strokeHeads.map((h) => element("th", {}, h)))), body)),
  );
  drawWorkout(canvas, strokes, splits);
  if (curveCanvas) drawForceCurve(curveCanvas, curve.forces);
  view.scrollIntoView?.({ block: "start" });
}

// The day and the local start time, as the rower's own clock said.
function startText(workout) {
  const start = new Date(workout.start);
  if (Number.isNaN(start.getTime())) return workout.start;
  return `${start.toLocaleDateString(undefined, { weekday: "short", year: "numeric", month: "short", day: "numeric" })}, ${start.toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" })}`;
}

function stateOf(workout) {
  if (workout.finished) return ["finished", "finished"];
  if (workout.inProgress) return ["in progress", "in-progress"];
  return ["unfinished", "unfinished"];
}

async function askUpload(workout, button, refreshList) {
  button.disabled = true;
  const response = await fetch(`/workouts/${workout.id}/upload`, { method: "POST", headers: { "X-Kelvane-Request": "upload" } });
  if (!response.ok) button.title = (await response.text()).trim();
  refreshList();
}

function card(w, view, refreshList) {
  const [stateText, stateClass] = stateOf(w);
  const figures = [
    ["distance", `${Math.round(w.distance)} m`],
    ["time", clock(w.duration)],
    ["pace /500 m", w.distance > 0 ? paceText((w.duration * 500) / w.distance) : "-"],
    ["strokes", String(w.strokes)],
  ];
  if (w.averageHeartRate) figures.push(["heart rate", `${Math.round(w.averageHeartRate)} bpm`]);
  const showButton = element("button", { type: "button", "data-id": w.id, class: "show" }, "Show");
  showButton.addEventListener("click", () => show(w, view));
  const actions = element("div", { class: "actions" },
    ...["fit", "tcx", "csv"].map((f) => element("a", { href: w.files[f], download: `kelvane-${w.id}.${f}`, "aria-label": `${f.toUpperCase()} file` }, f.toUpperCase())),
    showButton);
  if (w.upload !== undefined && w.upload !== "uploaded" && w.upload !== "uploading") {
    const upload = element("button", { type: "button", class: "upload" }, "Upload");
    upload.addEventListener("click", () => askUpload(w, upload, refreshList));
    actions.append(upload);
  }
  const states = element("p", { class: "what" },
    element("span", { class: `state ${stateClass}` }, stateText));
  if (w.upload) states.append(element("span", { class: `state upload ${w.upload}` }, UPLOAD_STATES[w.upload] ?? w.upload));
  return element("li", { class: "workout-card", "data-workout": w.id },
    element("h3", {}, startText(w)),
    element("p", { class: "what" }, `${WORKOUT_TYPES[w.type] ?? "Workout"} on Monitor ${w.device + 1}${w.model ? ` (${w.model})` : ""}`),
    element("dl", {}, ...figures.flatMap(([name, value]) => [element("dt", {}, name), element("dd", {}, value)]).reduce((groups, node, i) => {
      if (i % 2 === 0) groups.push(element("div", {}, node));
      else groups[groups.length - 1].append(node);
      return groups;
    }, [])),
    states,
    actions);
}

async function refresh(notice, list, view) {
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
  notice.replaceChildren(...(answer.uploadNotice ? [element("p", { class: "notice", role: "alert" }, answer.uploadNotice)] : []));
  if (answer.workouts.length === 0) {
    list.replaceChildren(element("p", { class: "muted" }, "No workouts kept yet."));
    return;
  }
  const again = () => refresh(notice, list, view);
  list.replaceChildren(element("ul", { id: "workout-rows", class: "workout-cards" }, ...answer.workouts.map((w) => card(w, view, again))));
}

if (section) {
  document.head.append(element("style", { id: "workouts-style" }, STYLE));
  const notice = element("div", { id: "workouts-notice" });
  const list = element("div", { id: "workout-list" });
  const view = element("div", { id: "workout-view" });
  section.replaceChildren(element("h2", {}, "Workouts ", element("span", { class: "muted" }, "(kept by Kelvane: download or show one again)")), notice, list, view);
  refresh(notice, list, view);
  setInterval(() => refresh(notice, list, view), REFRESH_MS);
}
