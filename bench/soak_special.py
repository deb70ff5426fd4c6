#!/usr/bin/python3
"""soak_special: flashkit-cli special against ten simulated FTP scales for a number of rounds, with
a scale that refuses every Nth connection and one that drops its connections mid-file every Mth
session; samples the process's open descriptors and resident memory whenever every live slot sits
in its pause between rounds, and checks every file the scales stored. Prints `name: value` lines;
bench/soak-special runs it as a benchmark, tests/e2e/soak_special.sh as a short test."""

import argparse
import hashlib
import json
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

HOSTS = ["127.0.0.%d" % n for n in range(241, 251)]
REFUSING = "127.0.0.243"
DROPPING = "127.0.0.247"
# A round of ten scales on loopback takes the 8-second pause and a second or two of transfers:
# a minute without a line means the batch is stuck.
QUIET_LIMIT = 60.0
# Once every live slot has logged out, the closes settle before the counts are read.
SETTLE = 0.5
# The ways a slot's attempt can fail and be tried again 8 seconds later; any other failure leaves
# the slot failed until the batch stops.
RETRIED = ("no answer to the connection", "the connection failed")


def record(body, kind):
    data = bytes([len(body) + 1]) + body
    return "S%s%s%02X\r\n" % (kind, data.hex().upper(), 255 - (sum(data) & 0xFF))


def make_files(work, bitmap_size):
    """The three files and, by remote name, the SHA-256 values a scale may store under it."""
    seed = hashlib.sha256(b"soak").digest()
    data = (seed * 2)[:64]
    main = os.path.join(work, "Main.HEX")
    with open(main, "w", newline="") as out:
        out.write(record(b"tx300_1_m\0", "0") + record(bytes([1, 0, 0]) + data[:32], "2") +
                  record(bytes([1, 0, 32]) + data[32:], "2") + "S9030000FC\r\n")
    setting = bytes((i * 7 + 3) & 0xFF for i in range(0x10000))
    bitmap = bytes((i * 13 + i // 251) & 0xFF for i in range(bitmap_size))
    header = b"STARTADDRESSENDADDRESSFILELENGTH" + struct.pack(
        "<III", 0x0B0000, 0x0B0000 + len(bitmap) - 1, len(bitmap))
    with open(os.path.join(work, "set.txb"), "wb") as out:
        out.write(setting)
    with open(os.path.join(work, "logo.bin"), "wb") as out:
        out.write(header.ljust(128, b"\0") + bitmap)
    digest = lambda b: hashlib.sha256(b).hexdigest()  # noqa: E731
    # The decoded main image is the flat layout of one size or the other, 0xFF where no record is.
    return {
        "<tx300>main/program?.hex": {digest(data + b"\xff" * (size - len(data)))
                                     for size in (0x80000, 0xA0000)},
        "tx300const_090000.txb": {digest(setting)},
        "tx300font_0B0000.bin": {digest(bitmap)},
    }, ["--main", main, "--const", os.path.join(work, "set.txb"),
        "--bitmap", os.path.join(work, "logo.bin")]


def start_simulator(sim, work, refuse_every, drop_every):
    log = os.path.join(work, "events.jsonl")
    faults = ["--fault", "%s:refuse-every=%d" % (REFUSING, refuse_every),
              "--fault", "%s:drop-every=%d" % (DROPPING, drop_every)]
    process = subprocess.Popen(
        ["/usr/bin/python3", sim, "--root", os.path.join(work, "root"), "--host",
         "127.0.0.241-250", "--port", "0", "--log", log, *faults],
        stdout=subprocess.PIPE, stderr=open(os.path.join(work, "sim.err"), "wb"))
    ready = []
    deadline = time.monotonic() + 10
    while len(ready) < len(HOSTS):
        line = process.stdout.readline().decode()
        if not line or time.monotonic() > deadline:
            process.kill()
            sys.exit("soak: the simulated FTP scales did not start")
        ready.append(line.split())
    return process, int(ready[0][2]), log


def sample(pid, trace):
    fds = os.listdir("/proc/%d/fd" % pid)
    with open("/proc/%d/status" % pid) as status:
        rss = next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))
    if trace:
        targets = []
        for fd in fds:
            try:
                targets.append(os.readlink("/proc/%d/fd/%s" % (pid, fd)))
            except OSError:
                pass
        print("soak: %d fds, %d KiB: %s" % (len(fds), rss, " ".join(sorted(targets))),
              file=sys.stderr)
    return len(fds), rss


