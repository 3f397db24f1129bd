#!/usr/bin/env python3
"""Writes models/faldric/EcgWaves.cpp, the synthesizer's constant wave tables.

The waves are drawn here from a few shape parameters (sums of smooth bumps,
sampled at 100 samples per second) and checked before they are written:

- a wave's last byte is 127 (the zero line), and no other byte is 127;
- QRS-T and ectopic complexes start with the 255 marker and hold one 254
  marker, at their T wave's peak (the flat ones of "No Rhythm" and the
  near-flat line of "Asystole" excepted);
- no byte other than the markers is 0, 254 or 255.

Run it from the repository root after changing a shape:
    python3 tools/ecg_waves/make_ecg_waves.py > models/faldric/EcgWaves.cpp
"""
import math
import random

ZERO = 127
QRS_MARK = 255
T_MARK = 254
SHAPES = 7

# The two rows the synthesizer's rhythm library fixes: the slow sinus band's
# QRS-T of shape 0 and the sinus P wave.
SLOW_SHAPE0 = ([0xFF, 0x7E, 0x78, 0x8C, 0x9C, 0xB8, 0x9E, 0x7E, 0x75] + [0x7E] * 10 +
               [0x80, 0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0xFE,
                0x88, 0x88, 0x87, 0x86, 0x85, 0x84, 0x83, 0x82, 0x81, 0x81, 0x80, 0x7F])
SINUS_P = [0x80, 0x83, 0x85, 0x87, 0x88, 0x89, 0x89, 0x88, 0x86, 0x84, 0x81, 0x7F]


def bump(t, centre, width, height):
    """A smooth bump (raised cosine) of the given height, zero outside."""
    x = (t - centre) / width
    if abs(x) >= 1.0:
        return 0.0
    return height * 0.5 * (1.0 + math.cos(math.pi * x))


def to_byte(dev):
    """A deviation from the zero line as a wave byte (never 127, 0, 254, 255)."""
    v = int(round(ZERO + dev))
    v = max(1, min(253, v))
    if v == ZERO:
        v = ZERO - 1 if dev < 0 else ZERO + 1
    return v


def seal(values):
    """The wave's end: the zero line."""
    return values + [ZERO]


def complex_wave(total, bumps, t_centre):
    """A complex of `total` bytes: the 255 marker, the sampled bumps, the 254
    marker at the T peak, the closing 127. t_centre names the T wave's centre."""
    inner = total - 2
    out = []
    for i in range(inner):
        t = i + 1
        out.append(to_byte(sum(bump(t, c, w, h) for (c, w, h) in bumps)))
    peak = min(range(inner), key=lambda i: abs(i + 1 - t_centre))
    out[peak] = T_MARK
    return [QRS_MARK] + out + [ZERO]


# Narrow QRS-T shapes by qrsType: 0 normal, 1 widened (bundle branch block),
# 2 ST elevation, 3 ST depression, 4 inverted T, 5 peaked T, 6 low voltage.
def narrow_qrst(total, shape):
    inner = total - 2
    q = max(3, min(8, round(inner * 0.2)))      # QRS duration in samples
    if shape == 1:
        q = max(4, min(12, round(q * 1.5)))
    r_height = {6: 24}.get(shape, 56)
    t_height = {4: -10, 5: 20, 6: 4}.get(shape, 9)
    st_level = {2: 9, 3: -8}.get(shape, -1)
    t_width = max(2.0, inner * 0.22)
    t_centre = inner - t_width * 0.9
    bumps = [
        (1.0, max(1.0, q * 0.25), -5.0 * r_height / 56),      # Q
        (q * 0.5, max(1.2, q * 0.35), r_height),               # R
        (q * 0.85, max(1.0, q * 0.25), -12.0 * r_height / 56),  # S
    ]
    if shape == 1:
        bumps.append((q * 0.75, max(1.0, q * 0.2), r_height * 0.55))  # R'
    st_start, st_end = q + 0.5, t_centre
    if st_end > st_start:
        mid, half = (st_start + st_end) / 2, (st_end - st_start) / 2 + t_width * 0.5
        bumps.append((mid, half, st_level))
    bumps.append((t_centre, t_width, t_height))
    return complex_wave(total, bumps, t_centre)


