#!/usr/bin/env python3
"""Runs one end-to-end case: the real vel binary on packages built from a
readable source, comparing standard output, standard error and the exit
status with the expectations written in the source's comments.

Expectation comments (after ';', '//' or '#'):
  expect: TEXT           a line of standard output, in order
  expect stderr: TEXT    a line of standard error, in order
  expect fatal: TEXT     a line of standard error, and exit status 1
  expect status: N       the exit status (default 0, or 1 after a fatal line)
  expect stdout raw: T   standard output must be exactly T (\\n, \\t escapes)
  args: ...              vel's arguments; {pkg} is this case's package,
                         {pkg:NAME} the package built from NAME in the same
                         folder, {tmp} a scratch folder (default: {pkg})
                         The same three substitutions apply in expected
                         lines, so a report naming a path can be matched.
  expect file NAME: TEXT a line of the file NAME in the scratch folder {tmp}
                         (for output written with -O {tmp}/NAME)
  stdin: TEXT            a line of standard input (\\n appended)
  stdin raw: TEXT        standard input without a line end (escapes as above)
  skip torture: why      not run in a build that collects at every allocation
  per build: NAME A B    where the 64-bit and the 32-bit build differ by
                         design: {NAME} in the expectations and args stands
                         for A on a 64-bit build and for B on a 32-bit one
                         (shell quoting for values with blanks, "" for none)
A directive written "on 64-bit DIRECTIVE: ..." or "on 32-bit DIRECTIVE: ..."
holds only on that build.
vel runs in the folder of the native test library (programs open it as
"./libveltest_native.so"). The sixth argument is the size of the build's
pointers in bytes (8 or 4; default 8).

VEL_WRAPPER in the environment, when set, is a command line put in front of
vel (for example "valgrind -q --log-file=vg.%p.log --error-exitcode=99");
what it writes must not go to vel's standard error.
"""
import os
import re
import shlex
import subprocess
import sys
import tempfile

DIRECTIVE = re.compile(r'(?:;|//|#)\s*(?:on (64|32)-bit )?(expect stdout raw|expect stderr|expect fatal|expect status|expect file [^:\s]+|expect|args|stdin raw|stdin|skip torture|per build):(?: ?)(.*)$')


def unescape(text):
    return text.encode().decode('unicode_escape')


def word_size_bits(argument):
    """The build's word size as CMake passes it ("4" on the 32-bit build)."""
    return '32' if argument == '4' else '64'


def parse_case(source, bits):
    """The expectations of a case source for a build of `bits` bits, as a
    dict: stdout, stderr (fatal lines included), fatal (those alone), status
    (None: from fatal), args (None: {pkg}), stdin, raw stdout, file lines,
    the per-build names and the reason to skip under torture, if any."""
    case = {'stdout': [], 'stderr': [], 'fatal': [], 'status': None, 'args': None, 'stdin': '',
            'raw stdout': None, 'files': {}, 'per build': {}, 'skip torture': None}
    with open(source, encoding='utf-8') as f:
        for line in f:
            m = DIRECTIVE.search(line.rstrip('\n'))
            if not m:
                continue
            build, key, value = m.group(1), m.group(2), m.group(3)
            if build and build != bits:
                continue
            if key == 'per build':
                name, for64, for32 = shlex.split(value)
                case['per build']['{' + name + '}'] = for64 if bits == '64' else for32
            elif key == 'expect':
                case['stdout'].append(value)
            elif key.startswith('expect file '):
                case['files'].setdefault(key[len('expect file '):], []).append(value)
            elif key == 'expect stdout raw':
                case['raw stdout'] = unescape(value)
            elif key == 'expect stderr':
                case['stderr'].append(value)
            elif key == 'expect fatal':
                case['stderr'].append(value)
                case['fatal'].append(value)
            elif key == 'expect status':
                case['status'] = int(value)
            elif key == 'args':
                case['args'] = value
            elif key == 'stdin':
                case['stdin'] += value + '\n'
            elif key == 'stdin raw':
                case['stdin'] += unescape(value)
            elif key == 'skip torture':
                case['skip torture'] = value
    return case


