#!/usr/bin/env bash
# The benchmark command: builds Release and prints one table (signal chain per block and frame
# size, render CPU per callback, analyzer hop, and the equalizer beside sox and the distribution's
# LADSPA equalizers on the same WAV).
# The application side too: one analysis of its analyser and the forwarder's pump of 4096 frames.
# scripts/bench.sh [--system]   (BENCH_BUILD_DIR overrides the build folder, default build/bench;
#                               QUORRA_JOBS caps the build's jobs, default all cores;
#                               BENCH_SECONDS the length of the generated WAV, default 120)
# --system adds the whole system: the simulator report (scripts/sim-report.sh, its SIM_* settings)
# and the daemon's CPU and memory while it plays (scripts/daemon-cost.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
system=false
[ "${1:-}" = "--system" ] && system=true
build=${BENCH_BUILD_DIR:-build/bench}
seconds=${BENCH_SECONDS:-120}
scripts/bootstrap.sh >/dev/null
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORRA_BUILD_TESTS=OFF >/dev/null
# The in-process harness of the equalizer peers exists only where the LADSPA header was found.
targets=(quorra_bench_dsp quorra_bench_fft quorra_bench_app_analyzer quorra_wav_chain quorra_render_cost)
harness=true
grep -q '^LADSPA_INCLUDE_DIR:PATH=.*NOTFOUND' "$build/CMakeCache.txt" && harness=false
$harness && targets+=(quorra_wav_peer_eq)
cmake --build "$build" --parallel "${QUORRA_JOBS:-$(nproc)}" --target "${targets[@]}" >/dev/null
bin="$build/bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

gbench=(--benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_format=json)
"$bin/quorra_bench_dsp" "${gbench[@]}" \
  --benchmark_filter='BM_(WholeChain|WholeChainScalar|Pipeline|EQ|EQScalar|SoftClip|MeterTap|Gain)/|BM_AnalyzerHop' >"$work/dsp.json" 2>/dev/null
"$bin/quorra_bench_fft" "${gbench[@]}" >"$work/fft.json" 2>/dev/null
"$bin/quorra_bench_app_analyzer" "${gbench[@]}" >"$work/app.json" 2>/dev/null
"$bin/quorra_render_cost" 64 512 4096 >"$work/render.txt"

# Every side reads and writes the same 32-bit float WAV. Each round runs every command once, so a
# change in the machine's load falls on both sides of a difference alike; user time only, as the
# system time is mostly the page cache's and moves with the other load on the machine.
gains=(4 -3 2.5 -6 3 -2 5)
sox_eq=(bass "${gains[0]}" 60 0.7s equalizer 150 0.85q "${gains[1]}" equalizer 400 0.95q "${gains[2]}"
        equalizer 1000 1.1q "${gains[3]}" equalizer 2400 1q "${gains[4]}" equalizer 6000 0.9q "${gains[5]}"
        treble "${gains[6]}" 15000 0.65s)
sox -n -r 48000 -c 2 -b 32 -e floating-point "$work/in.wav" synth "$seconds" pinknoise vol 0.3
cpu() {  # cpu ROUND NAME COMMAND...: appends "ROUND NAME user-seconds"; the output goes to ROUND.NAME.out
  local round=$1 name=$2; shift 2
  local TIMEFORMAT='%U'
  { time "$@" >"$work/$round.$name.out" 2>&1; } 2>"$work/t"
  echo "$round $name $(cat "$work/t")" >>"$work/wav.txt"
}
# The LADSPA peers present here (the harness exits with 3 for one whose plug-in is missing);
# peers.txt holds each one's state for the tables.
peers=()
peer_eq=("$bin/quorra_wav_peer_eq")
for p in lsp swh; do
  if ! $harness; then echo "$p not built (no ladspa.h)" >>"$work/peers.txt"; continue; fi
  rc=0
  "${peer_eq[@]}" "$p" copy "$work/in.wav" "$work/probe.wav" "${gains[@]}" >"$work/probe.out" 2>&1 || rc=$?
  case $rc in
    0) peers+=("$p"); echo "$p ok" >>"$work/peers.txt" ;;
    3) echo "$p not installed" >>"$work/peers.txt" ;;
    *) echo "$p failed (exit $rc)" >>"$work/peers.txt"; sed "s/^/$p: /" "$work/probe.out" >&2 ;;
  esac
