"""Reads a workout CSV with Python's csv module and prints, as JSON, what the workout tests
check: the header, the stroke rows and gap rows, and whether every pace text, local time and
UTC time agree with each other."""
import csv
import datetime
import json
import sys

with open(sys.argv[1], newline="", encoding="utf-8") as f:
    rows = list(csv.DictReader(f))
strokes = [r for r in rows if not r["Event"]]
gaps = [r for r in rows if r["Event"]]
agree = True
for r in strokes:
    utc = datetime.datetime.fromisoformat(r["Time (UTC)"].replace("Z", "+00:00"))
    local = datetime.datetime.fromisoformat(r["Time (local)"])
    agree = agree and utc == local
    if r["Pace (s/500 m)"] and float(r["Pace (s/500 m)"]) > 0:
        minutes, seconds = r["Pace (/500 m)"].split(":")
        text = int(minutes) * 60 + float(seconds)
        agree = agree and abs(text - float(r["Pace (s/500 m)"])) <= 0.051
print(json.dumps({
    "header": list(rows[0].keys()) if rows else [],
    "strokes": len(strokes),
    "gaps": len(gaps),
    "gapEvents": [r["Event"] for r in gaps],
    "strokeDistances": [r["Stroke distance (m)"] for r in strokes],
    "timesAndPacesAgree": agree,
    "localOffsets": sorted({r["Time (local)"][-6:] for r in strokes}),
}))
