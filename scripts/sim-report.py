#!/usr/bin/env python3
"""Runs quorra-sim over a matrix of output clocks (drift x jitter x buffer) and prints one table.

usage: sim-report.py SIM PLUGINS WORKDIR   (environment: SIM_SECONDS, SIM_SPEED, SIM_JOBS, SIM_CASES,
SIM_SETTINGS)
SIM_CASES narrows the matrix to "ppm:jitterUs:frames[:warm],..." cases; SIM_REUSE=1 reads the traces of an
earlier run in WORKDIR instead of running. SIM_SETTINGS=servo (the default) starts the plug-in with
the clock settings the application writes to follow the output's clock (PLL with both loops on,
clock path 1, the fixed cursor's latency automatic); SIM_SETTINGS=default with the plug-in's
defaults (PLL off). With the servo on, the drifts of 200 ppm and more also run from a warm start
(learning on, the true ratio stored as the output's warm-start ratio, as an earlier run leaves it):
from cold the loop does not reach them.
Each case's buffer is both the output's IO buffer (stored as the application's output buffer
setting leaves it) and the virtual device's (asked by the playing program); a case whose trace
shows other sizes after lock is reported as missed, without figures.
A marker's spacing at the output is the sim's own check on underflows and drops, which the
plug-in's counters only show summed across its statistics clears: after lock every spacing must
equal the others to within MARKER_SLACK frames.
No lead jitter: the statistics block publishes the FIFO fill about once a second, too seldom to
show how the lead moves from one callback to the next.
"""
import bisect, concurrent.futures, json, os, statistics, subprocess, sys

DRIFTS = [0, 50, -50, 200, -200, 300, -300]
JITTERS = [0, 10, 50]
BUFFERS = [128, 256, 512]
SETTLE = 5.0  # seconds after lock before the rate error counts: the first ratio is published 1-2.5 s in
RESIDUAL_WINDOW = 20.0  # the rate error is taken over the run's last 20 s (or from SETTLE after lock, if later)
GOALS = {"latency_slack": 16, "residual": 0.5}
MARKER_SLACK = 2  # frames: the resampler moves an impulse's peak by a frame at most

seconds = float(os.environ.get("SIM_SECONDS", 60))
speed = os.environ.get("SIM_SPEED", "4")
jobs = int(os.environ.get("SIM_JOBS", 3))
settings = os.environ.get("SIM_SETTINGS", "servo")
if settings not in ("servo", "default"):
    sys.exit("SIM_SETTINGS must be servo or default")
# The plug-in's stored settings, as the application's clock settings leave them.
SERVO_SETTINGS = {"ClockPath": 1, "PllEnabled": 1, "PllRateEnabled": 1, "PllPhaseEnabled": 1,
                  "FixedCursorLatencyFrames": 0xFFFFFFFF}
scenario_dir = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "audioserver", "scenarios")


def cases():
    wanted = os.environ.get("SIM_CASES")
    if wanted:
        out = []
        for c in wanted.split(","):
            f = c.split(":")
            out.append((int(f[0]), int(f[1]), int(f[2]), len(f) > 3 and f[3] == "warm"))
        return out
    cold = [(p, j, b, False) for p in DRIFTS for j in JITTERS for b in BUFFERS]
    warm = [(p, j, b, True) for p in DRIFTS if abs(p) >= 200 for j in JITTERS for b in BUFFERS]
    return cold + (warm if settings == "servo" else [])


def scenario(ppm, jitter, frames, path):
    s = json.load(open(os.path.join(scenario_dir, "default.json")))
    out = next(d for d in s["devices"] if d["key"] == s["defaultOutput"])
    out["drift"] = {"ppm": ppm, "wanderRangePpm": 0, "wanderPpmPerSecond": 0}
    out["jitterUs"], out["bufferFrames"] = jitter, frames
    json.dump(s, open(path, "w"), indent=1)
    return out["key"], out["uid"], out["nominalRate"]


