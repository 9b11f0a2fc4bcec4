// Types of Kelvane's JavaScript client and of the messages a Kelvane server sends.
// The members' units and meanings are in docs/protocol.md.

/** The options of one connection; the server replaces all of them on every setOptions (the client adds errorDeviceNr: true). */
export interface KelvaneOptions {
  /** The monitor whose data this connection receives, from 0 to nrOfDevices - 1. */
  deviceNr: number;
  /** StrokeDataUpdate carries the stroke's whole force curve. */
  forceGraph: boolean;
  /** LiveForceUpdate messages during the drive. */
  liveForceGraph: boolean;
  /** newStrokePhase messages. */
  strokePhaseEvents: boolean;
  /** Text mixed into the hash of every workout summary sent to this connection. */
  serverSessionId: string;
  /** StrokeStatisticsUpdate after each StrokeDataUpdate ("statistics" events). */
  strokeStatistics: boolean;
  /** "raceState" messages (the race event); sent only once set. */
  raceEvents?: boolean;
}

/** "Started": the connection's monitor is ready; updates follow. */
export interface StartedData {
  nrOfDevices: number;
  platform: string;
  version: string;
}

/** "TrainingDataUpdate": the workout on the connection's monitor. */
export interface TrainingData {
  /** Metres rowed, whole. */
  distance: number;
  /** Work time in milliseconds (whole seconds × 1000). */
  duration: number;
  intervalType: number;
  /** Rest time in milliseconds (whole seconds × 1000). */
  restTime: number;
  /** UTC time this body was built: 2026-12-18T19:54:52.312584Z (fraction only when not 0). */
  timeStamp: string;
  workoutIntervalCount: number;
  workoutState: number;
  workoutType: number;
  /** Only at the end of a fixed workout: metres (low 16 bits). */
  endDistance?: number;
  /** Only at the end of a fixed workout: milliseconds. */
  endDuration?: number;
  /** Only at the end of a fixed workout: SHA-256, 64 lowercase hexadecimal digits. */
  hash?: string;
}

export type StrokePhaseName = "Idle" | "Catch" | "Drive" | "Dwell" | "Recovery" | "";

/** "newStrokePhase". */
export interface StrokePhaseData {
  /** Milliseconds since the previous entry into Drive or Recovery; 0 for Catch and Dwell. */
  duration: number;
  strokePhase: StrokePhaseName;
}

/** "StrokeDataUpdate": one finished stroke. */
export interface StrokeData {
  caloriesPerHour: number;
  caloriesTotal: number;
  /** Standard CSAFE distance in metres; 0 on a real monitor while rowing (see workDistance). */
  distance: number;
  dragFactor: number;
  /** The whole curve of the stroke, when forceGraph is on. */
  forceCurve?: number[];
  forceCurveCount?: number;
  /** Watts. */
  power: number;
  /** Pace per 500 m in milliseconds. */
  splitTime: number;
  strokesPerMinute: number;
  strokesPerMinuteAverage: number;
  /** Standard CSAFE time in milliseconds; 0 on a real monitor while rowing (see workTime). */
  time: number;
  /** Metres, with tenths. */
  workDistance: number;
  /** Milliseconds. */
  workTime: number;
}

/**
 * "StrokeStatisticsUpdate": after each StrokeDataUpdate, for connections with strokeStatistics.
 * A member the monitor did not give is absent.
 */
export interface StrokeStatisticsData {
  /** Beats per minute; absent without a heart-rate strap. */
  heartRate?: number;
  /** Metres the handle travelled in the drive. */
  driveLength?: number;
  /** Milliseconds. */
  driveTime?: number;
  /** Newtons. */
  peakForce?: number;
  /** Newtons. */
  averageForce?: number;
  /** Joules. */
  work?: number;
  /** Where the force curve peaks, 0 (its start) to 1 (its end). */
  peakPosition?: number;
}

/** "LiveForceUpdate": force points that arrived during the drive. */
export interface LiveForceData {
  forceCurve: number[];
  forceCurveCount: number;
}

/** "Error". */
export interface ErrorData {
  code: number;
  text: string;
  /** The device of the monitor the error is about (the client asks the server for it); absent for an error about the page's own request, and from a server that does not name devices. */
  deviceNr?: number;
}

