#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/. Block seeds are laid out from the field table in
protocol/RTDirectStatsLayout.h, so they follow the block when it changes."""
import json, math, os, re, struct, sys

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
corpus = os.path.join(root, "fuzz", "corpus")
BLOCK_SIZE = 7072

layout = open(os.path.join(root, "protocol", "RTDirectStatsLayout.h")).read()
fields = [(n, int(o), t) for n, o, t in re.findall(r"X\((\w+), (\d+), (\w+)\)", layout)]
version = int(re.search(r"kRTDirectStatsLayoutVersion = (\d+)",
                        open(os.path.join(root, "protocol", "RTDirectStats.h")).read()).group(1))

def block(fill):
    b = bytearray(BLOCK_SIZE)
    for name, off, kind in fields:
        v = fill(name, kind)
        if v is None:
            continue
        fmt = {"U32": "<I", "I32": "<i", "U64": "<Q", "I64": "<q", "F32": "<f", "F64": "<d"}.get(kind)
        if fmt:
            struct.pack_into(fmt, b, off, v)
        elif kind == "Chars":
            b[off:off + len(v)] = v
    struct.pack_into("<I", b, 0, version)
    return bytes(b)

def sane(name, kind):
    if kind == "Chars":
        return b"Speakers"
    if kind in ("F32", "F64"):
        return 1.0 if "scalar" in name.lower() or "ratio" in name.lower() else 0.0
    if "Rate" in name and kind in ("U32", "F64"):
        return 48000
    if "Frames" in name and kind == "U32":
        return 512
    return None

def hostile(name, kind):
    return {"U32": 0xFFFFFFFF, "I32": -0x80000000, "U64": 2**64 - 1, "I64": -2**63,
            "F32": math.nan, "F64": math.inf, "Chars": b"\xff" * 200}.get(kind)

blocks = {"zero": block(lambda n, k: None), "sane": block(sane), "hostile": block(hostile)}

def write(target, name, data):
    d = os.path.join(corpus, target)
    os.makedirs(d, exist_ok=True)
    open(os.path.join(d, name), "wb").write(data)

for name, data in blocks.items():
    # frames, channels, cycles; then the block
    write("fuzz_router_block", name, struct.pack("<HBB", 512, 2, 8) + data)
    write("fuzz_router_block", name + "-odd-shape", struct.pack("<HBB", 4096, 7, 15) + data)

# protocol/RTFFTBands.h: version, active, count, sequence, rate, 12 reserved bytes, 20 levels
bands = struct.pack("<IIIIf12x20f", 1, 1, 20, 7, 48000.0, *[i / 20 for i in range(20)])
assert len(bands) == 112
for name, data in blocks.items():
    # stats size, bands size, capacity, eq band, eq gain, hold ms; then both blocks
    head = struct.pack("<HHBBfI", BLOCK_SIZE, len(bands), 20, 3, 6.0, 500)
    write("fuzz_engine_readers", name, head + data + bands)
write("fuzz_engine_readers", "short-blocks", struct.pack("<HHBBfI", 100, 8, 32, 8, math.nan, 0) + blocks["sane"][:100])

scenario = open(os.path.join(root, "audioserver", "scenarios", "default.json")).read()
write("fuzz_scenario_loader", "default.json", scenario.encode())
with_events = json.loads(scenario)
with_events["events"] = [
    {"at": 0.01, "device": "speakers", "action": "unplug"},
    {"at": 0.02, "device": "speakers", "action": "plug"},
]
write("fuzz_scenario_loader", "events.json", json.dumps(with_events).encode())
write("fuzz_scenario_loader", "minimal.json", b'{"devices": [{"uid": "a"}]}')

write("fuzz_host_storage", "values.json", b'{"OutputDeviceUID": "speakers-UID", "PllEnabled": 1, "LearnedScalar": -42}')
write("fuzz_host_storage", "mixed.json", b'{"a": 1.5, "b": [1, 2], "c": {"d": null}, "": "x"}')
