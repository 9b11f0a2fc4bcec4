// Kelvane's JavaScript client: one WebSocket to a Kelvane server's /pm3, kept open.
//
// An ES module with no dependencies, for browsers and for Node (pass a WebSocket class there).
// It keeps the page's full set of options and sends the whole set whenever the server's copy
// differs from it: after every (re)connection, once the first "Started" has arrived, and on
// every setOptions. It reconnects with back-off when the connection is lost. It always asks
// the server to name the device of each monitor's Error (errorDeviceNr), so that it tells its
// own monitor's failures from the others'.
// The message reference is docs/protocol.md beside the server's sources.

/** The options a connection starts with on the server; also the client's defaults. */
export const SERVER_DEFAULT_OPTIONS = Object.freeze({
  deviceNr: 0,
  forceGraph: true,
  liveForceGraph: false,
  strokePhaseEvents: true,
  serverSessionId: "",
  strokeStatistics: false,
});

/** The address a server on this machine listens on unless its port was changed. */
export const DEFAULT_URL = "ws://localhost:9002/pm3";

const OPTION_TYPES = {
  deviceNr: "number",
  forceGraph: "boolean",
  liveForceGraph: "boolean",
  strokePhaseEvents: "boolean",
  serverSessionId: "string",
  // Sent only once a page sets it, so that other pages send the options as before.
  strokeStatistics: "boolean",
  // The same: "raceState" messages (a "race" event) for pages that set it.
  raceEvents: "boolean",
};

/** Connection states, in the order a connection normally passes them. */
export const ConnectionState = Object.freeze({
  Connecting: "connecting", // the socket is opening (a browser may be asking the user)
  Waiting: "waiting", // open; the server has not said "Started" for the current options
  Running: "running", // "Started" arrived; updates flow
  Reconnecting: "reconnecting", // lost; the next attempt is scheduled
  Closed: "closed", // close() was called; nothing more happens
});

/** Names of the workout states a monitor reports (TrainingDataUpdate.workoutState). */
export const WORKOUT_STATE_NAMES = Object.freeze({
  0: "Waiting to begin",
  1: "Rowing",
  2: "Countdown pause",
  3: "Interval rest",
  4: "Interval, work time",
  5: "Interval, work distance",
  6: "Interval rest ends, work time next",
  7: "Interval rest ends, work distance next",
  8: "Interval work time ends, rest next",
  9: "Interval work distance ends, rest next",
  10: "Workout ended",
  11: "Terminated",
  12: "Workout logged",
  13: "Rearming",
});

/** Names of the workout types a monitor reports (TrainingDataUpdate.workoutType). */
export const WORKOUT_TYPE_NAMES = Object.freeze({
  0: "Just row",
  1: "Just row, splits",
  2: "Fixed distance",
  3: "Fixed distance, splits",
  4: "Fixed time",
  5: "Fixed time, splits",
  6: "Fixed time intervals",
  7: "Fixed distance intervals",
  8: "Variable intervals",
  9: "Variable intervals, undefined rest",
  10: "Fixed calories, splits",
  11: "Fixed watt-minutes, splits",
  12: "Fixed calorie intervals",
});

/** True when a TrainingDataUpdate body carries the end of a workout and its hash. */
export function hasEndValues(summary) {
  return (
    !!summary &&
    typeof summary.hash === "string" &&
    typeof summary.endDistance === "number" &&
    typeof summary.endDuration === "number"
  );
}

/**
 * True for the StrokeDataUpdate that a finished fixed workout sends with its end values: it
 * repeats the last stroke rather than being one. It is read from the workout record, not from
 * a drive, so it has no force points, and one of the monitor's own work values is 0 (workTime
 * after a distance, workDistance after a time), which no stroke under way has.
 */
export function isEndOfWorkoutStroke(stroke) {
  if (!stroke || typeof stroke !== "object") return false;
  const noCurve = !stroke.forceCurveCount;
  const endValues = stroke.workTime === 0 ? stroke.distance > 0 : stroke.workDistance === 0 && stroke.time > 0;
  return noCurve && endValues;
}

