#!/usr/bin/env python3
"""SIGINT to a real vel running a loop of a package compiled with -g: the
whole standard error must be the interrupt report with its source
positions, as written in the expectation comments of _spin.ns, and the
exit status 1.

Standard output is a pseudo-terminal, so vel writes the line it prints
before the loop at once, and the signal is sent only after that line has
arrived: the run is inside the loop by then.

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


def main():
    vel, pkg_dir, src_dir = sys.argv[1:4]
    want = expected_stderr(os.path.join(src_dir, "_spin.ns"))
    master, slave = pty.openpty()
    proc = subprocess.Popen([vel, os.path.join(pkg_dir, "_spin.pkg")], stdin=subprocess.DEVNULL,
                            stdout=slave, stderr=subprocess.PIPE)
    os.close(slave)
    seen = b""
    deadline = time.time() + 60
    while b"spinning" not in seen and time.time() < deadline and proc.poll() is None:
        ready, _, _ = select.select([master], [], [], 0.5)
        if ready:
            try:
                seen += os.read(master, 256)
            except OSError:
                break
    if b"spinning" not in seen:
        proc.kill()
        print("FAIL: the program did not start its loop (stdout %r)" % seen)
        return 1
    time.sleep(0.2)
    proc.send_signal(signal.SIGINT)
    try:
        _, err = proc.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        print("FAIL: vel did not end after SIGINT")
        return 1
    finally:
        os.close(master)
    err = err.decode("utf-8", "replace")
    failures = []
    if proc.returncode != 1:
        failures.append("status %d, expected 1" % proc.returncode)
    if err != want:
        failures.append("stderr differs\n--- expected\n%s--- actual\n%s" % (want, err))
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
