// Decodes a FIT file with the FIT SDK's own decoder and prints what the workout tests check,
// as one line of JSON: the integrity check, the decoder's errors, the session, the laps, the
// record count, the first and last records, the developer fields' names and scales, the creator
// and devices, the timer events and each record's stroke distance (developer field 1).
import fs from "node:fs";
import { Decoder, Stream } from "@garmin/fitsdk";

const bytes = fs.readFileSync(process.argv[2]);
const decoder = new Decoder(Stream.fromBuffer(bytes));
const integrity = decoder.isFIT() && decoder.checkIntegrity();
const { messages, errors } = decoder.read({ convertDateTimesToDates: false });
const records = messages.recordMesgs ?? [];
console.log(JSON.stringify({
  integrity,
  errors: errors.map((e) => String(e)),
  sessions: messages.sessionMesgs ?? [],
  laps: messages.lapMesgs ?? [],
  records: records.length,
  firstRecord: records[0] ?? null,
  lastRecord: records[records.length - 1] ?? null,
  developerFields: (messages.fieldDescriptionMesgs ?? []).map((f) => f.fieldName),
  developerScales: (messages.fieldDescriptionMesgs ?? []).map((f) => f.scale ?? null),
  activities: (messages.activityMesgs ?? []).length,
  activity: (messages.activityMesgs ?? [])[0] ?? null,
  fileCreators: messages.fileCreatorMesgs ?? [],
  deviceInfos: messages.deviceInfoMesgs ?? [],
  timerEvents: (messages.eventMesgs ?? []).filter((e) => e.event === "timer").map((e) => e.eventType),
  strokeDistances: records.map((r) => r.developerFields?.[1] ?? null),
}));
