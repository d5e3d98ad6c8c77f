#!/usr/bin/env python3
"""SIGINT to velsh reading a pipe: during an endless loop it ends that
input with the interrupt report and the session reads on; while velsh
waits for the rest of a line it drops what came of the line, so that the
rest is a line of its own (here one with a compile error; "123 + 4" would
have printed 127).

Arguments: velsh."""
import signal
import subprocess
import sys
import time


def main():
    p = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    p.stdin.write(b'global n := 0;\nloop n := n + 1\n')
    p.stdin.flush()
    time.sleep(1.0)
    p.send_signal(signal.SIGINT)
    time.sleep(1.0)
    p.stdin.write(b'n >= 0\n123')
    p.stdin.flush()
    time.sleep(1.0)
    p.send_signal(signal.SIGINT)
    time.sleep(1.0)
    p.stdin.write(b' + 4\n3 + 4\n')
    out, err = p.communicate(timeout=60)
    out, err = out.decode(), err.decode()
    failures = []
    if out != 'TRUE\n7\n':
        failures.append('stdout %r' % out)
    lines = err.split('\n')
    if lines[:3] != ["HaikuSIGINTHandler: quitting on user's request", '', 'Function stack:'] or \
            not lines[3].startswith('0: input (next PC = 0x') or \
            lines[4:] != ["<input>:1:2: expected an expression, found '+'", ' + 4', ' ^', '']:
        failures.append('stderr %r' % err)
    if p.returncode != 0:
        failures.append('status %d' % p.returncode)
    if failures:
        print('FAIL: ' + '; '.join(failures))
        return 1
    print('ok')
    return 0


if __name__ == '__main__':
    sys.exit(main())
