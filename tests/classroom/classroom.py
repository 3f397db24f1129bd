#!/usr/bin/env python3
"""A classroom on one PC: many simulated manikins of every family at once,
detected by one initAll, opened, sampling on and drained every 50 ms by one
client thread (classroom_client under Wine), with faults from the
simulators' own options. Every simulator numbers its stream and logs what
it sent, so the analysis tells a lost, duplicated or reordered record from
a late one, and prints the figures: frames per second delivered against
sent, frame-to-record delay per family, CPU, threads, handles and private
memory, detection time for 1, 4 and all ports.

  classroom.py --dll DLL --client EXE [--manikins N] [--seconds S] [--out DIR]
               [--detect-ports 1,4] [--no-faults] [--hour]

Fails (exit 1) when a record is lost, duplicated, reordered or forged, when
a manikin is missing, or when threads, handles or memory grow during the
run. It never fails for being slow.

A family is one entry of FAMILIES: how its simulator starts with numbering
on, which records carry the number, its rate and the fault one of its
manikins gets.
"""

import argparse
import json
import os
import re
import statistics
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
RUNNER = os.path.join(SOURCE, "scripts", "lib", "run-test.sh")
sys.path.insert(0, os.path.join(SOURCE, "simulators"))
import mimletproto  # noqa: E402
SERIALCOMM = os.path.join(SOURCE, "scripts", "lib", "serialcomm.sh")

# This harness's cables: PC end COM190 + 2k, simulator end one above.
FIRST_PORT = 190
LAST_PORT = 229

# The records the client keeps (struct KeptRecord of classroom_client.cpp).
KEPT = struct.Struct("<iiiiq")
NS_PER_MS = 1e6

# Numbered frames sent this close to sampling off may be dropped by a driver
# that stops posting samples once sampling is off.
COUNT_UNTIL_BEFORE_OFF_MS = 500
# Numbered frames sent this soon after sampling on may have been sent before
# the client's first drain; they still count.

# Growth allowed between the first look after the run settled and the last.
SETTLE_FRACTION = 0.25
MAX_HANDLE_GROWTH = 8
MAX_PRIVATE_GROWTH_KB = 8 * 1024


def record_ids():
    ids = {}
    with open(os.path.join(SOURCE, "core", "RecordIds.h")) as f:
        for m in re.finditer(r"\b(QX_\w+)\s*=\s*(\d+)", f.read()):
            ids[m.group(1)] = int(m.group(2))
    return ids


QX = record_ids()


# --- how each family carries its numbers --------------------------------------------