def run(case):
    ppm, jitter, frames, warm = case
    folder = os.path.join(work, f"{ppm:+d}ppm_{jitter}us_{frames}{'_warm' if warm else ''}")
    os.makedirs(folder, exist_ok=True)
    key, uid, rate = scenario(ppm, jitter, frames, os.path.join(folder, "scenario.json"))
    trace = os.path.join(folder, "trace.jsonl")
    storage = os.path.join(folder, "storage")
    if os.environ.get("SIM_REUSE") == "1":
        return analyse(case, trace, key, rate)
    os.makedirs(storage, exist_ok=True)
    stored = dict(SERVO_SETTINGS) if settings == "servo" else {}
    # What the application's output buffer setting leaves: a manual size, not half the virtual's.
    stored.update({"OutputBufferFrames": frames, "RenderOnlyOutputBufferFrames": 0})
    if warm:
        stored["PllLearningEnabled"] = 1
        stored[f"WarmStart_PPM_{uid}@{rate}"] = round((1 + ppm / 1e6) * 1e12)
    with open(os.path.join(storage, "com.quorratone.driver.rt.json"), "w") as f:
        json.dump(stored, f)
    env = dict(os.environ, QUORRATONE_IPC_PREFIX=f"simrep{os.getpid()}_{abs(ppm)}{'n' if ppm < 0 else 'p'}{jitter}_{frames}{'w' if warm else ''}_")
    try:
        subprocess.run([sim, "--plugins", plugins, "--scenario", os.path.join(folder, "scenario.json"), "--out", folder,
                        "--storage", storage,
                        "--seconds", str(seconds), "--signal", "markers", "--speed", speed, "--trace", trace,
                        "--virtual-buffer", str(frames)],
                       env=env, check=True, stdout=subprocess.DEVNULL, stderr=open(os.path.join(folder, "stderr.txt"), "w"))
    finally:
        prefix = env["QUORRATONE_IPC_PREFIX"]
        for name in os.listdir("/dev/shm"):
            if name.startswith(prefix) or name.startswith("sem." + prefix):
                os.remove(os.path.join("/dev/shm", name))
    return analyse(case, trace, key, rate)


def pct(values, q):
    if not values:
        return None
    v = sorted(values)
    return v[min(len(v) - 1, max(0, round(q / 100 * (len(v) - 1))))]


def running_total(samples, field):
    """The counter summed across the plug-in's statistics clears (a reset about 3 s into a run
    clears it): a fall is a clear, and what it reads then was counted since."""
    total, last, out = 0, 0, []
    for s in samples:
        v = s[field]
        total += v - last if v >= last else v
        last = v
        out.append(total)
    return out


def analyse(case, trace, key, rate):
    ppm, jitter, frames, warm = case
    samples, pushes, captures, start = [], [], [], 0.0
    for line in open(trace):
        r = json.loads(line)
        if "programStart" in r:
            start = r["programStart"]
        elif r.get("marker") == "push":
            pushes.append(r)
        elif r.get("marker") == "capture" and r["device"] == key:
            captures.append(r)
        elif "t" in r and r["t"] <= seconds:
            # Only while the program plays: the block still publishes after it stops, and a lock
            # first read then, with the underflows of the silence after, is no lock of the case.
            samples.append(r)
    # Locked: the first sample from which every later one reads 0.
    lock, at_lock = None, None
    for i in range(len(samples) - 1, -1, -1):
        if samples[i]["lock"] != 0:
            break
        lock, at_lock = samples[i], i
    # One held for less than SETTLE leaves no settled time to measure anything on.
    if lock is not None and samples[-1]["t"] - lock["t"] < SETTLE:
        lock = None
    res = {"case": case, "samples": len(samples), "lock": lock["t"] if lock else None}
    if lock is None:
        return res
    after = samples[at_lock:]
    true_ratio = 1 + ppm / 1e6
    since = max(lock["t"] + SETTLE, after[-1]["t"] - RESIDUAL_WINDOW)
    errors = [(s["ratio"] / true_ratio - 1) * 1e6 for s in after if s["t"] >= since]
    res["residual_pp"] = max(errors) - min(errors) if errors else None
    res["residual_mean"] = statistics.fmean(errors) if errors else None
    # Residence of each marker: from the wake of the cycle that pushed it to the wake of the one
    # that played it, matched to the latest push before (valid while below the marker interval).
    lock_host = start + lock["t"]
    push_wakes = [p["wake"] for p in pushes]
    residences = []
    for c in captures:
        if c["wake"] < lock_host:
            continue
        i = bisect.bisect_right(push_wakes, c["wake"]) - 1
        if i >= 0:
            residences.append((c["wake"] - push_wakes[i]) * rate)
    res["markers"] = (len(pushes), len(captures), len(residences))
    # Spacing of the played impulses, in output frames: a silence put in or frames left out move
    # every later impulse, whatever the plug-in's counters were cleared to.
    played = [c["due"] for c in captures if c["wake"] >= lock_host]
    spacings = [(b - a) * rate * true_ratio for a, b in zip(played, played[1:])]
    usual = statistics.median(spacings) if spacings else None
    res["slips"] = sum(abs(d - usual) > MARKER_SLACK for d in spacings) if spacings else None
    res["latency_median"] = statistics.median(residences) if residences else None
    res["latency_p99"] = pct(residences, 99)
    hours = (after[-1]["t"] - lock["t"]) / 3600
    res["hours"] = hours
    for field, name in (("underflows", "underflows_h"), ("droppedFrames", "drops_h")):
        total = running_total(samples, field)
        res[name] = (total[-1] - total[at_lock]) / hours if hours > 0 else None
    # The sizes it ran at after lock, as the plug-in published them and as the cycles carried them.
    res["ran_output"] = sorted({s["callbackFrames"] for s in after} |
                               {c["frames"] for c in captures if c["wake"] >= lock_host})
    res["ran_virtual"] = sorted({s["virtualFrames"] for s in after} | {p["frames"] for p in pushes if p["wake"] >= lock_host})
    # A marker pushed just after a push cycle's wake waits out that virtual buffer, and then up to
    # one output buffer for the cycle that plays it: the floor any latency goal stands on.
    res["floor"] = max(res["ran_virtual"]) + max(res["ran_output"])
    return res


