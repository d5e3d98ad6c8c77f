#!/usr/bin/env python3
# The case runner gives each case a folder of its own for the files the
# program writes ({tmp}); the folder must go when the case ends, passed or
# failed, or thousands of runs fill the disk. A failed case is reported
# with what was expected and what came.
#   runner_cleanup_test.py VEL CASE_SOURCE PKG_DIR NATIVE_DIR WORD_SIZE
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    vel, source, pkg_dir, native_dir, word = sys.argv[1:6]
    failures = []
    # The real binary passes the case; /bin/false fails it.
    for binary, want in ((vel, 0), ('/bin/false', 1)):
        with tempfile.TemporaryDirectory(prefix='vel-runner-') as scratch:
            env = dict(os.environ, TMPDIR=scratch)
            proc = subprocess.run([sys.executable, os.path.join(HERE, 'run_case.py'), binary, source,
                                   pkg_dir, '0', native_dir, word], env=env, capture_output=True, text=True)
            left = os.listdir(scratch)
            if proc.returncode != want:
                failures.append('%s: status %d, expected %d\n%s' % (binary, proc.returncode, want, proc.stdout))
            if want and not (proc.stdout.startswith('FAIL ' + source) and '--- actual stdout:' in proc.stdout):
                failures.append('%s: the failure is not reported\n%s%s' % (binary, proc.stdout, proc.stderr))
            if left:
                failures.append('%s: left behind %s' % (binary, ', '.join(sorted(left))))
    for f in failures:
        print('FAIL ' + f)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
