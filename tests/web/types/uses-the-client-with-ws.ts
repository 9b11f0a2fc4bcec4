// Compiled (not run) by types.test.mjs with Node's types and no DOM: the client with the ws
// package's WebSocket, as a Node program writes it.
import WebSocket from "ws";
import { KelvaneClient, hasEndValues } from "../../../web/kelvane-client.js";
import { verifySummary } from "../../../web/verify-summary.js";
import { useEveryEvent } from "./every-event.js";

const client = new KelvaneClient({
  url: "ws://127.0.0.1:9002/pm3",
  WebSocket,
  options: { deviceNr: 0, forceGraph: false, liveForceGraph: false, strokePhaseEvents: false, serverSessionId: "" },
  reconnect: { initialDelayMs: 100 },
  connect: false,
});
useEveryEvent(client);
client.on("summary", (summary) => {
  if (hasEndValues(summary)) console.log(summary.endDuration + 1, verifySummary("x".repeat(30), summary, ""));
});
client.connect();
client.close();
