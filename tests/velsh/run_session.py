#!/usr/bin/env python3
"""Runs one scripted session: the case file is velsh's standard input, as
`velsh < case.vsh` would read it, and the expectations are comments in it
(NewtonScript comments, so the session skips them):

  // expect: TEXT           a line of standard output, in order
  // expect match: REGEX    a line of standard output matching REGEX
  // expect stderr: TEXT    a line of standard error, in order
  // expect status: N       the exit status (default 0)
  // args: ...              velsh's arguments

{dir} in the case (its input and its expectations) is the case's folder.

Arguments: velsh, the case file."""
import os
import re
import subprocess
import sys

DIRECTIVE = re.compile(r'//\s*(expect match|expect stderr|expect status|expect|args):(?: ?)(.*)$')


def main():
    velsh, case = sys.argv[1], sys.argv[2]
    examples = sys.argv[3] if len(sys.argv) > 3 else ""
    folder = os.path.dirname(os.path.abspath(case))
    with open(case, encoding='utf-8') as f:
        text = f.read().replace("{dir}", folder).replace("{examples}", examples)
    out_want, err_want, args, status = [], [], [], 0
    for line in text.split('\n'):
        m = DIRECTIVE.search(line)
        if not m:
            continue
        key, value = m.group(1), m.group(2)
        if key == 'expect':
            out_want.append(('text', value))
        elif key == 'expect match':
            out_want.append(('match', value))
        elif key == 'expect stderr':
            err_want.append(value)
        elif key == 'expect status':
            status = int(value)
        elif key == 'args':
            args = value.split()
    p = subprocess.run([velsh] + args, input=text.encode('utf-8'), capture_output=True, timeout=120)
    out = p.stdout.decode('utf-8', 'replace').split('\n')
    err = p.stderr.decode('utf-8', 'replace').split('\n')
    for lines in (out, err):
        if lines and lines[-1] == '':
            lines.pop()
    failures = []
    if len(out) != len(out_want) or any(
            (got != want) if kind == 'text' else not re.fullmatch(want, got)
            for got, (kind, want) in zip(out, out_want)):
        failures.append('stdout differs')
    if err != err_want:
        failures.append('stderr differs')
    if p.returncode != status:
        failures.append('status %d, expected %d' % (p.returncode, status))
    if failures:
        print('FAIL %s: %s' % (case, ', '.join(failures)))
        print('--- expected stdout:\n' + '\n'.join(w for _, w in out_want))
        print('--- actual stdout:\n' + '\n'.join(out))
        print('--- expected stderr:\n' + '\n'.join(err_want))
        print('--- actual stderr:\n' + '\n'.join(err))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