def fmt(v, spec):
    return "-" if v is None else format(v, spec)


def misses_of(r):
    frames = r["case"][2]
    if r["lock"] is None:
        return ["no lock"]
    if r["ran_output"] != [frames] or r["ran_virtual"] != [frames]:
        return [f"ran at {ran(r['ran_output'])} / {ran(r['ran_virtual'])} frames"]
    misses = []
    if r["underflows_h"]:
        misses.append("underflows")
    if r["drops_h"]:
        misses.append("drops")
    if r["slips"] is None or r["slips"]:
        misses.append("marker slips")
    if r["latency_p99"] is None or r["latency_p99"] > r["floor"] + GOALS["latency_slack"]:
        misses.append("latency")
    if r["residual_pp"] is None or r["residual_pp"] >= GOALS["residual"]:
        misses.append("residual")
    return misses


def ran(sizes):
    return ",".join(str(v) for v in sizes)


def span(values, spec):
    values = [v for v in values if v is not None]
    if not values:
        return "-"
    low, high = format(min(values), spec), format(max(values), spec)
    return low if low == high else f"{low}-{high}"


def main():
    os.makedirs(work, exist_ok=True)
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        results = list(pool.map(run, cases()))
    print(f"quorra-sim, markers signal, {seconds:.0f} simulated s per case at --speed {speed}, "
          f"{'the servo on (PLL, both loops, clock path 1, automatic cursor latency)' if settings == 'servo' else 'default settings (PLL off)'}; "
          f"the output's and the virtual device's IO buffer both at the case's buffer; "
          f"per-hour figures are extrapolated from the time after lock")
    print()
    print("| drift ppm | start | jitter us | buffer | ran at output / virtual | lock s | residual ppm p-p (mean) "
          "| latency median / p99 frames | floor frames | underflows/h | dropped frames/h | marker slips | goals |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for r in results:
        r["met"] = False
        ppm, jitter, frames, warm = r["case"]
        start = "warm" if warm else "cold"
        misses = misses_of(r)
        goals = "met" if not misses else "missed: " + ", ".join(misses)
        if r["lock"] is None:
            print(f"| {ppm:+d} | {start} | {jitter} | {frames} | - | no lock | - | - | - | - | - | - | {goals} |")
            continue
        sizes = f"{ran(r['ran_output'])} / {ran(r['ran_virtual'])}"
        if misses and misses[0].startswith("ran at"):
            # Figures taken at other sizes than the case asks say nothing about this case.
            print(f"| {ppm:+d} | {start} | {jitter} | {frames} | {sizes} | {r['lock']:.2f} | - | - | - | - | - | - | {goals} |")
            continue
        r["met"] = not misses
        print(f"| {ppm:+d} | {start} | {jitter} | {frames} | {sizes} | {r['lock']:.2f} "
              f"| {fmt(r['residual_pp'], '.3f')} ({fmt(r['residual_mean'], '+.3f')}) "
              f"| {fmt(r['latency_median'], '.0f')} / {fmt(r['latency_p99'], '.0f')} | {r['floor']} "
              f"| {r['underflows_h']:.0f} | {r['drops_h']:.0f} | {fmt(r['slips'], 'd')} | {goals} |")
    print()
    print(f"all goals met in {sum(r['met'] for r in results)} of {len(results)} cases (goals: 0 underflows, 0 drops and 0 marker slips after lock, "
          f"latency p99 <= floor + {GOALS['latency_slack']}, "
          f"the floor being one virtual buffer plus one output buffer, "
          f"residual < {GOALS['residual']} ppm; a marker slip is a spacing of the played impulses more than "
          f"{MARKER_SLACK} frames off the usual)")
    print()
    print("| buffer | cases | locked | at their buffer | all goals met | latency median / p99 frames | floor frames | marker slips |")
    print("|---|---|---|---|---|---|---|---|")
    for frames in sorted({r["case"][2] for r in results}):
        rows = [r for r in results if r["case"][2] == frames]
        locked = [r for r in rows if r["lock"] is not None]
        sized = [r for r in locked if r["ran_output"] == [frames] and r["ran_virtual"] == [frames]]
        print(f"| {frames} | {len(rows)} | {len(locked)} | {len(sized)} | {sum(r['met'] for r in rows)} "
              f"| {span([r['latency_median'] for r in sized], '.0f')} / {span([r['latency_p99'] for r in sized], '.0f')} "
              f"| {span([r['floor'] for r in sized], 'd')} | {sum(r['slips'] or 0 for r in sized)} |")


if __name__ == "__main__":
    sim, plugins, work = sys.argv[1:4]
    main()
