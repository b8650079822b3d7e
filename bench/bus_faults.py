#!/usr/bin/env python3
"""A site's bus under faults, as a field engineer sees it from poll's log.

recovery: N units (1, 8, 16; interval 5 s, time-out 1 s) behind one line
  that is lost for OUTAGE s (default 10): over TCP the simulator is killed
  and started again on its port; over RTU (9600 baud) the pseudo-terminal
  pair between poll and the simulator is unplugged and plugged back under
  the same names. Figure: seconds from the peer's return (the simulator
  listening again) to every unit's first complete round after it, and the
  `line down` and `line up` messages counted.
slow: u4 answers every request at 90 % of its 1 s time-out (900 ms) beside
  u1-u3 that answer at once, all at interval 1 s, for SECONDS (default 40).
  Figure: the fast units' largest gap between two completed rounds, against
  their interval.
dead: 8 units that never answer (time-out 500 ms) beside 8 live ones, all
  at interval 1 s, for SECONDS. Figure: the live units' largest gap between
  two completed rounds, over the whole run and once every dead unit is
  probed only.

Usage: bench/bus_faults.py TUNDREL_HOST [recovery|slow|dead]...
"""
import os
import pty
import re
import select
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HOST = os.path.realpath(sys.argv[1])
WHAT = sys.argv[2:] or ["recovery", "slow", "dead"]
OUTAGE = float(os.environ.get("OUTAGE", "10"))
SECONDS = float(os.environ.get("SECONDS_PER_RUN", "40"))
WORK = tempfile.mkdtemp()
# A completed round's line (group 1 its number), as the tool's tests read it.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "tundrel-host", "hosting",
                       "round_complete.ere")) as f:
    ROUND_COMPLETE = f.read().strip()


def completed(unit=None):
    """A pattern for a completed round of the unit, or of any unit."""
    return (r"^tundrel-host: %s: " % re.escape(unit) if unit else "") + ROUND_COMPLETE


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Stamped:
    """A process whose output lines are kept with the time each arrived."""

    def __init__(self, args):
        self.lines = []
        self.lock = threading.Lock()
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=WORK)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            with self.lock:
                self.lines.append((time.monotonic(), raw.decode(errors="replace")))

    def wait_for(self, pattern, limit=300, since=0.0):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            with self.lock:
                for at, line in self.lines:
                    if at >= since and re.search(pattern, line):
                        return at
            time.sleep(0.02)
        raise RuntimeError("no %r within %s s" % (pattern, limit))

    def stop(self, sig=signal.SIGINT):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def count(self, pattern):
        with self.lock:
            return sum(1 for _, line in self.lines if re.search(pattern, line))

    def completions(self):
        """(time, unit) of every completed round."""
        with self.lock:
            return [(at, m.group(1)) for at, line in self.lines
                    for m in [re.search(r"^tundrel-host: (\S+): " + ROUND_COMPLETE, line)] if m]


class Cable:
    """Two pseudo-terminals joined as a null-modem cable, reached through
    fixed names, that can be unplugged and plugged back."""

    def __init__(self):
        self.unit_end = os.path.join(WORK, "unit-tty")
        self.poll_end = os.path.join(WORK, "poll-tty")
        self.plug()

    def plug(self):
        self.masters = []
        names = []
        for _ in range(2):
            master, slave = pty.openpty()
            names.append(os.ttyname(slave))
            self.masters.append((master, slave))
        for link, name in ((self.unit_end, names[0]), (self.poll_end, names[1])):
            if os.path.lexists(link):
                os.unlink(link)
            os.symlink(name, link)
        self.running = True
        self.thread = threading.Thread(target=self._carry, daemon=True)
        self.thread.start()

    def _carry(self):
        a, b = self.masters[0][0], self.masters[1][0]
        while self.running:
            ready, _, _ = select.select([a, b], [], [], 0.05)
            for fd in ready:
                try:
                    data = os.read(fd, 4096)
                except OSError:
                    continue
                os.write(b if fd == a else a, data)

    def unplug(self):
        self.running = False
        self.thread.join()
        for link in (self.unit_end, self.poll_end):
            os.unlink(link)
        for master, slave in self.masters:
            os.close(master)
            os.close(slave)


def site(line, units, interval, timeout_ms, more=""):
    path = os.path.join(WORK, "site.yaml")
    with open(path, "w") as f:
        f.write("%sinterval: %s\nlines:\n  - %s\n    timeout-ms: %d\n    units:\n" % (more, interval, line, timeout_ms))
        for i in units:
            f.write("      - {name: u%d, slave: %d, data-id: %d}\n" % (i, i, i))
    return path