// Every page hears every monitor's errors. A server that names each error's device tells the
// page at once whether its own monitor failed: "monitorlost" is raised for an error of the
// page's device, the next "Started" (or update) is "monitorback", and other devices' errors are
// only passed on. With a server that names no device, a fresh start ("reset") tells whether the
// page's own monitor is the one: "Started" then comes within a pass (about 100 ms) while it is
// well, and only once it answers again when it failed. The start takes effect between two of the
// server's passes, so no update is lost by it. A failing monitor reports an error on every
// retry, so the check runs at most once per CHECK_EVERY_MS; and "monitorlost" is raised only
// when no "Started" came within LOST_AFTER_MS.
const LOST_AFTER_MS = 1000;
const CHECK_EVERY_MS = 2000;

// Error codes that answer a request of this page's own; every other code (1, 2, a negative SDK
// code, or 103 with another text) reports a monitor.
const REQUEST_ERROR_CODES = new Set([0, 101, 102, 104, 105, 106]);
const UNKNOWN_MESSAGE_TYPE = "PM error 103, Unknown message type";

/** True when an Error body reports a failed monitor rather than a refused request. */
export function isMonitorError(error) {
  if (!error || typeof error.code !== "number") return false;
  if (REQUEST_ERROR_CODES.has(error.code)) return false;
  return !(error.code === 103 && error.text === UNKNOWN_MESSAGE_TYPE);
}

/** A time in milliseconds as m:ss.t (pace per 500 m, or any duration below an hour). */
export function formatTime(ms) {
  if (typeof ms !== "number" || !Number.isFinite(ms) || ms < 0) return "-";
  const tenths = Math.floor(ms / 100);
  const hours = Math.floor(tenths / 36000);
  const minutes = Math.floor((tenths % 36000) / 600);
  const seconds = Math.floor((tenths % 600) / 10);
  const text = `${String(seconds).padStart(2, "0")}.${tenths % 10}`;
  return hours > 0 ? `${hours}:${String(minutes).padStart(2, "0")}:${text}` : `${minutes}:${text}`;
}

// The message types the server sends, and the event each one raises.
const EVENT_OF_MESSAGE = {
  Started: "started",
  TrainingDataUpdate: "summary",
  newStrokePhase: "phase",
  StrokeDataUpdate: "stroke",
  LiveForceUpdate: "liveforce",
  StrokeStatisticsUpdate: "statistics",
  Error: "error",
  workoutProgrammed: "programmed",
  raceState: "race",
};
const EVENT_NAMES = new Set([
  ...Object.values(EVENT_OF_MESSAGE),
  "endstroke",
  "state",
  "close",
  "monitorlost",
  "monitorback",
  "message",
]);

function checkOptions(partial) {
  if (partial === null || typeof partial !== "object" || Array.isArray(partial)) {
    throw new TypeError("options must be an object");
  }
  for (const [name, value] of Object.entries(partial)) {
    const type = OPTION_TYPES[name];
    if (!type) throw new TypeError(`unknown option '${name}'`);
    if (typeof value !== type) throw new TypeError(`option '${name}' must be a ${type}`);
    if (name === "deviceNr" && !(Number.isInteger(value) && value >= 0)) {
      throw new TypeError("option 'deviceNr' must be a whole number from 0");
    }
  }
}

// What the client sends on top of the page's options: each monitor's Error names its device.
// A server that does not know the option ignores it, and its errors name no device.
const WIRE_EXTRAS = Object.freeze({ errorDeviceNr: true });
const WIRE_OPTION_NAMES = [...Object.keys(OPTION_TYPES), ...Object.keys(WIRE_EXTRAS)];

function sameOptions(a, b) {
  return WIRE_OPTION_NAMES.every((name) => a[name] === b[name]);
}

