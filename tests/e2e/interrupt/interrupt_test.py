#!/usr/bin/env python3
"""SIGINT sent to real vel processes: one looping forever, one running a
for loop of one statement forever, one blocked on console input, one
collecting all the time (the signal at random delays, many times). Each
must end with the interrupt report, its function stack and status 1, with
what was printed before still on standard output."""
import os
import random
import signal
import subprocess
import sys
import time

from sigint_ready import wait_for_handler

REPORT = "HaikuSIGINTHandler: quitting on user's request"


def run(vel, pkg, first_line, delay, stdin=subprocess.DEVNULL, extra=()):
    proc = subprocess.Popen([vel, *extra, pkg], stdin=stdin, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    # Standard output is a pipe, so vel buffers it until it exits: the line
    # printed before the signal must be there afterwards. The delay counts
    # from the moment vel catches the signal.
    if not wait_for_handler(proc):
        proc.kill()
        proc.communicate()
        return 'never caught SIGINT'
    time.sleep(delay)
    proc.send_signal(signal.SIGINT)
    try:
        out, err = proc.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        return 'hung after SIGINT'
    err = err.decode()
    # A signal that comes before the program's first line (a loaded machine
    # can take longer than the delay to start a sanitizer build) is answered
    # all the same; the report is checked either way.
    if out.decode() not in (first_line + '\n', ''):
        return 'stdout %r' % out.decode()
    lines = err.split('\n')
    if proc.returncode != 1:
        return 'status %d, stderr %r' % (proc.returncode, err)
    if lines[0] != REPORT or lines[1] != '' or lines[2] != 'Function stack:' or \
            not lines[3].startswith('0: devInstallScript (next PC = 0x'):
        return 'stderr %r' % err
    return None


def main():
    vel, pkg_dir = sys.argv[1], sys.argv[2]
    pkg = lambda name: os.path.join(pkg_dir, name + '.pkg')
    failures = []
    cases = [('loop', pkg('_loop_forever'), '"looping"', 0.3, subprocess.DEVNULL, ()),
             ('statement loop', pkg('_statement_loop_forever'), '"looping"', 0.3, subprocess.DEVNULL, ()),
             ('input', pkg('_wait_input'), '"waiting"', 0.3, subprocess.PIPE, ())]
    rng = random.Random(7)
    for i in range(40):
        cases.append(('allocate %d' % i, pkg('_allocate_forever'), '"allocating"',
                      rng.uniform(0.02, 0.2), subprocess.DEVNULL, ('-H', '4096')))
    for name, p, first, delay, stdin, extra in cases:
        problem = run(vel, p, first, delay, stdin, extra)
        if problem:
            failures.append('%s: %s' % (name, problem))
    for f in failures:
        print('FAIL ' + f)
    print('%d runs, %d failures' % (len(cases), len(failures)))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
