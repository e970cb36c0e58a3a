#!/usr/bin/python3
"""Checks the frames of speed tests in a frame file (one JSON frame a line).

  frames_check.py FRAMES FROM classic      the frames from line FROM (0-based) are one whole
                                           classic test; prints "ping download upload
                                           name|name|..." (the servers, best first)
  frames_check.py FRAMES FROM throughput   speed_started with the empty record, then progress
                                           only; prints the number of progress frames and the
                                           last speed
Exits 1 with the reason when the frames are not as they must be.
"""
import json
import sys


def thin(series, n=50):
    if len(series) < n:
        return series
    step = len(series) // n
    return [sum(series[i:i + step]) // len(series[i:i + step]) for i in range(0, len(series), step)]


def fail(why):
    print("FAIL:", why)
    sys.exit(1)


def main():
    path, start, kind = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    frames = [json.loads(l) for l in open(path).read().splitlines()[start:] if l.strip()]
    for f in frames:
        if set(f) != {"type", "payload"}:
            fail("frame keys %s" % sorted(f))
    types = [f["type"] for f in frames]
    if kind == "throughput":
        if not frames or types[0] != "speed_started":
            fail("no speed_started first: %s" % types[:3])
        empty = {"primaryServer": {"name": "", "city": "", "country": "", "ping": 0, "jitter": 0},
                 "secondaryServers": None, "ping": 0, "jitter": 0}
        if frames[0]["payload"] != empty:
            fail("throughput speed_started %s" % frames[0]["payload"])
        rest = frames[1:]
        if any(f["type"] != "speed_progress" or f["payload"]["stage"] != "inet_down" for f in rest):
            fail("throughput sends only inet_down progress: %s" % sorted(set(types[1:])))
        if not rest or rest[0]["payload"]["speed"] != 0:
            fail("the first throughput value is not 0")
        print(len(rest), rest[-1]["payload"]["speed"])
        return 0
    if types.count("speed_started") != 1 or types.count("speed_finished") != 1:
        fail("one started and one finished wanted: %s" % types)
    info = frames[0]["payload"]
    if types[0] != "speed_started" or list(info) != ["primaryServer", "secondaryServers", "ping", "jitter"]:
        fail("speed_started first with its four keys: %s" % frames[0])
    if list(info["primaryServer"]) != ["name", "city", "country", "ping", "jitter"]:
        fail("server keys %s" % list(info["primaryServer"]))
    if info["ping"] != info["primaryServer"]["ping"] or not isinstance(info["secondaryServers"], list):
        fail("speed_started %s" % info)
    i = 1
    series = {}
    for stage in ("inet_down", "inet_up"):
        if frames[i] != {"type": "speed_stage", "payload": stage}:
            fail("stage %s wanted at %d: %s" % (stage, i, frames[i]))
        i += 1
        values = []
        while frames[i]["type"] == "speed_progress":
            if frames[i]["payload"]["stage"] != stage:
                fail("progress of %s during %s" % (frames[i]["payload"]["stage"], stage))
            values.append(frames[i]["payload"]["speed"])
            i += 1
        if len(values) < 3 or values[0] != 0 or values[-1] <= 0:
            fail("%s values %s" % (stage, values))
        series[stage] = values
    done = frames[i]
    if i != len(frames) - 1 or done["type"] != "speed_finished":
        fail("speed_finished last: %s" % types[i:])
    want = {"downValues": thin(series["inet_down"]), "upValues": thin(series["inet_up"])}
    if done["payload"] != want or len(want["downValues"]) > 99:
        fail("speed_finished %s, want %s" % (done["payload"], want))
    names = [info["primaryServer"]["name"]] + [s["name"] for s in info["secondaryServers"]]
    print(info["ping"], series["inet_down"][-1], series["inet_up"][-1], "|".join(names))
    return 0


if __name__ == "__main__":
    sys.exit(main())