def main():
    vel, source, pkg_dir, torture = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4] == "1"
    # vel runs in the folder of the test library, so that programs open it
    # as "./libveltest_native.so".
    run_dir = sys.argv[5] if len(sys.argv) > 5 else None
    bits = word_size_bits(sys.argv[6] if len(sys.argv) > 6 else '')
    base = os.path.splitext(os.path.basename(source))[0]
    case = parse_case(source, bits)
    if torture and case['skip torture'] is not None:
        print('skipped under torture: ' + case['skip torture'])
        return 77
    # The case's own folder for the files it writes; it goes when the case
    # ends, whatever the outcome.
    with tempfile.TemporaryDirectory(prefix='vel-e2e-', ignore_cleanup_errors=True) as tmp:
        return run(vel, source, case, base, pkg_dir, run_dir, tmp)


def run(vel, source, case, base, pkg_dir, run_dir, tmp):
    stdout_lines, stderr_lines, args, stdin = case['stdout'], case['stderr'], case['args'], case['stdin']
    raw_stdout, file_lines, per_build = case['raw stdout'], case['files'], case['per build']
    status = case['status']
    if status is None:
        status = 1 if case['fatal'] else 0
    if args is None:
        args = '{pkg}'

    def substitute(text):
        for name, value in per_build.items():
            text = text.replace(name, value)
        text = text.replace('{pkg}', os.path.join(pkg_dir, base + '.pkg'))
        text = re.sub(r'\{pkg:([^}]+)\}', lambda m: os.path.join(pkg_dir, m.group(1) + '.pkg'), text)
        return text.replace('{tmp}', tmp)

    argv = [substitute(token) for token in args.split()]
    stdout_lines = [substitute(line) for line in stdout_lines]
    stderr_lines = [substitute(line) for line in stderr_lines]
    if raw_stdout is not None:
        raw_stdout = substitute(raw_stdout)
    file_lines = {name: [substitute(line) for line in want] for name, want in file_lines.items()}
    wrapper = shlex.split(os.environ.get('VEL_WRAPPER', ''))
    proc = subprocess.run(wrapper + [vel] + argv, input=stdin.encode('latin-1'), capture_output=True, timeout=120, cwd=run_dir)
    out = proc.stdout.decode('latin-1')
    err = proc.stderr.decode('latin-1')
    # The sanitizers report on stderr; a report fails the case even when the
    # expected text is there too.
    failures = []
    if 'Sanitizer' in err or 'runtime error:' in err:
        failures.append('sanitizer report')
    if raw_stdout is not None:
        if out != raw_stdout:
            failures.append('stdout differs')
    elif out.split('\n') != stdout_lines + [''] and not (out == '' and not stdout_lines):
        failures.append('stdout differs')
    got_err = [l for l in err.split('\n')]
    if got_err and got_err[-1] == '':
        got_err.pop()
    if got_err != stderr_lines:
        failures.append('stderr differs')
    for name, want in file_lines.items():
        try:
            with open(os.path.join(tmp, name), encoding='latin-1', newline='') as f:
                got = f.read()
        except OSError:
            failures.append('no file ' + name)
            continue
        if got != ''.join(line + '\n' for line in want):
            failures.append('file %s differs: %r' % (name, got))
    if proc.returncode != status:
        failures.append('status %d, expected %d' % (proc.returncode, status))
    if failures:
        print('FAIL %s: %s' % (source, ', '.join(failures)))
        print('--- command: vel ' + ' '.join(argv))
        print('--- expected stdout:\n' + ('\n'.join(stdout_lines) if raw_stdout is None else repr(raw_stdout)))
        print('--- actual stdout:\n' + out)
        print('--- expected stderr:\n' + '\n'.join(stderr_lines))
        print('--- actual stderr:\n' + err)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
