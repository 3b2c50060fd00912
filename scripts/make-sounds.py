#!/usr/bin/env python3
"""Writes the four alert sounds (16-bit mono PCM WAV, 44.1 kHz) into the given folder.

Each level has its own short motif so the user can tell them apart without looking:
green a soft single chime, yellow two rising notes, red three quick urgent notes, dead a low
falling pair. The output is deterministic, so the committed files are reproducible.
"""
import math
import struct
import sys
import wave
from pathlib import Path

RATE = 44100


def note(freq, dur, vol=0.5, attack=0.01, decay=6.0, partials=(1.0, 0.35, 0.12)):
    n = int(RATE * dur)
    out = []
    for i in range(n):
        t = i / RATE
        env = min(1.0, t / attack) * math.exp(-decay * t)
        s = sum(a * math.sin(2 * math.pi * freq * (k + 1) * t) for k, a in enumerate(partials))
        out.append(vol * env * s / sum(partials))
    return out


def silence(dur):
    return [0.0] * int(RATE * dur)


def mix_seq(parts):
    out = []
    for p in parts:
        out.extend(p)
    # Short fade-out so the end never clicks.
    fade = int(RATE * 0.02)
    for i in range(min(fade, len(out))):
        out[-1 - i] *= i / fade
    return out


SOUNDS = {
    "greenalert.wav": lambda: mix_seq([note(880.0, 0.6, 0.35, decay=5.0)]),
    "yellowalert.wav": lambda: mix_seq([note(660.0, 0.22, 0.45), note(880.0, 0.45, 0.45)]),
    "redalert.wav": lambda: mix_seq([note(988.0, 0.14, 0.6, decay=9.0, partials=(1.0, 0.5, 0.3)),
                                     silence(0.03),
                                     note(988.0, 0.14, 0.6, decay=9.0, partials=(1.0, 0.5, 0.3)),
                                     silence(0.03),
                                     note(1319.0, 0.3, 0.6, decay=7.0, partials=(1.0, 0.5, 0.3))]),
    "deadalert.wav": lambda: mix_seq([note(392.0, 0.3, 0.55, decay=4.0),
                                      note(262.0, 0.6, 0.55, decay=3.5)]),
}


def main():
    out_dir = Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    out_dir.mkdir(parents=True, exist_ok=True)
    for name, make in SOUNDS.items():
        samples = make()
        with wave.open(str(out_dir / name), "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(b"".join(struct.pack("<h", int(max(-1.0, min(1.0, s)) * 32767))
                                   for s in samples))


if __name__ == "__main__":
    main()