# Wide ventricular complexes (idioventricular, ventricular tachycardia, paced).
def wide_qrst(total, shape, spike=False):
    inner = total - 2
    q = max(4, min(14, round(inner * 0.32)))
    height = {6: 30}.get(shape, 62 - 3 * shape)
    t_height = -0.25 * height if shape != 4 else 0.2 * height
    t_width = max(2.0, inner * 0.24)
    t_centre = inner - t_width * 0.9
    bumps = [
        (q * 0.45, max(1.5, q * 0.45), height),
        (q * 0.95, max(1.0, q * 0.3), -0.3 * height),
        (t_centre, t_width, t_height),
    ]
    if spike:
        bumps = [(c + 2, w, h) for (c, w, h) in bumps]
        t_centre += 2
    wave = complex_wave(total, bumps, t_centre)
    if spike:
        wave[1], wave[2] = 0xD2, 0x6C                     # the pacing spike
    return wave


# Premature ventricular complexes: wide, tall, with a discordant T wave.
def ectopic(total, shape, polarity=1.0, skew=0.0):
    inner = total - 2
    height = polarity * ({6: 34}.get(shape, 66 - 3 * shape))
    t_width = inner * 0.22
    t_centre = inner - t_width * 1.0
    bumps = [
        (4.0 + skew, 3.5, height),
        (9.0 + skew, 3.0, -0.35 * height),
        (t_centre, t_width, -0.22 * height),
    ]
    return complex_wave(total, bumps, t_centre)


def p_wave(bumps, total):
    return seal([to_byte(sum(bump(t, c, w, h) for (c, w, h) in bumps)) for t in range(total - 1)])


def flutter(total, teeth):
    period = (total - 1) / teeth
    out = []
    for t in range(total - 1):
        x = (t % period) / period
        dev = 12.0 - 30.0 * x / 0.25 if x < 0.25 else -18.0 + 30.0 * (x - 0.25) / 0.75
        out.append(to_byte(dev))
    return seal(out)


def fibrillation(total, amplitude, seed):
    rnd = random.Random(seed)
    comps = [(rnd.uniform(0.25, 0.6), rnd.uniform(0, 2 * math.pi), rnd.uniform(0.5, 1.0)) for _ in range(4)]
    norm = sum(a for (_, _, a) in comps)
    out = []
    for t in range(total - 1):
        v = sum(a * math.sin(f * t + p) for (f, p, a) in comps) / norm
        out.append(to_byte(amplitude * v))
    return seal(out)


def ventricular_fibrillation(total, amplitude, seed):
    """A recorded-looking fibrillation: a few drifting oscillations of
    3..6 Hz whose envelope waxes and wanes."""
    rnd = random.Random(seed)
    comps = [(2 * math.pi * rnd.uniform(0.03, 0.06), rnd.uniform(0, 2 * math.pi), rnd.uniform(0.6, 1.0))
             for _ in range(3)]
    norm = sum(a for (_, _, a) in comps)
    env_f, env_p = 2 * math.pi / rnd.uniform(90, 160), rnd.uniform(0, 2 * math.pi)
    out = []
    for t in range(total - 1):
        v = sum(a * math.sin(f * t + p) for (f, p, a) in comps) / norm
        env = 0.65 + 0.35 * math.sin(env_f * t + env_p)
        out.append(to_byte(amplitude * env * v))
    return seal(out)


def check(name, wave, kind):
    assert wave[-1] == ZERO and ZERO not in wave[:-1], name
    body = wave[:-1]
    if kind in ("qrst", "ectopic"):
        assert wave[0] == QRS_MARK and body.count(QRS_MARK) == 1, name
        assert body.count(T_MARK) == 1, name
        rest = [b for b in body if b not in (QRS_MARK, T_MARK)]
    elif kind == "line":
        assert body[0] == T_MARK, name
        rest = body[1:]
    else:
        rest = body
    assert all(1 <= b <= 253 for b in rest), name


waves = []      # (c name, bytes, comment)
sets = []       # (c name, [wave names], comment)


def add(name, wave, kind, comment):
    check(name, wave, kind)
    waves.append((name, wave, kind, comment))
    return name


def add_set(name, members, comment):
    sets.append((name, members, comment))