export type ConnectionStateName = "connecting" | "waiting" | "running" | "reconnecting" | "closed";

export declare const ConnectionState: {
  readonly Connecting: "connecting";
  readonly Waiting: "waiting";
  readonly Running: "running";
  readonly Reconnecting: "reconnecting";
  readonly Closed: "closed";
};

export interface StateChange {
  state: ConnectionStateName;
  previous: ConnectionStateName;
  /** Only on "reconnecting": the close code of the connection that ended (see CloseInfo). */
  code?: number;
  /** Only on "reconnecting": the close reason ("" when none). */
  reason?: string;
}

/** How a connection ended. */
export interface CloseInfo {
  /**
   * 1001: the server moved to another port; 1008: the page read too slowly ("Outgoing queue
   * full"); 1009: a message too big; 1006: dropped, or never opened (the server is not
   * running, or the browser blocked the address).
   */
  code: number;
  reason: string;
  wasClean: boolean;
}

/** "monitorback": the page's monitor is heard from again after a monitorlost. */
export interface MonitorBack {
  /** The "Started" that brought it back, or null when an update showed the error was another monitor's. */
  started: StartedData | null;
}

export interface AnyMessage {
  messageType: string;
  data: unknown;
}

/** A workout to program ("programWorkout"); units: m, ms. */
export interface WorkoutToProgram {
  /** Omitted: the page's own monitor; -1: every monitor. */
  deviceNr?: number;
  workoutType:
    | "justRow"
    | "fixedDistance"
    | "fixedTime"
    | "fixedCalories"
    | "distanceIntervals"
    | "timeIntervals";
  distance?: number;
  duration?: number;
  calories?: number;
  intervals?: number;
  rest?: number;
  splitDistance?: number;
  splitDuration?: number;
}

/** "workoutProgrammed": the request's data, deviceNr filled in. */
export interface ProgrammedWorkout extends WorkoutToProgram {
  deviceNr: number;
}

/** A race to start ("startRace"): either distance (m) or duration (ms). */
export interface RaceToStart {
  distance?: number;
  duration?: number;
  /** Default: every monitor. */
  devices?: number[];
  /** One per device, in the order of devices. */
  names?: string[];
  /** Seconds from "sit ready" to "row", 3 to 60 (10). */
  countdown?: number;
}

export interface RaceLane {
  deviceNr: number;
  name: string;
  serial: string;
  /** Metres rowed, never past a distance race's finish. */
  distance: number;
  /** Milliseconds from the common start; the finish time once finished. */
  time: number;
  /** 1 for the leader; 0 before the start. */
  place: number;
  finished: boolean;
  falseStart: boolean;
}

/** "raceState". */
export interface RaceState {
  id: string;
  state: "programming" | "countdown" | "rowing" | "finished" | "cancelled";
  /** The starter's latest call; "" before "sit ready". */
  call: "" | "sit ready" | "attention" | "row";
  /** The common start, UTC ISO 8601; null before "row". */
  start: string | null;
  /** Metres; 0 for a race on time. */
  distance: number;
  /** Milliseconds; 0 for a race on distance. */
  duration: number;
  /** Seconds from "sit ready" to "row". */
  countdown: number;
  lanes: RaceLane[];
}

export interface KelvaneEvents {
  started: StartedData;
  summary: TrainingData;
  phase: StrokePhaseData;
  stroke: StrokeData;
  /** The StrokeDataUpdate with the end values of a finished fixed workout (no stroke of its own). */
  endstroke: StrokeData;
  liveforce: LiveForceData;
  statistics: StrokeStatisticsData;
  error: ErrorData;
  state: StateChange;
  close: CloseInfo;
  /**
   * The page's monitor failed: after a monitor's Error while running, the client's fresh start
   * (reset, at most every 2 s) brought no "Started" within 1 s.
   */
  monitorlost: ErrorData;
  monitorback: MonitorBack;
  /** A monitor took the workout this page asked for. */
  programmed: ProgrammedWorkout;
  /** The race as it stands (pages with the option raceEvents). */
  race: RaceState;
  message: AnyMessage;
}

export interface ReconnectSettings {
  /** First delay after a loss (500). */
  initialDelayMs?: number;
  /** Longest delay (10000). */
  maxDelayMs?: number;
  /** Each failed attempt multiplies the delay by this (2). */
  factor?: number;
  /** Share of the delay chosen at random, either way (0.2). */
  jitter?: number;
}

