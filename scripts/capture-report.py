#!/usr/bin/env python3
"""What reached each sound card: for every capture WAV, how long it played (from the first to the
last sound), its peak and RMS level, and the longest silence inside what it played. A card that
took over in a switch, or was left by one, shows one clean edge; a silence inside its playing
is a gap. Files hold what each card played from its first cycle on, so the times are the card's own."""
import math, struct, sys

SILENT = 1e-4      # below this (about -80 dBFS) a frame counts as silent
GAP_MS = 20.0      # silences shorter than this are part of the music


def read_wav(path):
    """(rate, channels, samples) of a 16-bit PCM or 32-bit float WAV file."""
    with open(path, 'rb') as f:
        blob = f.read()
    if blob[:4] != b'RIFF' or blob[8:12] != b'WAVE':
        raise ValueError('not a WAV file')
    pos, fmt, data = 12, None, None
    while pos + 8 <= len(blob):
        cid, size = blob[pos:pos + 4], struct.unpack('<I', blob[pos + 4:pos + 8])[0]
        body = blob[pos + 8:pos + 8 + size]
        if cid == b'fmt ':
            fmt = struct.unpack('<HHIIHH', body[:16])
        elif cid == b'data':
            data = body
        pos += 8 + size + (size & 1)
    if fmt is None or data is None:
        raise ValueError('no format or data chunk')
    tag, channels, rate, _, _, bits = fmt
    if tag == 3 and bits == 32:
        count = len(data) // 4
        return rate, channels, struct.unpack(f'<{count}f', data[:count * 4])
    if tag == 1 and bits == 16:
        count = len(data) // 2
        return rate, channels, [v / 32768.0 for v in struct.unpack(f'<{count}h', data[:count * 2])]
    raise ValueError(f'format {tag} with {bits} bits')


for path in sys.argv[1:]:
    try:
        rate, channels, samples = read_wav(path)
    except (OSError, ValueError, struct.error) as e:
        print(f"captured {path}: unreadable ({e})")
        continue
    n = len(samples) // channels
    if n == 0:
        print(f"captured {path}: empty (nothing played on it)")
        continue
    frames = [max(abs(samples[i * channels + c]) for c in range(channels)) for i in range(n)]
    sound = [i for i, v in enumerate(frames) if v > SILENT]
    if not sound:
        print(f"captured {path}: {n / rate:.2f} s of silence")
        continue
    first, last = sound[0], sound[-1]
    peak = max(frames)
    rms = math.sqrt(sum(s * s for s in samples[first * channels:(last + 1) * channels]) /
                    max(1, (last - first + 1) * channels))
    # A card that starts (or takes over in a switch) ducks and fades in: its first 0.25 s are
    # its start; any silence after that is a gap in what it played.
    head = first + int(0.25 * rate)

    def longest_silence(begin, end):
        gap, longest, at = 0, 0, begin
        for i in range(begin, end):
            gap = gap + 1 if frames[i] <= SILENT else 0
            if gap > longest:
                longest, at = gap, i - gap + 1
        return 1000.0 * longest / rate, at / rate

    startMs, _ = longest_silence(first, min(head, last + 1))
    gapMs, gapAt = longest_silence(head, last + 1)
    verdict = ("clean: no gap" if gapMs < GAP_MS else f"a gap of {gapMs:.0f} ms at {gapAt:.2f} s")
    verdict += f" (its start: a silence of {startMs:.0f} ms)" if startMs >= GAP_MS else ""
    db = lambda v: 20 * math.log10(v) if v > 0 else -999
    print(f"captured {path}: sound from {first / rate:.2f} s to {last / rate:.2f} s ({(last - first) / rate:.2f} s), "
          f"peak {db(peak):.1f} dBFS, rms {db(rms):.1f} dBFS, {verdict}")
