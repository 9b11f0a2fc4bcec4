// Compiled (not run) by types.test.mjs with the DOM's library: a page's use of every event and
// option type-checks against the declarations with the browser's own WebSocket, and misuse
// does not (tsc fails on an unused @ts-expect-error).
import {
  KelvaneClient,
  formatTime,
  hasEndValues,
  isEndOfWorkoutStroke,
  isMonitorError,
  WORKOUT_STATE_NAMES,
  type CloseInfo,
  type StrokeData,
  type TrainingData,
} from "../../../web/kelvane-client.js";
import { useEveryEvent } from "./every-event.js";

const client = new KelvaneClient({
  url: "ws://localhost:9002/pm3",
  WebSocket,
  options: { deviceNr: 0, forceGraph: true, liveForceGraph: true, strokePhaseEvents: true, serverSessionId: "s" },
  reconnect: { initialDelayMs: 250, maxDelayMs: 3000, factor: 2, jitter: 0.1 },
  connect: true,
});
// The global WebSocket is the default, and a subclass fits as well.
class LoggedWebSocket extends WebSocket {}
new KelvaneClient({ WebSocket: LoggedWebSocket, connect: false }).close();
new KelvaneClient();
useEveryEvent(client);

const off = client.on("stroke", (stroke: StrokeData) => {
  const pace: string = formatTime(stroke.splitTime);
  const curve: number[] | undefined = stroke.forceCurve;
  console.log(pace, stroke.power, curve?.length, isEndOfWorkoutStroke(stroke));
});
off();
client.on("summary", (summary: TrainingData) => {
  if (hasEndValues(summary)) {
    // Narrowed: the end values are numbers here, the hash a string.
    const metres: number = summary.endDistance;
    const ms: number = summary.endDuration;
    const hash: string = summary.hash;
    console.log(metres, ms, hash.length);
  }
  // @ts-expect-error: outside the guard endDistance may be missing
  const unsure: number = summary.endDistance;
  console.log(unsure, WORKOUT_STATE_NAMES[summary.workoutState]);
});
client.on("error", (error) => console.log(isMonitorError(error) ? "monitor" : "request", error.text));
const close: CloseInfo | null = client.lastClose;
console.log(close?.code, client.monitorPresent, client.state, client.latest.StrokeDataUpdate?.workTime);
const options = client.setOptions({ deviceNr: 1 });
const session: string = options.serverSessionId;
console.log(session, client.reset());
client.connect();

// @ts-expect-error: no such event
client.on("strokes", () => {});
// @ts-expect-error: deviceNr is a number
client.setOptions({ deviceNr: "1" });
// @ts-expect-error: not an option
client.setOptions({ colour: "red" });
// @ts-expect-error: a socket needs send and close
new KelvaneClient({ WebSocket: class { constructor(readonly url: string) {} } });
