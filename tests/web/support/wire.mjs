// What the server sends, checked against the message reference: every text frame ends with
// one line feed, parses as JSON, matches its JSON Schema in docs/schema/, and is written in
// the server's text form (members sorted, no white space, real members with a decimal point).
// Ajv (JSON Schema 2020-12) is the validator: a widely used, complete implementation, so a
// failure points at the schema or the server, not at a home-made checker. The WebSocket is the
// ws package's (Node 20's own is experimental and misses close events after a failed connect).
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import Ajv2020 from "ajv/dist/2020.js";
import WebSocket from "ws";
import { sourceDir, waitFor } from "./kelvane.mjs";

export const schemaDir = path.join(sourceDir, "docs/schema");

const ajv = new Ajv2020({ allErrors: true, strict: true });
for (const name of readdirSync(schemaDir).filter((n) => n.endsWith(".schema.json"))) {
  ajv.addSchema(JSON.parse(readFileSync(path.join(schemaDir, name), "utf8")));
}

const SCHEMA_OF_TYPE = {
  Started: "started.schema.json",
  TrainingDataUpdate: "training-data-update.schema.json",
  newStrokePhase: "new-stroke-phase.schema.json",
  StrokeDataUpdate: "stroke-data-update.schema.json",
  LiveForceUpdate: "live-force-update.schema.json",
  StrokeStatisticsUpdate: "stroke-statistics-update.schema.json",
  Error: "error.schema.json",
};
const REAL_MEMBERS = ["splitTime", "strokesPerMinuteAverage", "time", "workDistance", "workTime"];

/** The message types checked so far in this process, with how many of each. */
export const seenTypes = new Map();

export function validate(schemaId, value) {
  const check = ajv.getSchema(schemaId);
  assert.ok(check, `no schema ${schemaId}`);
  if (!check(value)) {
    assert.fail(`${schemaId}: ${ajv.errorsText(check.errors)} in ${JSON.stringify(value)}`);
  }
}

function assertSortedKeys(value, where) {
  if (Array.isArray(value)) return value.forEach((v) => assertSortedKeys(v, where));
  if (value === null || typeof value !== "object") return;
  const keys = Object.keys(value);
  const sorted = [...keys].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  assert.deepEqual(keys, sorted, `members not in byte order in ${where}`);
  keys.forEach((k) => assertSortedKeys(value[k], where));
}

/** Checks one text frame from the server; returns the parsed message. */
export function checkServerText(text) {
  assert.equal(typeof text, "string", "the server sends text frames only");
  assert.ok(text.endsWith("}\n") && !text.endsWith("\n\n"), `frame must end in one line feed: ${JSON.stringify(text)}`);
  const body = text.slice(0, -1);
  assert.ok(!/[\n\r\t]/.test(body), `a line break or tab in ${body}`);
  const message = JSON.parse(body);
  assert.ok(body.startsWith('{"data":'), `the envelope begins with data: ${body}`);
  assertSortedKeys(message, body);
  const schemaId = SCHEMA_OF_TYPE[message.messageType];
  assert.ok(schemaId, `unknown messageType in ${body}`);
  validate(schemaId, message);
  validate("server-message.schema.json", message);
  const { data } = message;
  if (message.messageType === "StrokeDataUpdate" || message.messageType === "LiveForceUpdate") {
    if ("forceCurve" in data) assert.equal(data.forceCurve.length, data.forceCurveCount, body);
  }
  if (message.messageType === "StrokeDataUpdate") {
    for (const name of REAL_MEMBERS) {
      assert.match(body, new RegExp(`"${name}":-?[0-9]+\\.[0-9]+`), `${name} is written as a real`);
    }
  }
  seenTypes.set(message.messageType, (seenTypes.get(message.messageType) ?? 0) + 1);
  return message;
}

/**
 * A WebSocket class for the client under test: a real WebSocket whose every received frame
 * is checked by checkServerText and whose sent frames are kept in `sent`.
 */
export function checkedWebSocketClass(record = { sent: [], received: [], failures: [] }) {
  class CheckedWebSocket extends WebSocket {
    constructor(url) {
      super(url);
      this.addEventListener("message", (event) => {
        try {
          record.received.push(checkServerText(event.data));
        } catch (error) {
          record.failures.push(error);
        }
      });
    }
    send(text) {
      record.sent.push(JSON.parse(text));
      validate("client-message.schema.json", JSON.parse(text));
      super.send(text);
    }
  }
  return { WebSocketClass: CheckedWebSocket, record };
}

/** A bare connection to /pm3 that checks and keeps every message. */
export class WireClient {
  constructor(url) {
    this.messages = [];
    this.failures = [];
    this.closed = false;
    this.socket = new WebSocket(url);
    this.opened = new Promise((resolve, reject) => {
      this.socket.onopen = resolve;
      this.socket.onerror = () => reject(new Error(`cannot connect to ${url}`));
    });
    this.socket.onmessage = (event) => {
      try {
        this.messages.push(checkServerText(event.data));
      } catch (error) {
        this.failures.push(error);
      }
    };
    this.socket.onclose = () => (this.closed = true);
  }

  send(message) {
    this.socket.send(typeof message === "string" ? message : JSON.stringify(message));
  }

  ofType(type, from = 0) {
    return this.messages.slice(from).filter((m) => m.messageType === type);
  }

  /** Waits until predicate(messages) holds; a frame that failed its check fails the wait. */
  async waitFor(predicate, what, timeoutMs = 90000) {
    return waitFor(
      () => {
        if (this.failures.length) throw this.failures[0];
        return predicate(this.messages);
      },
      { timeoutMs, what },
    );
  }

  close() {
    this.socket.close();
  }
}
