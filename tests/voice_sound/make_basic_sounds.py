#!/usr/bin/env python3
"""SHA-256 of the five built-in sounds, computed from their formulas independently of the C++
code (with its own MT19937 for the drum roll). Run once; the output is committed:
    python3 make_basic_sounds.py > basic_sounds.json
"""
import hashlib
import json
import math
import struct

RATE = 22050
SOUNDS = [("Chime", 0.8), ("Boing", 0.7), ("Victory", 1.2), ("Robot", 0.8), ("Drum roll", 1.3)]


class MT19937:
    def __init__(self, seed):
        self.mt = [0] * 624
        self.index = 624
        self.mt[0] = seed
        for i in range(1, 624):
            self.mt[i] = (1812433253 * (self.mt[i - 1] ^ (self.mt[i - 1] >> 30)) + i) & 0xFFFFFFFF

    def next(self):
        if self.index >= 624:
            for i in range(624):
                y = (self.mt[i] & 0x80000000) | (self.mt[(i + 1) % 624] & 0x7FFFFFFF)
                self.mt[i] = self.mt[(i + 397) % 624] ^ (y >> 1) ^ (0x9908B0DF if y & 1 else 0)
            self.index = 0
        y = self.mt[self.index]
        self.index += 1
        y ^= y >> 11
        y ^= (y << 7) & 0x9D2C5680
        y ^= (y << 15) & 0xEFC60000
        y ^= y >> 18
        return y


def round_half_away(x):
    return int(math.floor(abs(x) + 0.5)) * (1 if x >= 0 else -1)


def note(t):
    return 523.25 if t < 0.25 else 659.25 if t < 0.5 else 783.99 if t < 0.75 else 1046.5


def wave(index, t, random):
    if index == 0:
        return (math.sin(2 * math.pi * 880 * t) + 0.4 * math.sin(2 * math.pi * 1320 * t)) * math.exp(-5 * t)
    if index == 1:
        return math.sin(2 * math.pi * (180 * t + 100 * (1 - math.exp(-8 * t)))) * math.exp(-4 * t)
    if index == 2:
        return 0.7 * math.sin(2 * math.pi * note(t) * t)
    if index == 3:
        return 0.6 * math.sin(2 * math.pi * (440 + 120 * math.sin(2 * math.pi * 12 * t)) * t)
    u = random.next() / 4294967296.0
    return (2 * u - 1) * math.exp(-35 * math.fmod(t, 0.09)) * 0.8


def sound(index):
    name, d = SOUNDS[index]
    n = round_half_away(d * RATE)
    out = bytearray(b"RIFF" + struct.pack("<I", 2 * n + 36) + b"WAVEfmt " +
                    struct.pack("<IHHIIHH", 16, 1, 1, RATE, 2 * RATE, 2, 16) + b"data" + struct.pack("<I", 2 * n))
    random = MT19937(421)
    for i in range(n):
        t = i / RATE
        e = min(1.0, 80 * t) * min(1.0, 40 * (d - t))
        v = max(-30000.0, min(30000.0, e * wave(index, t, random) * 13000))
        out += struct.pack("<h", round_half_away(v))
    return name, n, bytes(out)


result = []
for index in range(len(SOUNDS)):
    name, n, data = sound(index)
    result.append({"name": name, "samples": n, "bytes": len(data), "sha256": hashlib.sha256(data).hexdigest()})
print(json.dumps(result, indent=2))
