// Every event of the client with the type its listener receives; used by both type checks.
import type {
  CloseInfo,
  ErrorData,
  KelvaneClient,
  LiveForceData,
  MonitorBack,
  StartedData,
  StateChange,
  StrokeData,
  StrokePhaseData,
  TrainingData,
  AnyMessage,
} from "../../../web/kelvane-client.js";

export function useEveryEvent(client: KelvaneClient): void {
  client.on("started", (d: StartedData) => console.log(d.nrOfDevices, d.platform, d.version));
  client.on("summary", (d: TrainingData) => console.log(d.workoutState, d.timeStamp));
  client.on("phase", (d: StrokePhaseData) => console.log(d.strokePhase, d.duration));
  client.on("stroke", (d: StrokeData) => console.log(d.splitTime));
  client.on("endstroke", (d: StrokeData) => console.log(d.distance, d.time));
  client.on("liveforce", (d: LiveForceData) => console.log(d.forceCurve.length, d.forceCurveCount));
  client.on("error", (d: ErrorData) => console.log(d.code, d.text));
  client.on("state", (d: StateChange) => console.log(d.previous, d.state, d.code, d.reason));
  client.on("close", (d: CloseInfo) => console.log(d.code, d.reason, d.wasClean));
  client.on("monitorlost", (d: ErrorData) => console.log(d.code));
  client.on("monitorback", (d: MonitorBack) => console.log(d.started?.nrOfDevices));
  client.on("message", (d: AnyMessage, from: KelvaneClient) => console.log(d.messageType, from.url));
}
