// Types of Kelvane's JavaScript client and of the messages a Kelvane server sends.
// The members' units and meanings are in docs/protocol.md.

/** The options of one connection; the server replaces all five on every setOptions. */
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

/** "LiveForceUpdate": force points that arrived during the drive. */
export interface LiveForceData {
  forceCurve: number[];
  forceCurveCount: number;
}

/** "Error". */
export interface ErrorData {
  code: number;
  text: string;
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
}

export interface AnyMessage {
  messageType: string;
  data: unknown;
}

export interface KelvaneEvents {
  started: StartedData;
  summary: TrainingData;
  phase: StrokePhaseData;
  stroke: StrokeData;
  liveforce: LiveForceData;
  error: ErrorData;
  state: StateChange;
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

export interface WebSocketLike {
  readonly readyState: number;
  send(data: string): void;
  close(code?: number): void;
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  onclose: ((event: unknown) => void) | null;
}

export interface KelvaneClientSettings {
  /** The server's /pm3 address; DEFAULT_URL when left out. */
  url?: string;
  /** Options over SERVER_DEFAULT_OPTIONS. */
  options?: Partial<KelvaneOptions>;
  /** A WebSocket class; globalThis.WebSocket when left out. */
  WebSocket?: new (url: string) => WebSocketLike;
  reconnect?: ReconnectSettings;
  /** Open at once (true). */
  connect?: boolean;
}

export declare const SERVER_DEFAULT_OPTIONS: Readonly<KelvaneOptions>;
export declare const DEFAULT_URL: string;
export declare const WORKOUT_STATE_NAMES: Readonly<Record<number, string>>;
export declare const WORKOUT_TYPE_NAMES: Readonly<Record<number, string>>;

/** True when the summary carries end values and a hash. */
export declare function hasEndValues(summary: TrainingData | undefined | null): boolean;
/** Milliseconds as m:ss.t (or h:mm:ss.t); "-" for anything that is not a time. */
export declare function formatTime(ms: number): string;

export declare class KelvaneClient {
  constructor(settings?: KelvaneClientSettings);
  readonly url: string;
  readonly state: ConnectionStateName;
  /** A copy of the page's full options. */
  readonly options: KelvaneOptions;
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
  connect(): void;
  close(): void;
}
