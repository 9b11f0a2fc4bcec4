// Compiled (not run) by types.test.mjs: a page's use of the client type-checks against the
// declarations, and misuse does not.
import {
  KelvaneClient,
  formatTime,
  hasEndValues,
  WORKOUT_STATE_NAMES,
  type StrokeData,
  type TrainingData,
} from "../../../web/kelvane-client.js";
import { verifySummary } from "../../../web/verify-summary.js";

const client = new KelvaneClient({ url: "ws://localhost:9002/pm3", options: { liveForceGraph: true } });
const off = client.on("stroke", (stroke: StrokeData) => {
  const pace: string = formatTime(stroke.splitTime);
  const curve: number[] | undefined = stroke.forceCurve;
  console.log(pace, stroke.power, curve?.length);
});
off();
client.on("summary", (summary: TrainingData) => {
  if (hasEndValues(summary)) console.log(summary.endDistance, verifySummary("x".repeat(30), summary, ""));
  console.log(WORKOUT_STATE_NAMES[summary.workoutState]);
});
client.on("state", ({ state, previous }) => console.log(previous, "->", state));
client.on("liveforce", ({ forceCurve }) => console.log(forceCurve.length));
const options = client.setOptions({ deviceNr: 1 });
const session: string = options.serverSessionId;
console.log(session, client.state, client.latest.StrokeDataUpdate?.workTime);

// @ts-expect-error: no such event
client.on("strokes", () => {});
// @ts-expect-error: deviceNr is a number
client.setOptions({ deviceNr: "1" });
// @ts-expect-error: not an option
client.setOptions({ colour: "red" });