class PairNumbers:
    """A number split over two records posted back to back: low = first's
    value / unit_lo, high = second's / unit_hi; n = low + base * high."""

    def __init__(self, first, second, base, unit_first=1, unit_second=1, idle_zeros=False):
        self.first, self.second = QX[first], QX[second]
        self.base = base
        self.units = (unit_first, unit_second)
        self.msgids = (self.first, self.second)
        self.modulus = base * base
        # A driver that fills a gap in the stream with zero samples: a zero
        # pair is its own, and numbers that would travel as zeros are not
        # counted.
        self.idle_zeros = idle_zeros

    def decode(self, records):
        """records: (msgid, data, drained_ns) in arrival order -> (residue, ns)."""
        low = None
        for msgid, data, ns in records:
            if msgid == self.first:
                low = data // self.units[0]
            elif msgid == self.second and low is not None:
                n = low + self.base * (data // self.units[1])
                low = None
                if n or not self.idle_zeros:
                    yield n, ns


class SymbolPairNumbers(PairNumbers):
    """A number n = low + base * high carried by two records posted back to
    back whose values a law shows (digits: shown value -> digit for each).
    Values that are no digit (a driver's zeros) start no number; a repost of
    the last values after a tick comes high first and is overwritten."""

    def __init__(self, first, second, base, digits):
        super().__init__(first, second, base)
        self.digits = digits

    def decode(self, records):
        low = None
        for msgid, data, ns in records:
            if msgid == self.first:
                low = self.digits[0].get(data)
            elif msgid == self.second and low is not None:
                high = self.digits[1].get(data)
                if high is not None:
                    yield low + self.base * high, ns
                low = None


class BothLungNumbers(SymbolPairNumbers):
    """The airway head: each lung message posts both lungs (the other one as
    last posted), so a number's first message gives (low, old high) and its
    second (low, high): the second is the group whose first lung repeats."""

    def decode(self, records):
        first = None
        last_group = None
        for msgid, data, ns in records:
            if msgid == self.first:
                first = data
            elif msgid == self.second and first is not None:
                group, first = (first, data), None
                if last_group is not None and group[0] == last_group[0]:
                    low, high = self.digits[0].get(group[0]), self.digits[1].get(group[1])
                    if low is not None and high is not None:
                        yield low + self.base * high, ns
                    last_group = None
                else:
                    last_group = group


class AnchoredCount:
    """One ping record a frame, and a marker record (msgid, value) after the
    ping of every frame whose number is a multiple of the modulus: the pings
    are numbered by their count from the last marker. Pings before the first
    marker carry no number (the analysis counts from the first one seen)."""

    counts_from_first_seen = True

    def __init__(self, ping, marker, value, modulus):
        self.ping, self.marker, self.value = QX[ping], QX[marker], value
        self.msgids = (self.ping, self.marker)
        self.modulus = modulus

    def decode(self, records):
        since = None     # pings since the last marked one
        held = None      # a ping's time, until the next record tells whether it was marked
        for msgid, data, ns in records:
            if msgid == self.marker and data == self.value and held is not None:
                since = 0
                yield 0, held
                held = None
            elif msgid == self.ping:
                if held is not None and since is not None:
                    since += 1
                    yield since % self.modulus, held
                held = ns
        if held is not None and since is not None:
            yield (since + 1) % self.modulus, held


class SingleNumbers:
    """A number modulo base carried by one record."""

    def __init__(self, msgid, base):
        self.msgid = QX[msgid]
        self.msgids = (self.msgid,)
        self.modulus = base

    def decode(self, records):
        for msgid, data, ns in records:
            if msgid == self.msgid:
                yield data, ns


# kind: the simulator; link: how it is reached (serial: on a cable; tcp:
# listening on a loopback port, the bridge library told by its ini file;
# usb: behind our KRIUSB.dll);
# most: how many one PC can have (None: as many as there are cables);
# types: getType's answers (and what detection is allowed); args: its
# options beside --number-log; rate: numbered samples per second; faults:
# the options of its faulted manikins and what they do (the family's second
# manikin gets the first, and so on; a family of one has it on that one).
FAMILIES = [
    {
        "name": "vorm", "kind": "vorm", "link": "serial", "most": None, "types": ["VORM"], "args": "--sample-ms 20 --ping-delay-ms 5",
        "numbers": PairNumbers("QX_DEPTH", "QX_VENT", 200, 1, 10), "rate": 50,
        "faults": [("--quiet-after 300 --quiet-for 6000", "silent for 6 s after 300 frames, then back"),
                   ("--bad-checksum-every 25", "every 25th frame with a bad checksum")],
    },
    {
        "name": "faldric_qa", "kind": "faldric", "link": "serial", "most": None, "types": ["FALDRICQA"], "args": "--model qa",
        "numbers": PairNumbers("QX_VENT_LUNG1", "QX_VENT_LUNG2", 4000), "rate": 50,
        "faults": [("--oversize --no-etx-every 40", "oversize keep-alives, every 40th datagram without ETX")],
    },
    {
        "name": "nordak", "kind": "nordak", "link": "serial", "most": None, "types": ["Nordak_Adult"], "args": "",
        "numbers": SingleNumbers("QX_VENT", 30000), "rate": 50,
        "faults": [("--bad-crc-every 9 --truncate-every 13 --oversize",
                    "every 9th frame a bad CRC, every 13th value cut short, oversize runs")],
    },
    {
        "name": "faldric_qb", "kind": "faldric", "link": "serial", "most": None, "types": ["FALDRICQB"],
        "args": "--model qb", "numbers": PairNumbers("QX_VENT_LUNG1", "QX_VENT_LUNG2", 4000), "rate": 31.25,
        "faults": [("--bad-checksum-every 7", "every 7th datagram with a bad checksum")],
    },
    {
        # Several stream side by side; their file transfers would share the
        # PC's work folders (the harness transfers none).
        "name": "tolva", "kind": "tolva", "link": "usb", "most": None, "types": ["TOLVA"], "args": "",
        "numbers": PairNumbers("QX_DEPTH", "QX_VENT", 200, 1, 10, idle_zeros=True), "rate": 50,
        "faults": [("--read-errors 4", "its first 4 stream reads fail (the client's ping opens it again)")],
    },
    {
        # The bridge library reaches one simulator.
        "name": "corvit", "kind": "corvit", "link": "tcp", "most": 1, "types": ["CORVIT"], "args": "--sample-ms 20",
        "numbers": SingleNumbers("QX_VENT", 2 ** 31), "rate": 50,
        "faults": [("--drop-after 600 --garbage-every 15",
                    "drops the connection every 600 lines, an unreadable line after every 15")],
    },
]


FAMILIES += [
    {
        "name": "mimlet", "kind": "mimlet", "link": "serial", "most": None, "types": ["MIMLET"], "args": "",
        "numbers": SymbolPairNumbers("QX_DEPTH", "QX_VENT", mimletproto.NUMBER_BASE[False],
                                     mimletproto.numbered_symbols(False)), "rate": 50,
        "flood": "--frame-ms 10",
        "faults": [("--unknown-ids", "a message with an id the PC does not use after every 10th")],
    },
    {
        # Every 10th message is the third channel's: 45 numbered a second.
        "name": "garvel", "kind": "mimlet", "link": "serial", "most": None, "types": ["GARVEL"],
        "args": "--model garvel",
        "numbers": BothLungNumbers("QX_VENT_LUNG1", "QX_VENT_LUNG2", mimletproto.NUMBER_BASE[True],
                                   mimletproto.numbered_symbols(True)), "rate": 45,
        "flood": "--frame-ms 10",
        "faults": [("--unknown-ids", "a message with an id the PC does not use after every 10th")],
    },
    {
        # A frame every 40 ms: the simulator's paced line falls behind at 20.
        "name": "mimletusb", "kind": "mimletusb", "link": "serial", "most": None, "types": ["MIMLETUSB"],
        "args": "--frame-ms 40", "numbers": AnchoredCount("QX_PING", "QX_HAND_POSITION", 1, 50), "rate": 25,
        "flood": "",
        "faults": [("--sync-in-frame-every 7 --no-eval-every 11",
                    "every 7th frame broken off by a sync, every 11th not to be evaluated")],
    },
    {
        "name": "pikkan", "kind": "tamsel", "link": "serial", "most": None, "types": ["PIKKAN"],
        "args": "--model baby", "numbers": SingleNumbers("QX_MSG_1125", 1 << 16), "rate": 31.25,
        "flood": "",
        "faults": [("--bad-checksum-every 5", "every 5th datagram with a bad checksum")],
    },
    {
        "name": "dovrel", "kind": "tamsel", "link": "serial", "most": None, "types": ["DOVREL"],
        "args": "--model adult", "numbers": SingleNumbers("QX_MSG_1125", 1 << 16), "rate": 31.25,
        "flood": "",
        "faults": [("--no-etx-every 6", "every 6th datagram without its ETX")],
    },
    {
        # Found by the network search: it announces itself from its own
        # loopback address and listens there.
        "name": "nordak_net", "kind": "nordak", "link": "network", "most": None, "types": ["Nordak_Adult_TCP"],
        "args": "--announce 300", "numbers": SingleNumbers("QX_VENT", 30000), "rate": 50,
        "flood": "--sample-ms 2",
        "faults": [("--bad-crc-every 9 --truncate-every 13 --oversize",
                    "every 9th frame a bad CRC, every 13th value cut short, oversize runs")],
    },
]
# Flooding: each at the fastest rate its line carries as the device paces
# it (a pty or loopback would take more than any line, and an unpaced
# simulator only queues what the PC has not read yet); "" keeps its rate.
for _f, _flood in zip(FAMILIES[:6], ("--sample-ms 5", "", "--sample-ms 2", "", "", "--sample-ms 5")):
    _f.setdefault("flood", _flood)

# Where the network manikins announce themselves and listen: an address of
# their own each (the host lock keeps UDP port 55555 to one run at a time).
NETWORK_HOST = "127.0.0.%d"
FIRST_NETWORK_HOST = 40
NETWORK_PORT = 2001
NETWORK_LOCK = "nordak-network"


def family(name):
    return next(f for f in FAMILIES if f["name"] == name)


# --- the plan: which manikin on which cable --------------------------------------------

def make_plan(count, names, faults, log_dir, flood=False):
    """The manikins, families in turn (a family at its most is left out)."""
    plan, cables, tcp = [], 0, 0
    def full(name):
        most = family(name)["most"]
        return most is not None and sum(1 for p in plan if p["family"] == name) >= most

    turn = 0
    while len(plan) < count and not all(full(n) for n in names):
        name = names[turn % len(names)]
        turn += 1
        if full(name):
            continue
        fam = family(name)
        same = sum(1 for p in plan if p["family"] == fam["name"])
        entry = {"family": fam["name"], "fault": "", "link": fam["link"], "pc": None, "same": same}
        if fam["link"] == "serial":
            if FIRST_PORT + 2 * cables + 1 > LAST_PORT:
                sys.exit("classroom: at most %d serial manikins" % ((LAST_PORT - FIRST_PORT + 1) // 2))
            entry["pc"], sim = FIRST_PORT + 2 * cables, FIRST_PORT + 2 * cables + 1
            cables += 1
            entry["log"] = os.path.join(log_dir, "sent-COM%d.log" % sim)
            where = "%s:COM%d" % (fam["kind"], sim)
            entry["cable"] = "COM%d:COM%d" % (entry["pc"], sim)
        elif fam["link"] in ("tcp", "network"):
            tcp += 1
            entry["tcp_index"] = tcp
            entry["log"] = os.path.join(log_dir, "sent-%s-%d.log" % (fam["name"], tcp))
            if fam["link"] == "network":
                host = NETWORK_HOST % (FIRST_NETWORK_HOST + same)
                where = "%s:%s:%d" % (fam["kind"], host, NETWORK_PORT)
                entry["args"] = "--id CLASSROOM-%d" % (same + 1)
            else:
                where = "%s:0" % fam["kind"]
        else:
            entry["log"] = os.path.join(log_dir, "sent-%s-%d.log" % (fam["name"], same + 1))
            where = fam["kind"]
        entry["where"] = where
        plan.append(entry)
    # A family's first manikin streams without a fault beside the others,
    # which get its faults in turn; a family of one has the first on it.
    for p in plan:
        fam = family(p["family"])
        count = sum(1 for q in plan if q["family"] == p["family"])
        k = p.pop("same") - (0 if count == 1 else 1)
        if faults and 0 <= k < len(fam["faults"]):
            p["fault"] = fam["faults"][k][0]
        rate = fam["flood"] if flood else ""
        args = " ".join(a for a in (fam["args"], p.pop("args", ""), rate, p["fault"],
                                    "--number-log " + p["log"]) if a)
        p["sim_arg"] = "%s %s" % (p.pop("where"), args)
    return plan


# --- inside the runner: the client's runs -------------------------------------------------

def wine_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def set_serialcomm(ports):
    names = " ".join("COM%d" % p for p in ports)
    subprocess.run(["bash", "-c", 'source "%s"; set_serialcomm %s' % (SERIALCOMM, names)], check=True)


def serialcomm_now():
    out = subprocess.run(["bash", "-c", 'source "%s"; serialcomm_ports' % SERIALCOMM],
                         capture_output=True, text=True).stdout
    return out.split()


def write_bridge_ini(plan, folder):
    """The bridge library's settings beside the client (its current folder):
    which simulator to reach."""
    for p in plan:
        if p["family"] == "corvit":
            n = p["tcp_index"]
            with open(os.path.join(folder, "psb_Corvit.ini"), "w", newline="") as f:
                f.write("[Simulator]\r\nHost=%s\r\nPort=%s\r\n" % (
                    os.environ["ORL_TCP_HOST_%d" % n], os.environ["ORL_TCP_PORT_%d" % n]))


def run_client(opts, plan, out_dir, detect_only, seconds):
    os.makedirs(out_dir, exist_ok=True)
    set_serialcomm([p["pc"] for p in plan if p["pc"]])
    write_bridge_ini(plan, out_dir)
    allow = sorted({t for p in plan for t in family(p["family"])["types"]})
    keep = sorted({m for p in plan for m in family(p["family"])["numbers"].msgids})
    cmd = ["wine", opts.client, "--out", wine_path(out_dir), "--seconds", str(seconds)]
    for t in allow:
        cmd += ["--allow", t]
    for m in keep:
        cmd += ["--keep", str(m)]
    if detect_only:
        cmd.append("--detect-only")
    if opts.show_debug:
        cmd.append("--show-debug")
    if opts.ping_ms:
        cmd += ["--ping-ms", str(opts.ping_ms)]
    if any(p["link"] == "network" for p in plan):
        cmd.append("--network")
    if opts.idle:
        cmd.append("--sampling-off")
    started = time.monotonic()
    rc = subprocess.run(cmd, stdin=subprocess.DEVNULL, cwd=out_dir).returncode
    return rc, time.monotonic() - started


def inside(opts):
    plan = json.load(open(opts.plan))
    previous = serialcomm_now()
    subprocess.run(["wine", "regsvr32", "/s", opts.dll], check=True)
    failures = []
    try:
        detections = {}
        for k in opts.detect_ports:
            if k >= len(plan):
                continue
            d = os.path.join(opts.out, "detect-%d" % k)
            rc, _ = run_client(opts, plan[:k], d, True, 0)
            detections[k] = read_summary(d)
            if rc != 0 or detections[k].get("found") != k:
                failures.append("detection over %d port(s) found %s" % (k, detections[k].get("found")))
        run_dir = os.path.join(opts.out, "run")
        rc, wall = run_client(opts, plan, run_dir, False, opts.seconds)
        if rc != 0:
            failures.append("the client ended with %d" % rc)
        detections[len(plan)] = read_summary(run_dir)
        failures += analyse(opts, plan, run_dir, detections, wall)
    finally:
        subprocess.run(["wine", "regsvr32", "/u", "/s", opts.dll])
        set_serialcomm([int(p[3:]) for p in previous if p.startswith("COM")])
    for f in failures:
        print("FAILED: %s" % f)
    print("classroom: %s" % ("passed" if not failures else "%d failure(s)" % len(failures)))
    return 1 if failures else 0


# --- analysis ------------------------------------------------------------------------------

def read_summary(d):
    out = {}
    try:
        for line in open(os.path.join(d, "summary.txt")):
            key, _, value = line.partition(" ")
            out[key] = float(value) if "." in value else int(value)
    except OSError:
        pass
    return out


def read_figures(d):
    looks, threads = [], []
    for line in open(os.path.join(d, "figures.txt")):
        words = line.split()
        if words[0] == "figures":
            look = {"t_ms": float(words[1]), "phase": words[2]}
            look.update({k: float(v) for k, v in (w.split("=") for w in words[3:])})
            looks.append(look)
        elif words[0] == "thread":
            threads.append((int(words[1]), float(words[2].split("=")[1])))
    return looks, threads


def read_sent(path):
    sent = {}
    try:
        for line in open(path):
            n, ns, how = line.split()
            sent[int(n)] = (int(ns), how)
    except OSError:
        pass
    return sent


# A small modulus wraps within the time records wait for the first drain:
# the first number is chosen among this many turns.
FIRST_NUMBER_TURNS = 20


def unwrap(residues, modulus, sent=None):
    """Residues in arrival order -> full numbers, each taken as the one
    nearest the previous. The first is the number with its residue, within
    a few turns below the latest sent before it was drained, that makes the
    most of the sequence numbers sent before they were drained (itself
    without a send log)."""
    residues = list(residues)
    if not residues:
        return []
    steps, last = [0], residues[0][0]
    for r, _ in residues[1:]:
        d = (r - last) % modulus
        if d > modulus // 2:
            d -= modulus
        steps.append(steps[-1] + d)
        last = r
    r0, ns0 = residues[0]
    before = [n for n, (sent_ns, _) in (sent or {}).items() if sent_ns <= ns0]
    top = max(before) if before else r0
    latest = top - (top - r0) % modulus
    best, best_score = latest, -1
    for turn in range(FIRST_NUMBER_TURNS if sent else 1):
        start = latest - turn * modulus
        if start < 0:
            break
        score = sum(1 for step, (_, ns) in zip(steps, residues)
                    if start + step in sent and sent[start + step][0] <= ns) if sent else 0
        if score > best_score:
            best, best_score = start, score
    return [(best + step, ns) for step, (_, ns) in zip(steps, residues)]


def percentile(sorted_values, p):
    if not sorted_values:
        return float("nan")
    return sorted_values[min(len(sorted_values) - 1, int(len(sorted_values) * p))]


def where(p):
    return "%s on COM%d" % (p["family"], p["pc"]) if p["pc"] else "%s (%s)" % (p["family"], p["link"])


def match(plan, opened):
    """Manikin number -> plan entry: serial ones by port, others by type."""
    out = {}
    for number, (mtype, port, _, _) in sorted(opened.items()):
        for p in plan:
            if p in out.values():
                continue
            if (p["pc"] == port) if p["pc"] else (not port and mtype in family(p["family"])["types"]):
                out[number] = p
                break
    return out


def analyse(opts, plan, run_dir, detections, wall):
    failures = []
    summary = read_summary(run_dir)
    opened = {}
    try:
        for line in open(os.path.join(run_dir, "manikins.txt")):
            number, mtype, port, open_ms, on_ns = line.split()
            opened[int(number)] = (mtype, int(port), float(open_ms), int(on_ns))
    except OSError:
        pass
    matched = match(plan, opened)
    for p in plan:
        if p not in matched.values():
            failures.append("%s was not found" % where(p))

    records = {}
    with open(os.path.join(run_dir, "records.bin"), "rb") as f:
        data = f.read()
    for manikin, msgid, value, _stamp, ns in KEPT.iter_unpack(data[:len(data) - len(data) % KEPT.size]):
        records.setdefault(manikin, []).append((msgid, value, ns))

    looks, threads = read_figures(run_dir)
    start = next(l for l in looks if l["phase"] == "start") if looks else None
    end = next(l for l in looks if l["phase"] == "end") if looks else None
    streamed_s = summary.get("streamed_ms", 0) / 1000.0

    print("\n== Classroom: %d manikins, %.0f s streamed, drained every 50 ms by one thread" % (len(plan), streamed_s))
    print("sent/s: numbered samples the simulator sent; got/s: those the client got; lost, dup(licated),\n"
          "ord (out of order), forg(ed: a spoiled or unsent one delivered), drop (the PC did not read): must be 0;\n"
          "spoilt: spoiled on purpose; held: kept back by a silence or a drop; delay: frame -> client's drain")
    print("%-4s %-11s %-7s %-40s %7s %7s %5s %4s %4s %4s %4s %6s %5s %7s %7s %7s" % (
        "#", "family", "port", "fault", "sent/s", "got/s", "lost", "dup", "ord", "forg", "drop", "spoilt",
        "held", "med ms", "p99 ms", "max ms"))
    per_family = {}
    total_lost = 0
    for number in sorted(opened):
        mtype, port, _, on_ns = opened[number]
        p = matched.get(number)
        if p is None:
            failures.append("manikin %d (%s, port %d) is not one of ours" % (number, mtype, port))
            continue
        fam = family(p["family"])
        if mtype not in fam["types"]:
            failures.append("%s answered as %s" % (where(p), mtype))
        sent = read_sent(p["log"])
        got = list(unwrap(fam["numbers"].decode(records.get(number, [])), fam["numbers"].modulus, sent))
        off_ns = summary.get("off_ns", 0)
        drain_ns = summary.get("drain_ns", 0)
        until_ns = off_ns - COUNT_UNTIL_BEFORE_OFF_MS * NS_PER_MS
        # From sampling on: a simulator that streams before it (the bridge's)
        # sends samples the driver rightly drops.
        window = {n: e for n, e in sent.items() if on_ns <= e[0] < until_ns}
        numbers = fam["numbers"]
        counted = {n for n, (ns, how) in window.items() if how == "ok" and
                   not (getattr(numbers, "idle_zeros", False) and n % numbers.modulus == 0)}
        if getattr(numbers, "counts_from_first_seen", False):
            first_seen = min((n for n, _ in got if n in window), default=None)
            counted = {n for n in counted if first_seen is not None and n >= first_seen}
        seen, dups, reordered, forged, delays = set(), 0, 0, 0, []
        highest = -1
        for n, ns in got:
            if n in seen:
                dups += 1
                continue
            seen.add(n)
            if n < highest:
                reordered += 1
            highest = max(highest, n)
            entry = sent.get(n)
            if entry is None or entry[1] != "ok":
                forged += 1
                continue
            # Frames sent before the first drain waited for the other
            # manikins to be opened: not a delay of the stream.
            if drain_ns <= entry[0] < until_ns:
                delays.append((ns - entry[0]) / NS_PER_MS)
        lost = len(counted - seen)
        dropped = sum(1 for ns, how in window.values() if how == "dropped")
        spoiled = sum(1 for ns, how in window.values() if how == "bad")
        held = sum(1 for ns, how in window.values() if how == "quiet")
        times = [ns for ns, _ in window.values()]
        span_s = (max(times) - min(times)) / 1e9 if len(times) > 1 else 0
        rate_sent = len(window) / span_s if span_s else 0
        rate_got = len(seen & set(window)) / span_s if span_s else 0
        delays.sort()
        fam_figs = per_family.setdefault(fam["name"], {"delays": [], "sent": 0, "got": 0, "manikins": 0})
        fam_figs["delays"] += delays
        fam_figs["manikins"] += 1
        fam_figs["sent"] += rate_sent
        fam_figs["got"] += rate_got
        print("%-4d %-11s %-7s %-40s %7.1f %7.1f %5d %4d %4d %4d %4d %6d %5d %7.1f %7.1f %7.1f" % (
            number, fam["name"], "COM%d" % port if port else p["link"], (p["fault"] or "-")[:40], rate_sent,
            rate_got, lost, dups, reordered, forged, dropped, spoiled, held, percentile(delays, 0.5),
            percentile(delays, 0.99),
            delays[-1] if delays else float("nan")))
        total_lost += lost
        what = where(p)
        if opts.idle:
            continue
        if not counted:
            failures.append("%s: no numbered frame was sent" % what)
        for count, word in ((lost, "lost"), (dups, "duplicated"), (reordered, "reordered"),
                            (forged, "forged or spoiled but delivered"), (dropped, "not read by the PC")):
            if count:
                failures.append("%s: %d numbered frame(s) %s" % (what, count, word))
        # Streaming to the end: the last counted frame arrived.
        if counted and max(counted) not in seen:
            failures.append("%s: its stream did not reach the end of the run" % what)

    print("\nper family: frame-to-record delay (frame handed to the link -> returned by the client's drain; "
          "includes up to 50 ms of waiting for the drain)")
    for name, f in per_family.items():
        d = sorted(f["delays"])
        print("  %-11s %2d manikin(s): %7.1f frames/s sent, %7.1f delivered; delay median %.1f ms, "
              "p99 %.1f ms, worst %.1f ms" % (name, f["manikins"], f["sent"], f["got"], percentile(d, 0.5),
                                              percentile(d, 0.99), d[-1] if d else float("nan")))
    closing = {}
    try:
        for line in open(os.path.join(run_dir, "closing.txt")):
            number, off_ms, term_ms = line.split()
            p = matched.get(int(number))
            if p:
                c = closing.setdefault(p["family"], ([], []))
                c[0].append(float(off_ms))
                c[1].append(float(term_ms))
    except OSError:
        pass
    for name, (offs, terms) in closing.items():
        print("  %-11s sampling off %.0f ms (worst %.0f), Terminate %.0f ms (worst %.0f) a manikin" % (
            name, statistics.median(offs), max(offs), statistics.median(terms), max(terms)))
    records_total = summary.get("records", 0)
    print("  all records drained: %d (%.0f records/s)" % (records_total, records_total / streamed_s if streamed_s else 0))

    print("\ndetection (initAll, normal mode, only the families present allowed):")
    for k in sorted(detections):
        s = detections[k]
        print("  %2d port(s): %6.0f ms, %s found" % (k, s.get("detection_ms", float("nan")), s.get("found")))
    opens = [v[2] for v in opened.values()]
    if opens:
        print("  getManikin + sampling on: median %.0f ms, worst %.0f ms a manikin" % (
            statistics.median(opens), max(opens)))
    print("  sampling off for all: %s ms; Terminate for all: %s ms; releasing the factory: %s ms" % (
        summary.get("sampling_off_ms"), summary.get("terminate_ms"), summary.get("release_ms")))

    if start and end:
        cpu_s = (end["cpu_ms"] - start["cpu_ms"]) / 1000.0
        run_s = (end["t_ms"] - start["t_ms"]) / 1000.0
        share = 100.0 * cpu_s / run_s if run_s else 0
        print("\nprocess: CPU %.1f %% of one core while streaming (%.2f %% a manikin)" % (
            share, share / max(1, len(opened))))
        for look in (l for l in looks if l["phase"] in ("loaded", "start", "end", "released")):
            print("  %-8s t=%6.0f s  threads %3d  handles %4d  private %7.0f KB" % (
                look["phase"], look["t_ms"] / 1000, look["threads"], look["handles"], look["private_kb"]))
        busiest = sorted(threads, key=lambda t: -t[1])[:len(threads) if opts.idle else 6]
        client = summary.get("client_thread")
        print("  busiest threads (CPU ms over the whole run): " +
              ", ".join("%d%s: %.0f" % (t[0], " (client)" if t[0] == client else "", t[1]) for t in busiest))
        runs = [l for l in looks if l["phase"] in ("run", "end")]
        settled = [l for l in runs if l["t_ms"] - start["t_ms"] >= SETTLE_FRACTION * run_s * 1000]
        if settled:
            first = settled[0]
            grown = {k: end[k] - first[k] for k in ("threads", "handles", "private_kb")}
            print("  from t=%.0f s to the end: threads %+d, handles %+d, private %+.0f KB" % (
                first["t_ms"] / 1000, grown["threads"], grown["handles"], grown["private_kb"]))
            if grown["threads"] > 0:
                failures.append("threads grew by %d during the run" % grown["threads"])
            if grown["handles"] > MAX_HANDLE_GROWTH:
                failures.append("handles grew by %d during the run" % grown["handles"])
            if grown["private_kb"] > MAX_PRIVATE_GROWTH_KB:
                failures.append("private memory grew by %.0f KB during the run" % grown["private_kb"])
    print("\nrecords lost: %d" % total_lost)
    return failures


# --- outside: plan, cables and simulators ---------------------------------------------------

def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--dll", required=True)
    p.add_argument("--client", required=True)
    p.add_argument("--manikins", type=int, default=16)
    p.add_argument("--seconds", type=int, default=45)
    p.add_argument("--families", default=",".join(f["name"] for f in FAMILIES),
                   help="comma-separated family names (default: all)")
    p.add_argument("--detect-ports", default="1,4",
                   help="also time a detection over the first K ports, for each K (default 1,4)")
    p.add_argument("--no-faults", action="store_true")
    p.add_argument("--show-debug", action="store_true", help="with the trace window on")
    p.add_argument("--ping-ms", type=int, default=2000,
                   help="the client pings every manikin this often, as an application does (0: never)")
    p.add_argument("--hour", action="store_true", help="stream for an hour (the full run)")
    p.add_argument("--flood", action="store_true",
                   help="every simulator at the fastest rate its line carries (a family without a rate "
                   "option at its own)")
    p.add_argument("--idle", action="store_true",
                   help="the manikins opened and drained with sampling off: CPU, threads and nothing lost "
                   "is not checked")
    p.add_argument("--out", default=None, help="folder for logs (default: a fresh one)")
    p.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    p.add_argument("--plan", help=argparse.SUPPRESS)
    opts = p.parse_args(argv)
    if opts.hour:
        opts.seconds = 3600
    opts.detect_ports = [int(k) for k in opts.detect_ports.split(",") if k]
    opts.dll, opts.client = os.path.abspath(opts.dll), os.path.abspath(opts.client)
    return opts


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    opts = parse_args(argv)
    if opts.inside:
        return inside(opts)
    base = os.environ.get("ORL_SERIAL_DIR", tempfile.gettempdir())
    opts.out = opts.out or tempfile.mkdtemp(prefix="classroom-", dir=os.path.dirname(base))
    os.makedirs(opts.out, exist_ok=True)
    names = [n for n in opts.families.split(",") if n]
    plan = make_plan(opts.manikins, names, not opts.no_faults, opts.out, opts.flood)
    for p in plan:
        try:
            os.remove(p["log"])
        except OSError:
            pass
    plan_file = os.path.join(opts.out, "plan.json")
    json.dump(plan, open(plan_file, "w"), indent=1)
    print("classroom: logs in %s" % opts.out)
    cmd = [RUNNER]
    for p in plan:
        if p["link"] == "serial":
            cmd += ["--cable", p["cable"], "--sim", p["sim_arg"]]
        else:
            cmd += ["--%s-sim" % ("tcp" if p["link"] == "network" else p["link"]), p["sim_arg"]]
    if any(p["link"] == "network" for p in plan):
        cmd += ["--host-lock", NETWORK_LOCK]
    cmd += ["--", sys.executable, os.path.abspath(__file__), "--inside", "--plan", plan_file] + argv + [
        "--out", opts.out]
    return subprocess.run(cmd, stdin=subprocess.DEVNULL).returncode


if __name__ == "__main__":
    sys.exit(main())