export class KelvaneClient {
  /**
   * @param {object} [settings]
   * @param {string} [settings.url] the server's /pm3 address (DEFAULT_URL)
   * @param {object} [settings.options] options over SERVER_DEFAULT_OPTIONS
   * @param {Function} [settings.WebSocket] a WebSocket class (globalThis.WebSocket)
   * @param {object} [settings.reconnect] back-off: initialDelayMs, maxDelayMs, factor, jitter
   * @param {boolean} [settings.connect] open at once (true)
   */
  constructor(settings = {}) {
    this.url = settings.url ?? DEFAULT_URL;
    this._WebSocket = settings.WebSocket ?? globalThis.WebSocket;
    if (typeof this._WebSocket !== "function") {
      throw new TypeError("no WebSocket class: pass one as settings.WebSocket");
    }
    const initial = settings.options ?? {};
    checkOptions(initial);
    this._options = { ...SERVER_DEFAULT_OPTIONS, ...initial };
    this._backoff = {
      initialDelayMs: 500,
      maxDelayMs: 10000,
      factor: 2,
      jitter: 0.2,
      ...(settings.reconnect ?? {}),
    };
    this._listeners = new Map();
    this._state = ConnectionState.Closed;
    this._socket = null;
    this._timer = null;
    this._attempt = 0;
    this._serverOptions = null; // the options the server holds for this connection
    this._pendingOptions = null; // {previous}: a setOptions sent and not yet confirmed
    this._startedSinceOpen = false;
    this._monitorLost = false;
    this._check = { error: null, lostTimer: null, nextTimer: null, lastAt: -Infinity };
    // Events raised while the constructor runs wait for the end of the current task, so that
    // listeners added right after it see them ("connecting" first of all).
    this._heldEvents = [];
    /** How the latest connection ended: {code, reason, wasClean}, or null. */
    this.lastClose = null;
    this.nrOfDevices = 0;
    this.platform = "";
    this.version = "";
    /** The latest body of each message type, for pages that poll. */
    this.latest = {};
    if (settings.connect !== false) this.connect();
    queueMicrotask(() => {
      const held = this._heldEvents;
      this._heldEvents = null;
      for (const [event, detail] of held) this._emit(event, detail);
    });
  }

  /** The connection state (a ConnectionState value). */
  get state() {
    return this._state;
  }

  /** False from a monitor's Error until the page's monitor is heard from again. */
  get monitorPresent() {
    return !this._monitorLost;
  }

  /** A copy of the page's full options. */
  get options() {
    return { ...this._options };
  }

  /**
   * Adds a listener; returns a function that removes it. Events: "started", "summary",
   * "phase", "stroke", "liveforce", "statistics" (with strokeStatistics on: after each
   * "stroke", its heart rate and drive), "error" (each with the message's data), "state"
   * ({state, previous}) and "message" ({messageType, data}) for every message.
   */
  on(event, listener) {
    if (!EVENT_NAMES.has(event)) throw new TypeError(`unknown event '${event}'`);
    if (!this._listeners.has(event)) this._listeners.set(event, new Set());
    this._listeners.get(event).add(listener);
    return () => this.off(event, listener);
  }

  off(event, listener) {
    this._listeners.get(event)?.delete(listener);
  }

  /**
   * Merges partial into the page's options and, once the server has started this
   * connection, sends the whole set (the server replaces every option with what it
   * receives). Before that the set is kept and sent after the next "Started".
   * Returns the full options.
   */
  setOptions(partial) {
    checkOptions(partial);
    this._options = { ...this._options, ...partial };
    this._sendOptionsIfNeeded();
    return this.options;
  }

  /** Asks the server for a fresh "Started" and summary. */
  reset() {
    return this._send({ messageType: "reset", data: {} });
  }

  /**
   * Asks the server to program a workout into a monitor: { workoutType, distance (m),
   * duration (ms), calories, intervals, rest (ms), splitDistance, splitDuration, deviceNr }
   * (deviceNr omitted: the page's own monitor; -1 every monitor). The answer comes as a
   * "programmed" event, or an "error" (107 to 110). Only pages of the server's own origin or
   * of its controlOrigins setting may. False when not connected.
   */
  programWorkout(workout) {
    if (!workout || typeof workout !== "object" || typeof workout.workoutType !== "string") {
      throw new TypeError("programWorkout needs an object with a workoutType");
    }
    return this._send({ messageType: "programWorkout", data: { ...workout } });
  }

  /**
   * Asks the server to run a race: { distance (m) or duration (ms), devices (default every
   * monitor), names (one per device), countdown (s, default 10) }. Every lane is programmed,
   * then counted down; "race" events follow for pages with the option raceEvents. Refusals
   * come as an "error" (105, 107 to 110). False when not connected.
   */
  startRace(race) {
    if (!race || typeof race !== "object" || (race.distance === undefined) === (race.duration === undefined)) {
      throw new TypeError("startRace needs an object with either distance or duration");
    }
    return this._send({ messageType: "startRace", data: { ...race } });
  }