done
for round in 1 2 3 4 5; do
  cpu "$round" ours_copy "$bin/quorra_wav_chain" copy "$work/in.wav" "$work/ours.wav"
  cpu "$round" ours_eq "$bin/quorra_wav_chain" eq "$work/in.wav" "$work/ours.wav" "${gains[@]}"
  cpu "$round" ours_chain "$bin/quorra_wav_chain" chain "$work/in.wav" "$work/chain.wav" "${gains[@]}"
  cpu "$round" sox_copy sox "$work/in.wav" "$work/sox.wav"
  cpu "$round" sox_eq sox "$work/in.wav" "$work/sox.wav" "${sox_eq[@]}"
  if $harness; then cpu "$round" ours_inproc "${peer_eq[@]}" ours eq "$work/in.wav" "$work/inproc.wav" "${gains[@]}"; fi
  for p in "${peers[@]}"; do
    cpu "$round" "${p}_copy" "${peer_eq[@]}" "$p" copy "$work/in.wav" "$work/$p-copy.wav" "${gains[@]}"
    cpu "$round" "${p}_eq" "${peer_eq[@]}" "$p" eq "$work/in.wav" "$work/$p.wav" "${gains[@]}"
  done
done
# How far each equalizer's output lies from ours (RMS of the difference, dB below full scale).
for p in sox "${peers[@]}"; do
  echo "$p $(sox -m -v 1 "$work/ours.wav" -v -1 "$work/$p.wav" -n stats 2>&1 | awk '/RMS lev dB/ {print $4}')" >>"$work/diff.txt"
done

python3 - "$work" "$seconds" "$harness" <<'PY'
import json, os, platform, statistics, subprocess, sys
work, seconds, harness = sys.argv[1], float(sys.argv[2]), sys.argv[3] == "true"

def medians(path):
    out = {}
    for b in json.load(open(path))["benchmarks"]:
        if b.get("aggregate_name") == "median":
            out[b["run_name"]] = b
    return out

dsp, fft, app = medians(f"{work}/dsp.json"), medians(f"{work}/fft.json"), medians(f"{work}/app.json")
cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")
sox_version = subprocess.run(["sox", "--version"], capture_output=True, text=True).stdout.strip().split()[-1]

def package(name):  # the installed Debian package's version, or "?"
    r = subprocess.run(["dpkg-query", "-W", "-f=${Version}", name], capture_output=True, text=True)
    return r.stdout.strip() if r.returncode == 0 and r.stdout.strip() else "?"

print(f"machine: {cpu}, {os.cpu_count()} logical cores, {platform.system()} {platform.release()}, sox {sox_version}, "
      f"lsp-plugins-ladspa {package('lsp-plugins-ladspa')}, swh-plugins {package('swh-plugins')}")
print()
print("| measurement | 16 | 64 | 512 | 4096 | goal |")
print("|---|---|---|---|---|---|")
for label, name, goal in [("whole chain (pipeline + analyzer feed + volume), ns/frame", "BM_WholeChain", "<= 6"),
                          ("pipeline, ns/frame", "BM_Pipeline", ""), ("equalizer, ns/frame", "BM_EQ", "<= 4"),
                          ("whole chain, equalizer one frame at a time, ns/frame", "BM_WholeChainScalar", ""),
                          ("equalizer one frame at a time (the reference), ns/frame", "BM_EQScalar", "")]:
    cells = []
    for n in (16, 64, 512, 4096):
        b = dsp.get(f"{name}/{n}")
        cells.append(f"{b['per_frame'] * 1e9:.2f}" if b else "-")
    print(f"| {label} | " + " | ".join(cells) + f" | {goal} |")
