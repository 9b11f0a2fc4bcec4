// Checks the hash of a Kelvane workout summary, for code that holds the summary secret: a web
// site's server (Node). Never ship the secret to a browser; a page hands the summary on.
//
// The hash is SHA-256 over: secret, endDistance and endDuration in decimal, the
// serverSessionId the page set, the timeStamp exactly as sent, and the secret again, with no
// separators (docs/protocol.md, "The summary hash").
import { createHash, timingSafeEqual } from "node:crypto";

const SECRET_FORM = /^[!-~]{30}$/;

function checkSecret(secret) {
  if (typeof secret !== "string" || !SECRET_FORM.test(secret)) {
    throw new TypeError("the summary secret must be 30 printable ASCII characters without spaces");
  }
}

function decimal(value, name) {
  if (!Number.isSafeInteger(value) || value < 0) {
    throw new TypeError(`summary member ${name} must be a whole number from 0`);
  }
  return String(value);
}

/** The text the server hashes for this summary (TrainingDataUpdate's data). */
export function summaryText(secret, summary, serverSessionId = "") {
  checkSecret(secret);
  if (typeof summary?.timeStamp !== "string") {
    throw new TypeError("summary member timeStamp must be a string");
  }
  return (
    secret +
    decimal(summary.endDistance, "endDistance") +
    decimal(summary.endDuration, "endDuration") +
    String(serverSessionId) +
    summary.timeStamp +
    secret
  );
}

/** The hash the server would send for this summary: 64 lowercase hexadecimal digits. */
export function summaryHash(secret, summary, serverSessionId = "") {
  return createHash("sha256").update(summaryText(secret, summary, serverSessionId), "utf8").digest("hex");
}

/**
 * True when summary carries end values and a hash made with secret and serverSessionId.
 * False for a summary without end values, a wrong hash, or members of the wrong type.
 * Throws a TypeError for a secret of the wrong form (a fault of the caller, not the summary).
 */
export function verifySummary(secret, summary, serverSessionId = "") {
  checkSecret(secret);
  if (!summary || typeof summary.hash !== "string" || !/^[0-9a-f]{64}$/.test(summary.hash)) {
    return false;
  }
  let expected;
  try {
    expected = summaryHash(secret, summary, serverSessionId);
  } catch {
    return false; // a member of the wrong type: not a summary this server sent
  }
  return timingSafeEqual(Buffer.from(expected, "hex"), Buffer.from(summary.hash, "hex"));
}