/**
 * What the client needs of a WebSocket: the browser's own and the ws package's fit. The client
 * sets the handlers itself and reads only data, code, reason and wasClean from their events,
 * so a handler's event is typed `never` here: any socket's own event type is accepted.
 */
export interface WebSocketLike {
  readonly readyState: number;
  send(data: string): void;
  close(code?: number, reason?: string): void;
  onopen: ((event: never) => void) | null;
  onmessage: ((event: never) => void) | null;
  onerror: ((event: never) => void) | null;
  onclose: ((event: never) => void) | null;
}

/** A WebSocket class: `WebSocket` in a browser or Node 22, `WebSocket` from the ws package. */
export type WebSocketClass = new (url: string) => WebSocketLike;

export interface KelvaneClientSettings {
  /** The server's /pm3 address; DEFAULT_URL when left out. */
  url?: string;
  /** Options over SERVER_DEFAULT_OPTIONS. */
  options?: Partial<KelvaneOptions>;
  /** A WebSocket class; globalThis.WebSocket when left out. */
  WebSocket?: WebSocketClass;
  reconnect?: ReconnectSettings;
  /** Open at once (true). */
  connect?: boolean;
}

export declare const SERVER_DEFAULT_OPTIONS: Readonly<KelvaneOptions>;
export declare const DEFAULT_URL: string;
export declare const WORKOUT_STATE_NAMES: Readonly<Record<number, string>>;
export declare const WORKOUT_TYPE_NAMES: Readonly<Record<number, string>>;

/** A summary with its end values and hash. */
export type FinishedTrainingData = TrainingData & Required<Pick<TrainingData, "endDistance" | "endDuration" | "hash">>;

/** True when the summary carries end values and a hash (and says so to TypeScript). */
export declare function hasEndValues(summary: TrainingData | undefined | null): summary is FinishedTrainingData;
/** True for the StrokeDataUpdate with a finished fixed workout's end values (not a stroke of its own). */
export declare function isEndOfWorkoutStroke(stroke: StrokeData | undefined | null): boolean;
/** True when an Error reports a failed monitor rather than a refused request of the page. */
export declare function isMonitorError(error: ErrorData | undefined | null): boolean;
/** Milliseconds as m:ss.t (or h:mm:ss.t); "-" for anything that is not a time. */
export declare function formatTime(ms: number): string;

export declare class KelvaneClient {
  constructor(settings?: KelvaneClientSettings);
  readonly url: string;
  readonly state: ConnectionStateName;
  /** A copy of the page's full options. */
  readonly options: KelvaneOptions;
  /** False from a monitor's Error until the page's monitor is heard from again. */
  readonly monitorPresent: boolean;
  /** How the latest connection ended, or null. */
  readonly lastClose: CloseInfo | null;
  /** From the latest "Started". */
  nrOfDevices: number;
  platform: string;
  version: string;
  /** The latest body of each message type. */
  latest: Partial<{
    Started: StartedData;
    TrainingDataUpdate: TrainingData;
    newStrokePhase: StrokePhaseData;
    StrokeDataUpdate: StrokeData;
    LiveForceUpdate: LiveForceData;
    StrokeStatisticsUpdate: StrokeStatisticsData;
    Error: ErrorData;
  }>;
  on<E extends keyof KelvaneEvents>(
    event: E,
    listener: (detail: KelvaneEvents[E], client: KelvaneClient) => void,
  ): () => void;
  off<E extends keyof KelvaneEvents>(
    event: E,
    listener: (detail: KelvaneEvents[E], client: KelvaneClient) => void,
  ): void;
  /** Merges into the page's options; the server receives the whole set. */
  setOptions(partial: Partial<KelvaneOptions>): KelvaneOptions;
  /** Asks for a fresh "Started" and summary; false when not connected. */
  reset(): boolean;
  /** Programs a workout (pages of the server's own origin or controlOrigins only); false when not connected. */
  programWorkout(workout: WorkoutToProgram): boolean;
  /** Starts a race (same origins as programWorkout); false when not connected. */
  startRace(race: RaceToStart): boolean;
  cancelRace(): boolean;
  connect(): void;
  close(): void;
}