def simulate(where, slaves, *more):
    sim = Stamped([HOST, "simulate"] + where + ["--slaves", slaves] + list(more))
    return sim, sim.wait_for("Ctrl-C stops it", 30)


def recovery(transport, n):
    units = range(1, n + 1)
    if transport == "tcp":
        where = ["--tcp", "127.0.0.1:%d" % free_port()]
        line = "tcp: " + where[1]
    else:
        cable = Cable()
        where = ["--rtu", cable.unit_end]
        line = "rtu: " + cable.poll_end
    sim, _ = simulate(where, "1-%d" % n)
    poll = Stamped([HOST, "poll", "--config", site(line, units, 5 if transport == "tcp" else 10, 1000),
                    "--plugin-log", "off"])
    for i in units:
        poll.wait_for(completed("u%d" % i if n > 1 else None), 120)
    sim.stop(signal.SIGKILL)
    if transport != "tcp":
        cable.unplug()
    poll.wait_for("line down", 60)
    time.sleep(OUTAGE)
    if transport != "tcp":
        cable.plug()
    sim, back = simulate(where, "1-%d" % n)
    last = max(poll.wait_for(completed("u%d" % i if n > 1 else None), 600, back)
               for i in units)
    figures = (last - back, poll.count("line down"), poll.count("line up"), poll.count("over-subscribed"))
    poll.stop()
    sim.stop()
    if transport != "tcp":
        cable.unplug()
    return figures


def largest_gaps(completions, units, start, end):
    gaps = []
    for unit in units:
        times = [start] + [at for at, u in completions if u == unit and start <= at <= end]
        gaps.append(max(b - a for a, b in zip(times, times[1:])) if len(times) > 1 else end - start)
    return max(gaps)


def steady(slaves, fault, timeout_ms, settled=None):
    """Units 1 to the last of slaves at interval 1 s, polled for SECONDS once
    the first round (or settled(poll)) is in: the poll and the times."""
    where = ["--tcp", "127.0.0.1:%d" % free_port()]
    sim, _ = simulate(where, slaves, "--slave-fault", fault)
    last = int(slaves.split("-")[1])
    poll = Stamped([HOST, "poll", "--config", site("tcp: " + where[1], range(1, last + 1), 1, timeout_ms),
                    "--plugin-log", "off"])
    start = poll.wait_for(completed("u1"), 60)
    settled_at = settled(poll) if settled else start
    time.sleep(SECONDS)
    end = time.monotonic()
    poll.stop()
    sim.stop()
    return poll, start, settled_at, end


def slow():
    poll, start, _, end = steady("1-4", "4:delay:900:every:1", 1000)
    rounds4 = sum(1 for _, u in poll.completions() if u == "u4")
    return largest_gaps(poll.completions(), ["u1", "u2", "u3"], start, end), rounds4, poll.count("slower than")


def dead():
    poll, start, probed, end = steady("1-16", "9-16:drop:every:1", 500,
                                      lambda poll: max(poll.wait_for("u%d: unreachable" % i, 120)
                                                       for i in range(9, 17)))
    live = ["u%d" % i for i in range(1, 9)]
    return largest_gaps(poll.completions(), live, start, end), largest_gaps(poll.completions(), live, probed, end)


try:
    if "recovery" in WHAT:
        print("| line lost for %g s | units | peer back to every unit's first complete round, s | line down / up said | over-subscribed said |" % OUTAGE)
        print("|---|---:|---:|---|---:|")
        for transport in ("tcp", "rtu"):
            for n in (1, 8, 16):
                took, down, up, over = recovery(transport, n)
                print("| %s | %d | %.2f | %d / %d | %d |" % (transport.upper(), n, took, down, up, over), flush=True)
    if "slow" in WHAT:
        gap, rounds4, said = slow()
        print("slow unit at 900 ms of a 1000 ms time-out beside three fast ones, interval 1 s, %g s: "
              "the fast units' largest gap %.2f s (interval 1 s); %d rounds of the slow one; said slow %d time(s)"
              % (SECONDS, gap, rounds4, said))
    if "dead" in WHAT:
        whole, probing = dead()
        print("8 dead units (time-out 500 ms) beside 8 live ones, interval 1 s: the live units' largest gap "
              "%.2f s over the whole run, %.2f s once every dead unit is probed only (%g s)" % (whole, probing, SECONDS))
    print("machine: %s, %d cores" % (next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo")
                                          if l.startswith("model name")), "?"), os.cpu_count()))
finally:
    subprocess.run(["rm", "-rf", WORK])