for label, name in [("soft clip, ns/frame", "BM_SoftClip"), ("meter tap, ns/frame", "BM_MeterTap"), ("fixed gain, ns/frame", "BM_Gain")]:
    b = dsp.get(f"{name}/512")
    print(f"| {label} | - | - | {b['per_frame'] * 1e9:.2f} | - | |" if b else f"| {label} | - | - | - | - | |")

render = [l.split() for l in open(f"{work}/render.txt").read().splitlines()[1:]]
print()
print("| render callback (48 kHz) | frames | callbacks | median | p99.9 | median % period | p99.9 % period | underflows | goal |")
print("|---|---|---|---|---|---|---|---|---|")
for f, n, med, p, medp, pp, u in render:
    goal = "median < 0.5 %" if f == "512" else ""
    print(f"| full render | {f} | {n} | {float(med) / 1000:.2f} us | {float(p) / 1000:.2f} us | {float(medp):.3f} % | {float(pp):.3f} % | {u} | {goal} |")

hop = dsp["BM_AnalyzerHop"]["real_time"]
fftt = fft["BM_AnalyzerFFT"]["real_time"]
hops_per_s = 48000 / dsp["BM_AnalyzerHop"]["hop_frames"]
print()
print("| analyzer | value | goal |")
print("|---|---|---|")
print(f"| one hop (window, FFT, bands, smoothing) | {hop / 1000:.2f} us | |")
print(f"| FFT alone | {fftt / 1000:.2f} us ({100 * fftt / hop:.0f} % of the hop) | |")
print(f"| worker at 48 kHz ({hops_per_s:.2f} hops/s) | {100 * hop * hops_per_s / 1e9:.3f} % of one core | < 1 % |")

analysis = app["BM_AppAnalysis"]["real_time"]
tick = app["BM_ForwarderPump4096WithAnalysis"]["real_time"]
copy = app["BM_ForwarderPump4096CopyOnly"]["real_time"]
print()
print("| application analyser (forwarder) | value | goal |")
print("|---|---|---|")
print(f"| one 1024-point analysis (window, FFT, 20 bands, smoothing) | {analysis / 1000:.2f} us | |")
print(f"| pump of 4096 frames with an analysis asked for | {tick / 1000:.2f} us | |")
print(f"| pump of 4096 frames, no analysis asked for | {copy / 1000:.2f} us | |")
print(f"| panel at 60 ticks/s, each pump with an analysis | {100 * tick * 60 / 1e9:.3f} % of one core | < 0.1 % |")

runs = {}  # name -> {round: user seconds}
for line in open(f"{work}/wav.txt"):
    r, k, v = line.split()
    runs.setdefault(k, {})[r] = float(v)
rounds = sorted(runs["ours_copy"])

def minus(a, b):  # a's run less b's run of the same round, per round
    return [runs[a][r] - runs[b][r] for r in rounds]

def cell(values):  # the median, and the spread over the rounds
    return f"{statistics.median(values):.3f} ({min(values):.3f}-{max(values):.3f})"

m = {k: statistics.median(v.values()) for k, v in runs.items()}
state = dict(l.rstrip("\n").split(" ", 1) for l in open(f"{work}/peers.txt"))
ladspa = [p for p in ("lsp", "swh") if state[p] == "ok"]
diffs = {k: v or "?" for k, _, v in (l.strip().partition(" ") for l in open(f"{work}/diff.txt"))}

def peer_cells(key):  # the LADSPA peers' cells of one row: their run `key`, or why there is none
    return " | ".join(cell(runs[f"{p}_{key}"].values()) if p in ladspa else state[p] for p in ("lsp", "swh"))

def ratio(a, b, digits=2):  # a / b, or "n/a" where b is too short to time
    return f"{a / b:.{digits}f}x" if b > 0 else "n/a"

def alone(p):
    return minus(f"{p}_eq", f"{p}_copy")

ours_alone, sox_alone = alone("ours"), alone("sox")
print()
print(f"| {seconds:.0f} s of stereo 48 kHz float WAV, file to file (user CPU s, median (min-max) of {len(rounds)} interleaved rounds) "
      "| ours | LSP | swh | sox | ours / sox (throughput) | goal |")