# QRS-T sets by rate band; each band's complexes end within its shortest beat.
BANDS = [
    ("Slow", 42, "sinus 20..50 bpm and the rows built on it"),
    ("Normal", 40, "60..100 bpm"),
    ("Fast", 28, "110..140 bpm"),
    ("Faster", 20, "160..200 bpm"),
    ("Rapid", 15, "200..240 bpm"),
    ("Fastest", 10, "above 240 bpm"),
]
for band, total, comment in BANDS:
    names = []
    for shape in range(SHAPES):
        wave = SLOW_SHAPE0 if (band == "Slow" and shape == 0) else narrow_qrst(total, shape)
        names.append(add("kQrs%s%d" % (band, shape), wave, "qrst", None))
    add_set("kQrs" + band, names, "QRS-T, " + comment)

WIDE = [("Idioventricular", 45, False, "wide ventricular escape complexes"),
        ("VentTach", 30, False, "ventricular tachycardia up to 200 bpm"),
        ("VentTachFast", 18, False, "ventricular tachycardia above 200 bpm"),
        ("Paced", 45, True, "paced complexes with their pacing spike")]
for band, total, spike, comment in WIDE:
    names = [add("kQrs%s%d" % (band, s), wide_qrst(total, s, spike), "qrst", None) for s in range(SHAPES)]
    add_set("kQrs" + band, names, "QRS-T, " + comment)

add("kFlat", [ZERO], "flat", "the zero line")
add_set("kFlatSet", ["kFlat"] * SHAPES, "flat waves of \"No Rhythm\" and of unused wave sets")
add("kAsystoleLine", [T_MARK, 0x7E, 0x7E, 0x80, 0x80, 0x80, 0x7E, 0x7F], "line", None)
add_set("kQrsAsystole", ["kAsystoleLine"] * SHAPES, "the near-flat line of \"Asystole\"")

for name, pol, skew, comment in [("kEctopicUnifocal", 1.0, 0.0, "unifocal premature ventricular complexes"),
                                  ("kEctopicCoupled", -0.9, 1.0, "the complexes of a couplet")]:
    names = [add("%s%d" % (name, s), ectopic(38, s, pol, skew), "ectopic", None) for s in range(SHAPES)]
    add_set(name, names, comment)
foci = [(1.0, 0.0, 38), (-0.85, 1.5, 40), (0.7, 3.0, 36)]
names = []
for f, (pol, skew, total) in enumerate(foci):
    names += [add("kEctopicFocus%d_%d" % (f + 1, s), ectopic(total, s, pol, skew), "ectopic", None)
              for s in range(SHAPES)]
add_set("kEctopicMultifocal", names, "three foci, seven shapes each")

add("kPSinus", SINUS_P, "base", "sinus P wave")
add("kPShort", p_wave([(4.0, 4.0, 9.0)], 9), "base", "sinus P wave of the fast rates")
add("kPAtrialPremature", p_wave([(3.0, 3.0, 7.0), (7.5, 2.5, -4.0)], 11), "base",
    "premature atrial P wave (biphasic)")
add("kPJunctionalPremature", p_wave([(3.0, 3.0, -6.0)], 7), "base", "retrograde P wave of a junctional beat")
add_set("kPrematureAtrial", ["kPAtrialPremature"] * SHAPES, "base waves of a premature atrial beat")
add_set("kPrematureJunctional", ["kPJunctionalPremature"] * SHAPES, "base waves of a premature junctional beat")
add("kFlutterWave", flutter(81, 4), "base", "flutter sawtooth, four waves of 20 samples")
add("kFibrillationWave", fibrillation(104, 6.0, 11), "base", "atrial fibrillation waves")

PLAYBACKS = [("kVfVeryCoarse", 257, 70.0), ("kVfCoarse", 411, 52.0), ("kVf", 404, 36.0),
             ("kVfFine", 251, 20.0), ("kVfVeryFine", 402, 9.0)]
for i, (name, length, amp) in enumerate(PLAYBACKS):
    add(name, ventricular_fibrillation(length, amp, 100 + i), "playback", None)


# QRS position tables: each beat takes its QRS position from the next entry
# (an entry at or beyond the beat length drops that beat's QRS); 255 ends a
# table. Every QRS-T started from a table ends within its beat, except in the
# third-degree blocks, where the ventricles keep their own rate.
POS_END = 255
AF_QUOTED = [1, 40, 10, 20, 50, 30, 10, 0, 20, 10, 50, 40, 30, 10, 40, 20]
# (beat length, length of the record's QRS-T) of "Atrial Fib." 60..320 bpm.
AF_ROWS = [(103, 40), (88, 40), (76, 40), (68, 40), (60, 28), (55, 28), (50, 28), (43, 20), (38, 20),
           (33, 15), (30, 15), (25, 10), (22, 10), (19, 10)]
