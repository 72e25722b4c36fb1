#!/usr/bin/env python3
"""The simulator report's reading of a trace: which cases it calls locked, at their buffer and
within their goals. Each case is a made-up trace of a clean run with one fault put in."""
import importlib.util, json, os, sys, tempfile, unittest

spec = importlib.util.spec_from_file_location("sim_report", sys.argv.pop(1))
report = importlib.util.module_from_spec(spec)
spec.loader.exec_module(report)

RATE = 48000
SECONDS = 20.0
report.seconds = SECONDS


def trace(frames=128, lock_at=0.5, sample=None, push=None, capture=None, tail_lock=0):
    """A run of SECONDS at `frames` for both devices: a sample every 0.1 s, a marker every 0.25 s
    played 64 frames after its push; then the second the block still publishes after the program.
    `sample`, `push` and `capture` change a line in place, given its time."""
    start = 1000.0
    lines = [{"programStart": start}]
    for i in range(int((SECONDS + 1.2) * 10) + 1):
        t = i / 10
        s = {"t": t, "lock": 0 if t >= lock_at else 1, "ratio": 1.0, "underflows": 0, "droppedFrames": 0,
             "callbackFrames": frames, "virtualFrames": frames}
        if t > SECONDS:
            s["lock"] = tail_lock
        if sample:
            sample(t, s)
        lines.append(s)
    for i in range(int(SECONDS * 4)):
        wake = start + i * 0.25
        p = {"marker": "push", "device": "", "wake": wake, "due": wake + frames / RATE, "frames": frames}
        c = {"marker": "capture", "device": "speakers", "wake": wake + 64 / RATE, "due": p["due"] + 64 / RATE,
             "frames": frames}
        if push:
            push(i, p)
        if capture:
            capture(i, c)
        lines += [p, c]
    return lines


def shift(markers, at, frames):
    def change(n, c):
        if n in markers:
            c[at] += frames / RATE
    return change


def set_after(t0, field, value):
    def change(t, s):
        if t >= t0:
            s[field] = value(t) if callable(value) else value
    return change


class Analysis(unittest.TestCase):
    def analyse(self, lines, frames=128):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "trace.jsonl")
            with open(path, "w") as f:
                f.writelines(json.dumps(line) + "\n" for line in lines)
            return report.analyse((0, 0, frames, False), path, "speakers", RATE)

    def test_goals(self):
        cases = [
            ("a clean run", {}, []),
            # The block still publishes once the program has stopped: what it reads then is no
            # part of the case.
            ("lock read only after the program", {"lock_at": SECONDS + 0.5, "tail_lock": 0}, ["no lock"]),
            ("underflows after the program", {"sample": set_after(SECONDS + 0.1, "underflows", 4)}, []),
            ("lock held too short to measure", {"lock_at": SECONDS - 1}, ["no lock"]),
            ("the output ran at another size",
             {"sample": set_after(0, "callbackFrames", 256), "capture": lambda i, c: c.update(frames=256)},
             ["ran at 256 / 128 frames"]),
            ("the virtual device changed size after lock", {"sample": set_after(8, "virtualFrames", 512)},
             ["ran at 128 / 128,512 frames"]),
            # The block said 128, the cycles that played the markers were of another size.
            ("the cycles disagree with the block", {"capture": lambda i, c: c.update(frames=256)},
             ["ran at 128,256 / 128 frames"]),
            ("an underflow after lock", {"sample": set_after(10, "underflows", 1)}, ["underflows"]),
            ("frames dropped after lock", {"sample": set_after(10, "droppedFrames", 64)}, ["drops"]),
            # One impulse played a buffer late moves two spacings.
            ("a played impulse out of place", {"capture": shift({30}, "due", 128)}, ["marker slips"]),
            ("residence past the floor", {"capture": shift(range(40, 80), "wake", 256 + 17)}, ["latency"]),
            ("the ratio still moving", {"sample": set_after(10, "ratio", lambda t: 1 + (t % 1) * 1e-6)}, ["residual"]),
        ]
        for name, change, misses in cases:
            with self.subTest(name):
                self.assertEqual(report.misses_of(self.analyse(trace(**change))), misses)

    def test_underflows_are_summed_across_a_statistics_clear(self):
        def counts(t, s):
            s["underflows"] = 3 if 5 <= t < 8 else (2 if t >= 12 else 0)  # cleared at 8 s
        r = self.analyse(trace(sample=counts))
        self.assertAlmostEqual(r["underflows_h"] * r["hours"], 5)

    def test_the_floor_is_one_buffer_of_each_device(self):
        r = self.analyse(trace(frames=512), frames=512)
        self.assertEqual((r["floor"], r["slips"]), (1024, 0))
        self.assertAlmostEqual(r["latency_p99"], 64, places=3)


if __name__ == "__main__":
    unittest.main()
