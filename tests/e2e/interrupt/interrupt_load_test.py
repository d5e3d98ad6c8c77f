#!/usr/bin/env python3
"""SIGINT at random moments to real vel processes that allocate all the time
(_churn_forever on a small heap, so that collections run every few turns).
Every run must end with the interrupt report, a function stack of the
install script (and of step, when the signal came while it ran) and status
1, never a hang or another ending; standard output must hold exactly the
lines printed before the interrupt, whole and in order, and never
"corrupt". Some runs get a burst of signals instead of one. In half of the
runs standard output is read while vel runs, so the signal lands in the
middle of the work; in the other half nobody reads it, so vel is mostly
blocked writing to a full pipe when the signal comes.

Arguments: vel, the folder of the built packages, 1 for a build that
collects at every allocation (0 otherwise), and optionally the number of
runs (default 100)."""
import os
import random
import re
import signal
import subprocess
import sys
import threading
import time

from sigint_ready import wait_for_handler

REPORT = "HaikuSIGINTHandler: quitting on user's request"
# Next PCs the fixture can show: every instruction boundary lies below the
# length of its code (devInstallScript 0x47 bytes, step 0x3D bytes), and
# while step runs the install script waits after its send, at 0x3F.
INSTALL_LENGTH, STEP_LENGTH, AFTER_SEND = 0x47, 0x3D, 0x3F
ENTRY = re.compile(r'^(\d+): (\w+) \(next PC = 0x([0-9A-F]+)\)$')


def check_stdout(out):
    if out == '':
        return None, 0
    if not out.endswith('\n'):
        return 'stdout ends inside a line: %r' % out[-40:], 0
    lines = out[:-1].split('\n')
    if lines[0] != '"churning"':
        return 'first line %r' % lines[0], 0
    for n, line in enumerate(lines[1:]):
        if line != str(n):
            return 'line %d is %r, expected %d' % (n + 2, line[:40], n), n
    return None, len(lines) - 1


def check_stderr(err):
    lines = err.split('\n')
    if lines[-1] != '':
        return 'stderr does not end with a line break: %r' % err[-80:], None
    lines.pop()
    if lines[:3] != [REPORT, '', 'Function stack:'] or len(lines) not in (4, 5):
        return 'stderr %r' % err[:300], None
    entries = [ENTRY.match(line) for line in lines[3:]]
    if not all(entries):
        return 'stderr %r' % err[:300], None
    names = [(int(m.group(1)), m.group(2), int(m.group(3), 16)) for m in entries]
    if names[0][:2] != (0, 'devInstallScript') or names[0][2] >= INSTALL_LENGTH:
        return 'entry %r' % lines[3], None
    if len(names) == 2:
        if names[0][2] != AFTER_SEND or names[1][:2] != (1, 'step') or names[1][2] >= STEP_LENGTH:
            return 'entries %r' % lines[3:], None
    return None, names[-1][1]


def run(vel, pkg, heap, delay, burst, drain):
    proc = subprocess.Popen([vel, '-H', str(heap), pkg], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    chunks = []
    reader = None
    if drain:
        reader = threading.Thread(target=lambda: chunks.append(proc.stdout.read()))
        reader.start()
    try:
        if not wait_for_handler(proc):
            proc.kill()
            proc.wait()
            return 'no SIGINT handler (status %s)' % proc.returncode, None, 0
        time.sleep(delay)
        for i in range(burst):
            if i:
                time.sleep(random.uniform(0, 0.002))
            try:
                proc.send_signal(signal.SIGINT)
            except ProcessLookupError:
                break
        try:
            if drain:
                err = proc.stderr.read()
                proc.wait(timeout=30)
                reader.join(timeout=30)
                out = b''.join(chunks)
            else:
                out, err = proc.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            return 'hung after SIGINT', None, 0
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    out, err = out.decode('latin-1'), err.decode('latin-1')
    if proc.returncode != 1:
        return 'status %d, stderr %r' % (proc.returncode, err[:300]), None, 0
    problem, where = check_stderr(err)
    if problem:
        return problem, None, 0
    problem, printed = check_stdout(out)
    if problem:
        return problem, None, 0
    return None, where, printed


def main():
    vel, pkg_dir, torture = sys.argv[1], sys.argv[2], sys.argv[3] == '1'
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 100
    pkg = os.path.join(pkg_dir, '_churn_forever.pkg')
    rng = random.Random(int(os.environ.get('VEL_INTERRUPT_SEED', '20240601')))
    random.seed(rng.random())
    max_delay = 0.25 if torture else 0.15
    failures, places, most = [], {}, 0
    start = time.monotonic()
    for i in range(runs):
        heap = rng.choice((3072, 4096, 6144))
        delay = rng.uniform(0, max_delay)
        burst = 3 if i % 5 == 4 else 1
        drain = i % 2 == 0
        problem, where, printed = run(vel, pkg, heap, delay, burst, drain)
        if problem:
            failures.append('run %d (-H %d, %.3f s, %d signal(s), %s): %s' %
                            (i, heap, delay, burst, 'read' if drain else 'not read', problem))
        else:
            places[where] = places.get(where, 0) + 1
            most = max(most, printed)
    for f in failures:
        print('FAIL ' + f)
    print('%d runs in %.1f s: %d interrupt reports (%s), %d failures; up to %d turns printed' %
          (runs, time.monotonic() - start, runs - len(failures),
           ', '.join('%d in %s' % (n, w) for w, n in sorted(places.items())), len(failures), most))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
