// Node only: checks a Kelvane workout summary's hash where the summary secret is kept.
import type { TrainingData } from "./kelvane-client.js";

/** The exact text the server hashes. Throws TypeError for a malformed secret or member. */
export declare function summaryText(secret: string, summary: TrainingData, serverSessionId?: string): string;
/** SHA-256 of summaryText, as 64 lowercase hexadecimal digits. */
export declare function summaryHash(secret: string, summary: TrainingData, serverSessionId?: string): string;
/** True when the summary's hash is right; throws TypeError for a malformed secret. */
export declare function verifySummary(secret: string, summary: TrainingData, serverSessionId?: string): boolean;