pos_tables = []   # (c name, entries, comment)
af_names = []
for k, (beat, qrst) in enumerate(AF_ROWS):
    entries = AF_QUOTED if k == 0 else [round(e * (beat - qrst) / 50) for e in AF_QUOTED]
    assert all(e + qrst <= beat for e in entries)
    name = "kAtrialFibPositions%d" % beat
    pos_tables.append((name, entries, "\"Atrial Fib.\", beat length %d" % beat))
    af_names.append(name)

# Second-degree blocks: type 1 lengthens the conduction beat by beat, then
# drops one QRS; type 2 drops every n-th QRS. A dropped QRS has the position
# beat length + 19.
AV2 = [("kAvBlock2Type1Positions100", [16, 22, 26, 29, 31, 119]),
       ("kAvBlock2Type1Positions75", [16, 23, 27, 94]),
       ("kAvBlock2Type1Positions55", [15, 22, 74]),
       ("kAvBlock2Type2Positions100", [15, 15, 15, 119]),
       ("kAvBlock2Type2Positions75", [15, 15, 94]),
       ("kAvBlock2Type2Positions55", [15, 74])]
for name, entries in AV2:
    pos_tables.append((name, entries, None))


# Third-degree blocks: QRS complexes at their own period, wherever they fall
# in the atrial beats, over the common period of both.
def dissociated(beat, period, start=5):
    beats = beat * period // math.gcd(beat, period) // beat
    entries = [beat + 19] * beats
    t = start
    while t < beats * beat:
        entries[t // beat] = t % beat
        t += period
    return entries


AV3 = [("kAvBlock3Positions85", dissociated(85, 200)), ("kAvBlock3Positions72", dissociated(72, 120)),
       ("kAvBlock3Positions55", dissociated(55, 100))]
for name, entries in AV3:
    assert all(e != POS_END for e in entries)
    pos_tables.append((name, entries, None))

EXPOSED = ("base", "flat", "playback")


def emit_wave(name, wave, comment):
    if comment:
        print("// %s" % comment)
    print("const uint8_t %s[] = {" % name)
    for i in range(0, len(wave), 16):
        print("    " + ", ".join("0x%02X" % b for b in wave[i:i + 16]) + ",")
    print("};")


def emit():
    kinds = {"qrst": "QrsT", "ectopic": "Ectopic", "line": "Line", "flat": "Flat", "base": "Base",
             "playback": "Playback"}
    print("// Generated by tools/ecg_waves/make_ecg_waves.py; edit the shapes there.")
    print("// The synthesizer's wave tables: constant data shared by every synthesizer.")
    print('#include "models/faldric/EcgWaves.h"')
    print()
    print("namespace ecg_waves {")
    for name, wave, kind, comment in waves:
        if kind in EXPOSED:
            emit_wave(name, wave, comment)
    print()
    print("namespace {")
    for name, wave, kind, comment in waves:
        if kind not in EXPOSED:
            emit_wave(name, wave, comment)
    print("}  // namespace")
    print()
    for name, members, comment in sets:
        print("// %s" % comment)
        print("const Wave %s[%d] = {" % (name, len(members)))
        for i in range(0, len(members), 4):
            print("    " + ", ".join(members[i:i + 4]) + ",")
        print("};")
    print()
    for name, entries, comment in pos_tables:
        if comment:
            print("// %s" % comment)
        print("const uint16_t %s[] = {" % name)
        for i in range(0, len(entries), 16):
            print("    " + ", ".join("%d" % e for e in entries[i:i + 16]) + ",")
        print("    %d," % POS_END)
        print("};")
    print("const uint16_t* const kAtrialFibPositions[%d] = {" % len(af_names))
    for i in range(0, len(af_names), 3):
        print("    " + ", ".join(af_names[i:i + 3]) + ",")
    print("};")
    print()
    print("const WaveInfo kAllWaves[] = {")
    for name, wave, kind, comment in waves:
        print('    {"%s", WaveKind::%s, %s, sizeof(%s)},' % (name, kinds[kind], name, name))
    print("};")
    print("const std::size_t kAllWavesCount = sizeof(kAllWaves) / sizeof(kAllWaves[0]);")
    print()
    print("}  // namespace ecg_waves")


emit()
