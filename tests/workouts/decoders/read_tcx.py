"""Reads a TCX file with Python's XML parser and prints, as JSON, what the workout tests
check: the laps' time, distance and heart rates, the tracks' count and the track points' count,
last distance, watts, cadence and heart rates."""
import json
import sys
import xml.etree.ElementTree as ET

NS = {"t": "http://www.garmin.com/xmlschemas/TrainingCenterDatabase/v2",
      "x": "http://www.garmin.com/xmlschemas/ActivityExtension/v2"}
root = ET.parse(sys.argv[1]).getroot()
laps = root.findall(".//t:Lap", NS)
points = root.findall(".//t:Trackpoint", NS)
print(json.dumps({
    "laps": [{"seconds": float(l.find("t:TotalTimeSeconds", NS).text),
              "metres": float(l.find("t:DistanceMeters", NS).text),
              "averageHeartRate": int(l.findtext("t:AverageHeartRateBpm/t:Value", "0", NS)),
              "maxHeartRate": int(l.findtext("t:MaximumHeartRateBpm/t:Value", "0", NS))}
             for l in laps],
    "points": len(points),
    "tracks": len(root.findall(".//t:Track", NS)),
    "lastDistance": float(points[-1].find("t:DistanceMeters", NS).text) if points else 0,
    "watts": [int(p.find(".//x:Watts", NS).text) for p in points],
    "cadence": [int(p.find("t:Cadence", NS).text) for p in points],
    "heartRates": [int(p.findtext("t:HeartRateBpm/t:Value", "0", NS)) for p in points],
}))