  /** Cancels the race that is being programmed, counted down or rowed. False when not connected. */
  cancelRace() {
    return this._send({ messageType: "cancelRace", data: {} });
  }

  /** Opens the connection (again, after close()). */
  connect() {
    if (this._socket || this._timer) return;
    this._attempt = 0;
    this._open();
  }

  /** Closes the connection for good; no reconnection follows. */
  close() {
    clearTimeout(this._timer);
    this._timer = null;
    this._stopMonitorCheck();
    const socket = this._socket;
    this._socket = null;
    if (socket) {
      this._detach(socket);
      try {
        socket.close(1000);
      } catch {
        // already closing
      }
    }
    this._setState(ConnectionState.Closed);
  }

  _open() {
    this._timer = null;
    this._serverOptions = null;
    this._pendingOptions = null;
    this._startedSinceOpen = false;
    this._setState(ConnectionState.Connecting);
    let socket;
    try {
      socket = new this._WebSocket(this.url);
    } catch (error) {
      this._emit("error", { code: 0, text: `cannot open ${this.url}: ${error.message}` });
      this._scheduleReconnect();
      return;
    }
    this._socket = socket;
    socket.onopen = () => {
      // A new connection starts with the server's defaults (errors naming no device).
      this._serverOptions = { ...SERVER_DEFAULT_OPTIONS, errorDeviceNr: false };
      this._setState(ConnectionState.Waiting);
    };
    socket.onmessage = (event) => this._receive(event.data);
    const lost = (event) => {
      if (this._socket !== socket) return;
      this._socket = null;
      this._detach(socket);
      this._stopMonitorCheck(); // the socket's own state tells the page now
      // 1001: the server moved to another port; 1008: this page read too slowly; 1006: the
      // connection dropped or never opened (the server is not running, or the browser blocked it).
      this.lastClose = {
        code: typeof event?.code === "number" ? event.code : 1006,
        reason: typeof event?.reason === "string" ? event.reason : String(event?.reason ?? ""),
        wasClean: event?.wasClean === true,
      };
      this._emit("close", { ...this.lastClose });
      this._scheduleReconnect();
    };
    socket.onclose = lost;
    // A close event normally follows an error; some implementations (Node 20's experimental
    // WebSocket) fire only the error when the connection cannot be made, and stay CONNECTING.
    socket.onerror = () => {
      setTimeout(() => {
        if (this._socket === socket && socket.readyState !== 1) lost(null);
      }, 1000);
    };
  }

  _detach(socket) {
    socket.onopen = socket.onmessage = socket.onerror = socket.onclose = null;
  }

  _scheduleReconnect() {
    const { initialDelayMs, maxDelayMs, factor, jitter } = this._backoff;
    const base = Math.min(maxDelayMs, initialDelayMs * factor ** this._attempt);
    const delay = Math.round(base * (1 - jitter + 2 * jitter * Math.random()));
    this._attempt += 1;
    this._setState(ConnectionState.Reconnecting, this.lastClose);
    this._timer = setTimeout(() => this._open(), delay);
  }

  _receive(text) {
    let message;
    try {
      message = JSON.parse(typeof text === "string" ? text : String(text));
    } catch {
      return; // not a Kelvane message
    }
    if (!message || typeof message.messageType !== "string") return;
    const { messageType, data } = message;
    this.latest[messageType] = data;
    if (messageType === "Started") this._started(data);
    else if (messageType === "Error") this._failed(data);
    else if (this._monitorLost && messageType in EVENT_OF_MESSAGE) {
      // An update of this page's monitor: the error was another monitor's (every page hears
      // every monitor's errors), and this one carried on.
      this._monitorBack(null);
    }
    this._emit("message", { messageType, data });
    let event = EVENT_OF_MESSAGE[messageType];
    if (event === "stroke" && isEndOfWorkoutStroke(data)) event = "endstroke";
    if (event) this._emit(event, data);
    if (messageType === "Error" && isMonitorError(data) && !this._monitorLost &&
        this._state === ConnectionState.Running) {
      if (typeof data.deviceNr === "number") {
        // The server says whose error it is: no probe needed.
        if (data.deviceNr === this._serverOptions?.deviceNr) {
          this._stopMonitorCheck();
          this._monitorLost = true;
          this._emit("monitorlost", data);
        }
      } else {
        this._checkMonitor(data);
      }
    }
  }

