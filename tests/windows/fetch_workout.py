#!/usr/bin/env python3
"""Fetches a kept workout's FIT file from Kelvane's HTTP port, as a page's download link
does: waits until GET /workouts lists a workout with at least MIN strokes, fetches its
.fit, checks the FIT header, both CRCs and the download name, and saves it to OUT.

Usage: fetch_workout.py PORT MIN OUT [SECONDS]; exit status 0 when all holds."""
import json
import sys
import time
import urllib.request


def fit_crc(data, crc=0):
    table = [0x0000, 0xCC01, 0xD801, 0x1400, 0xF001, 0x3C00, 0x2800, 0xE401,
             0xA001, 0x6C00, 0x7800, 0xB401, 0x5000, 0x9C01, 0x8801, 0x4400]
    for byte in data:
        tmp = table[crc & 0xF]
        crc = ((crc >> 4) & 0x0FFF) ^ tmp ^ table[byte & 0xF]
        tmp = table[crc & 0xF]
        crc = ((crc >> 4) & 0x0FFF) ^ tmp ^ table[(byte >> 4) & 0xF]
    return crc


def main(argv):
    port, least, out = int(argv[1]), int(argv[2]), argv[3]
    deadline = time.time() + (float(argv[4]) if len(argv) > 4 else 60)
    base = "http://127.0.0.1:%d" % port
    workout = None
    while time.time() < deadline and workout is None:
        try:
            with urllib.request.urlopen(base + "/workouts", timeout=5) as answer:
                listed = json.load(answer)["workouts"]
            workout = next((w for w in listed if w["strokes"] >= least), None)
        except OSError:
            pass
        if workout is None:
            time.sleep(1)
    if workout is None:
        print("no workout with %d strokes listed" % least)
        return 1
    with urllib.request.urlopen(base + workout["files"]["fit"], timeout=10) as answer:
        data = answer.read()
        disposition = answer.headers.get("Content-Disposition", "")
        kind = answer.headers.get("Content-Type", "")
    problems = []
    if kind != "application/vnd.ant.fit":
        problems.append("content type " + kind)
    if ("kelvane-%s.fit" % workout["id"]) not in disposition:
        problems.append("download name " + disposition)
    if len(data) < 16 or data[8:12] != b".FIT":
        problems.append("no FIT header")
    elif fit_crc(data[:12]) != int.from_bytes(data[12:14], "little"):
        problems.append("header CRC")
    elif fit_crc(data[:-2]) != int.from_bytes(data[-2:], "little"):
        problems.append("file CRC")
    elif int.from_bytes(data[4:8], "little") != len(data) - 16:
        problems.append("data size")
    with open(out, "wb") as saved:
        saved.write(data)
    if problems:
        print("workout %s: %s" % (workout["id"], ", ".join(problems)))
        return 1
    print("workout %s: %d bytes of FIT, %d strokes" % (workout["id"], len(data), workout["strokes"]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
