#!/usr/bin/env python3
"""SIGINT to a real vel running a package compiled with -g, once in a loop
(_spin.ns) and once waiting for input (_wait.ns): the whole standard error
must be the interrupt report with its source positions, as written in the
expectation comments of the fixture, and the exit status 1.

Standard output is a pseudo-terminal, so vel writes the line it prints
first at once, and the signal is sent only after that line has arrived: the
run is in its loop or its wait by then. Standard input is a pipe that stays
open and empty.

usage: sigint_test.py VEL PKG_DIR SOURCE_DIR
"""
import os
import pty
import re
import select
import signal
import subprocess
import sys
import time


def expected_stderr(source):
    lines = []
    with open(source, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"// expect (?:fatal|stderr):(?: ?)(.*)$", line.rstrip("\n"))
            if m:
                lines.append(m.group(1))
    return "".join(l + "\n" for l in lines)


def run(vel, pkg_dir, src_dir, name, first_line):
    """None, or what went wrong."""
    want = expected_stderr(os.path.join(src_dir, name + ".ns"))
    master, slave = pty.openpty()
    proc = subprocess.Popen([vel, os.path.join(pkg_dir, name + ".pkg")], stdin=subprocess.PIPE,
                            stdout=slave, stderr=subprocess.PIPE)
    os.close(slave)
    seen = b""
    deadline = time.time() + 60
    while first_line not in seen and time.time() < deadline and proc.poll() is None:
        ready, _, _ = select.select([master], [], [], 0.5)
        if ready:
            try:
                seen += os.read(master, 256)
            except OSError:
                break
    if first_line not in seen:
        proc.kill()
        proc.communicate()
        os.close(master)
        return "the program did not get going (stdout %r)" % seen
    time.sleep(0.2)
    proc.send_signal(signal.SIGINT)
    try:
        _, err = proc.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        return "vel did not end after SIGINT"
    finally:
        os.close(master)
    err = err.decode("utf-8", "replace")
    if proc.returncode != 1:
        return "status %d, expected 1" % proc.returncode
    if err != want:
        return "stderr differs\n--- expected\n%s--- actual\n%s" % (want, err)
    return None


def main():
    vel, pkg_dir, src_dir = sys.argv[1:4]
    failures = []
    for name, first in (("_spin", b"spinning"), ("_wait", b"waiting")):
        problem = run(vel, pkg_dir, src_dir, name, first)
        if problem:
            failures.append("%s: %s" % (name, problem))
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