  // Asks for a fresh start to learn whether error was this page's monitor's (see LOST_AFTER_MS).
  _checkMonitor(error) {
    const check = this._check;
    check.error = error;
    if (check.lostTimer || check.nextTimer) return; // a check is under way or due
    const wait = check.lastAt + CHECK_EVERY_MS - Date.now();
    if (wait > 0) {
      check.nextTimer = setTimeout(() => {
        check.nextTimer = null;
        if (!this._monitorLost && this._state === ConnectionState.Running) this._checkMonitor(check.error);
      }, wait);
      return;
    }
    check.lastAt = Date.now();
    if (!this.reset()) return;
    check.lostTimer = setTimeout(() => {
      check.lostTimer = null;
      this._monitorLost = true;
      this._emit("monitorlost", check.error);
    }, LOST_AFTER_MS);
  }

  _stopMonitorCheck() {
    clearTimeout(this._check.lostTimer);
    clearTimeout(this._check.nextTimer);
    this._check.lostTimer = this._check.nextTimer = null;
  }

  _monitorBack(started) {
    this._monitorLost = false;
    this._emit("monitorback", { started });
  }

  _started(data) {
    this.nrOfDevices = data?.nrOfDevices ?? 0;
    this.platform = data?.platform ?? "";
    this.version = data?.version ?? "";
    this._startedSinceOpen = true;
    this._pendingOptions = null; // whatever was sent before this "Started" is in effect
    this._attempt = 0; // a server that starts us is a good server: back-off begins afresh
    this._setState(ConnectionState.Running);
    clearTimeout(this._check.lostTimer);
    this._check.lostTimer = null;
    if (this._monitorLost) this._monitorBack(data);
    this._sendOptionsIfNeeded();
  }

  _failed(data) {
    // A refused setOptions (102 wrong device number, 105 a bad value, 106) changed nothing on
    // the server: its copy stays as it was, and the page's options are sent again only after
    // the next setOptions or the next "Started", so a refusal is not repeated in a loop.
    // Those codes answer only a request of this client's; other errors leave it pending.
    if (!this._pendingOptions || ![102, 105, 106].includes(data?.code)) return;
    this._serverOptions = this._pendingOptions.previous;
    this._pendingOptions = null;
    if (this._startedSinceOpen && this._state === ConnectionState.Waiting) {
      this._setState(ConnectionState.Running);
    }
  }

  _sendOptionsIfNeeded() {
    // The server accepts options only once it has started this connection (before that its
    // monitor has counted no units and every setOptions is refused with 102).
    if (!this._startedSinceOpen || !this._serverOptions) return;
    const full = { ...this.options, ...WIRE_EXTRAS };
    if (sameOptions(this._serverOptions, full)) return;
    // Sent only when asked for, so a page without it sends what it always sent (and a server
    // that predates it is not told of it).
    const sent = { ...full };
    if (!sent.strokeStatistics) delete sent.strokeStatistics;
    if (this._send({ messageType: "setOptions", data: sent })) {
      this._pendingOptions = { previous: this._serverOptions };
      this._serverOptions = full;
      const restarts = [
        "deviceNr",
        "forceGraph",
        "liveForceGraph",
        "strokePhaseEvents",
        "strokeStatistics",
      ].some(
        (name) => this._pendingOptions.previous[name] !== full[name],
      );
      // The server starts the connection again: "Started" follows once the monitor is ready.
      if (restarts) this._setState(ConnectionState.Waiting);
    }
  }

  _send(message) {
    const socket = this._socket;
    if (!socket || socket.readyState !== 1) return false;
    socket.send(JSON.stringify(message));
    return true;
  }

  _setState(state, close = null) {
    if (state === this._state) return;
    const previous = this._state;
    this._state = state;
    this._emit("state", close ? { state, previous, code: close.code, reason: close.reason } : { state, previous });
  }

  _emit(event, detail) {
    if (this._heldEvents) {
      this._heldEvents.push([event, detail]);
      return;
    }
    const listeners = this._listeners.get(event);
    if (!listeners) return;
    for (const listener of [...listeners]) {
      try {
        listener(detail, this);
      } catch (error) {
        // One page handler's fault must not stop the others or the client.
        setTimeout(() => {
          throw error;
        });
      }
    }
  }
}