class Slots:
    """What the slot lines have told: round ends per slot, failures, who is idle or failed."""

    def __init__(self):
        self.ends = {host: 0 for host in HOSTS}
        self.failed = {host: [] for host in HOSTS}
        self.ok = {host: 0 for host in HOSTS}
        self.dead = set()
        self.idle = set(HOSTS)

    def take(self, line):
        parts = line.split(" ", 6)
        if len(parts) < 6 or parts[1] not in self.ends:
            return
        host, event = parts[1], parts[2]
        if event in ("round-ok", "round-failed"):
            self.ends[host] += 1
            self.idle.add(host)
            if event == "round-ok":
                self.ok[host] += 1
            else:
                why = parts[6] if len(parts) > 6 else ""
                self.failed[host].append(why)
                if not why.startswith(RETRIED):
                    self.dead.add(host)
        else:
            self.idle.discard(host)

    def live(self):
        return [host for host in HOSTS if host not in self.dead]

    def completed(self):
        live = self.live()
        return min(self.ends[host] for host in live) if live else 0

    def all_idle(self):
        return all(host in self.idle for host in self.live())


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--rounds", type=int, default=60)
    parser.add_argument("--from-round", type=int, default=10,
                        help="the round whose counts the growth is measured from")
    parser.add_argument("--refuse-every", type=int, default=10)
    parser.add_argument("--drop-every", type=int, default=25)
    parser.add_argument("--bitmap-bytes", type=int, default=400000)
    parser.add_argument("--trace", action="store_true",
                        help="each sample on standard error, with what the descriptors are")
    args = parser.parse_args()
    if not 1 <= args.from_round < args.rounds:
        parser.error("--from-round must lie between 1 and --rounds")

    work = tempfile.mkdtemp(prefix="soak-special-")
    expected, file_options = make_files(work, args.bitmap_bytes)
    sim, port, log = start_simulator(args.sim, work, args.refuse_every, args.drop_every)
    # A job store of its own: the station's would take the run's records, and its size (SQLite's
    # page cache filling as an older, larger store is read) would count as the process's growth.
    env = dict(os.environ, FLASHKIT_SCALE_ADDRESS="127.0.0.1:%d" % port,
               FLASHKIT_BATCH_HOSTS=",".join(HOSTS), XDG_STATE_HOME=os.path.join(work, "state"))
    err_path = os.path.join(work, "cli.err")
    cli = subprocess.Popen([args.cli, "special", *file_options], stdout=subprocess.PIPE,
                           stderr=open(err_path, "wb"), env=env)
    slots = Slots()
    samples = {}  # round -> (fds, rss KiB, output bytes so far)
    out_bytes = 0
    buffer = b""
    stuck = None
    started = time.monotonic()
    try:
        last_line = time.monotonic()
        while True:
            settle = slots.all_idle() and slots.completed() not in samples
            wait = SETTLE if settle else max(0.0, QUIET_LIMIT - (time.monotonic() - last_line))
            if not select.select([cli.stdout], [], [], wait)[0]:
                if settle:
                    fds, rss = sample(cli.pid, args.trace)
                    done = slots.completed()
                    samples[done] = (fds, rss, out_bytes)
                    if done >= args.rounds:
                        break
                    continue
                stuck = "no slot line for %d s" % QUIET_LIMIT
                break
            chunk = os.read(cli.stdout.fileno(), 65536)
            if not chunk:
                stuck = "flashkit-cli ended with status %s" % cli.wait()
                break
            out_bytes += len(chunk)
            last_line = time.monotonic()
            buffer += chunk
            *lines, buffer = buffer.split(b"\n")
            for line in lines:
                slots.take(line.decode(errors="replace"))
            if not slots.live():
                stuck = "every slot failed"
                break
    finally:
        if cli.poll() is None:
            cli.send_signal(signal.SIGTERM)
        try:
            status = cli.wait(30)
        except subprocess.TimeoutExpired:
            cli.kill()
            status = cli.wait()
        sim.send_signal(signal.SIGTERM)
        sim.wait(30)
    seconds = time.monotonic() - started

    problems = []
    if stuck:
        problems.append(stuck)
    elif status != 128 + signal.SIGTERM:
        problems.append("flashkit-cli ended with status %d after SIGTERM" % status)
    events = [json.loads(line) for line in open(log) if line.strip()]
    faults = {host: 0 for host in HOSTS}
    stored = {host: 0 for host in HOSTS}
    for event in events:
        host = event["host"]
        if event["event"] == "fault":
            faults[host] += 1
        elif event["event"] == "stored":
            stored[host] += 1
            if event["sha256"] not in expected.get(event["name"], ()):
                problems.append("%s stored %s not as it was sent" % (host, event["name"]))
    unexpected = expected_failures = 0
    for host in HOSTS:
        # A periodic fault fails the round it hits; nothing else may fail.
        failed = len(slots.failed[host])
        expected_failures += min(failed, faults[host])
        if failed > faults[host]:
            unexpected += failed - faults[host]
            print("soak: %s failed %d round(s) beyond its faults: %s"
                  % (host, failed - faults[host], "; ".join(slots.failed[host])), file=sys.stderr)
        if stored[host] < len(expected) * slots.ok[host]:
            problems.append("%s: %d rounds told ok, %d files stored"
                            % (host, slots.ok[host], stored[host]))
    unexpected += len(problems)
    for problem in problems:
        print("soak: " + problem, file=sys.stderr)
    if unexpected:
        with open(err_path, "rb") as err:
            sys.stderr.write(err.read().decode(errors="replace")[-2000:])
        print("soak: the run's files are kept in %s" % work, file=sys.stderr)
    else:
        shutil.rmtree(work, ignore_errors=True)

    rounds = max(samples) if samples else 0
    # The first moment every live slot paused after round FROM (a slot ahead of the others can
    # skip that very round's pause).
    base = min((k for k in samples if k >= args.from_round), default=None)
    first = samples.get(base)
    last = samples.get(rounds)
    print("soak-rounds: %d" % rounds)
    print("soak-seconds: %.0f" % seconds)
    print("soak-live-slots: %d" % len(slots.live()))
    print("soak-failed-expected: %d" % expected_failures)
    if first and last and rounds > base:
        print("soak-fds-at-round-%d: %d" % (base, first[0]))
        print("soak-rss-kib-at-round-%d: %d" % (base, first[1]))
        print("soak-rss-kib-at-round-%d: %d" % (rounds, last[1]))
        print("soak-fd-growth: %d" % (last[0] - first[0]))
        print("soak-rss-growth-kib: %d" % (last[1] - first[1]))
        print("soak-log-bytes-per-round: %d" % ((last[2] - first[2]) // (rounds - base)))
    print("soak-failed-unexpected: %d" % unexpected)
    return 0 if not unexpected and rounds >= args.rounds else 1


if __name__ == "__main__":
    sys.exit(main())