print("|---|---|---|---|---|---|---|")
print(f"| plain copy | {cell(runs['ours_copy'].values())} | {peer_cells('copy')} | {cell(runs['sox_copy'].values())} "
      f"| {ratio(m['sox_copy'], m['ours_copy'])} | |")
print(f"| equalizer, with file I/O | {cell(runs['ours_eq'].values())} | {peer_cells('eq')} | {cell(runs['sox_eq'].values())} "
      f"| {ratio(m['sox_eq'], m['ours_eq'])} | |")
print(f"| whole chain (ours) / equalizer (the others), with file I/O | {cell(runs['ours_chain'].values())} | {peer_cells('eq')} "
      f"| {cell(runs['sox_eq'].values())} | {ratio(m['sox_eq'], m['ours_chain'])} | |")
peers_alone = " | ".join(cell(alone(p)) if p in ladspa else state[p] for p in ("lsp", "swh"))
print(f"| equalizer alone (each round's run minus its plain copy) | {cell(ours_alone)} | {peers_alone} | {cell(sox_alone)} "
      f"| {ratio(statistics.median(sox_alone), statistics.median(ours_alone), 1)} | >= 3x |")
def speed(p):  # audio seconds per CPU second of p's equalizer run
    return f"{seconds / m[p + '_eq']:.0f}" if m[p + "_eq"] > 0 else "n/a"

per_cpu = " | ".join(speed(p) if p in ladspa else state[p] for p in ("lsp", "swh"))
print(f"| audio seconds per CPU second, equalizer with I/O | {speed('ours')} | {per_cpu} | {speed('sox')} | | |")
peer_diffs = " | ".join(f"{diffs[p]} dBFS" if p in ladspa else state[p] for p in ("lsp", "swh"))
print(f"| difference from our equalizer's output (RMS) | | {peer_diffs} | {diffs['sox']} dBFS | | |")

# The harness's own figure: the clock around each block's run call alone, the same for every peer.
def harness_out(round_, name):
    out = {}
    for line in open(f"{work}/{round_}.{name}.out"):
        key, _, value = line.rstrip("\n").partition(" ")
        out.setdefault(key, []).append(value)
    return out

frames = seconds * 48000
inproc = {}  # name -> ns per frame of each round
if harness:
    for name, run in [("ours", "ours_inproc")] + [(p, f"{p}_eq") for p in ladspa]:
        inproc[name] = [float(harness_out(r, run)["run_ns_per_frame"][0]) for r in rounds]
inproc["sox"] = [v * 1e9 / frames for v in sox_alone]
print()
print(f"| ns per stereo frame, equalizer run alone (in process, blocks of 512; median (min-max) of {len(rounds)} rounds) "
      "| ours | LSP | swh | sox (run minus plain copy, user CPU) |")
print("|---|---|---|---|---|")
names = ("ours", "lsp", "swh", "sox")

def ns(name):
    v = inproc.get(name)
    return f"{statistics.median(v):.2f} ({min(v):.2f}-{max(v):.2f})" if v else state.get(name, "not built (no ladspa.h)")

def against_ours(name):
    if name not in inproc or "ours" not in inproc:
        return "-"
    return ratio(statistics.median(inproc[name]), statistics.median(inproc["ours"]), 1)

print("| the run alone | " + " | ".join(ns(n) for n in names) + " |")
print("| against ours | " + " | ".join(against_ours(n) for n in names) + " |")
print()
print("sox: the same bands through its bass, equalizer and treble effects.")
for p in ladspa:
    out = harness_out(rounds[0], f"{p}_eq")
    lag = out["latency_frames"][0]
    print(f"{p}: {out['plugin'][0]}; output lag {lag} frames (an impulse's)"
          + ("; moved back before the comparison" if lag != "0" else ""))
    for note in out.get("note", []):
        print(f"  {note}")
PY

if $system; then
  cmake --build "$build" --parallel 6 --target quorra-sim quorra-audiod quorra-play QuorraToneRT >/dev/null
  echo
  SIM_BUILD_DIR="$build" scripts/sim-report.sh
  echo
  scripts/daemon-cost.sh "$build"
fi
