#!/usr/bin/env python3
"""Every end-to-end case that ends in a fatal error, run through velsh: the
session must write the machine's report and go on with a sound heap.

For each case under tests/e2e whose expectations hold a fatal line, velsh
gets the case's package on its command line (its install script runs as
vel runs it) and, on standard input, a few probe inputs: a global made
after the failure, a collection (:gc, which in the collector-check build
runs both collectors and compares them, and in the torture build checks
every Ref), a string built from the global (which needs the prelude and a
heap that is still whole), and the same again. The case's standard error
must be exactly the case's expected standard error, followed by nothing;
standard output the case's expected output, then the probes' values; the
status 0.

A .ns case is also run a second time as an input of the session, with
:load: the report's first line must be the case's first fatal line (its
function stack differs: the entry is the session's input, not
devInstallScript), and the probes must work after it.

Cases that velsh cannot take as vel does are left out and counted: -I,
-O and -G options (velsh has no -I and -O; its own start collects too),
standard input the case reads itself, and the cases whose failure is that
a function of the prelude is missing (velsh always has the prelude).
With more than one package, or a package that fails to load, velsh goes
on to load the others and runs the install scripts of those that loaded,
which vel does not: standard error must then begin with the case's, and
the probes' values must be in standard output.

Arguments: velsh, the source folder of the cases, the folder of their
built packages, and the folder to run in (that of the native test library)."""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'e2e'))
import run_case  # noqa: E402  the case format of the end-to-end tests

PROBE = ('global velshProbe := {name: "after", items: [1, 2]};\n'
         ':gc\n'
         'velshProbe.name & " the failure"\n'
         'velshProbe.items[1] + 40\n'
         ':gc\n'
         'StrLen(velshProbe.name & "!")\n')
PROBE_OUT = ['"after the failure"', '42', '6']
PRELUDE_MISSING = re.compile(r'no built-in global function: (Stringer|_Str\w+)$')
BROKEN = ('VerifyHeap', 'GCEntryPoint: the two collectors', 'Sanitizer', 'runtime error:')


def parse(path):
    """The case's expectations, with what keeps it out of the sweep."""
    case = run_case.parse_case(path, BITS)
    case['skip'] = None
    if case['stdin']:
        case['skip'] = 'reads standard input'
    elif case['raw stdout'] is not None or case['files']:
        case['skip'] = 'exact output or files'
    return case


def run(velsh, argv, stdin, cwd):
    p = subprocess.run([velsh] + argv, input=stdin.encode('latin-1'), capture_output=True, timeout=120, cwd=cwd)
    return p.returncode, p.stdout.decode('latin-1'), p.stderr.decode('latin-1')


def lines(text):
    out = text.split('\n')
    if out and out[-1] == '':
        out.pop()
    return out


def main():
    # The sweep's folder for the files cases write; it goes when the sweep
    # ends, whatever the outcome.
    with tempfile.TemporaryDirectory(prefix='velsh-sweep-', ignore_cleanup_errors=True) as tmp:
        return sweep(tmp)


def sweep(tmp):
    velsh, src_dir, pkg_dir = (os.path.abspath(a) for a in sys.argv[1:4])
    # As in run_case.py: programs open the native test library from here.
    run_dir = os.path.abspath(sys.argv[4]) if len(sys.argv) > 4 else None
    global BITS
    BITS = run_case.word_size_bits(sys.argv[5] if len(sys.argv) > 5 else '')
    failures, ran, loaded, skipped = [], 0, 0, {}
    for root, _, files in sorted(os.walk(src_dir)):
        for name in sorted(files):
            if not (name.endswith('.ns') or name.endswith('.vasm')) or name.startswith('_'):
                continue
            path = os.path.join(root, name)
            case = parse(path)
            if not case['fatal']:
                continue
            rel = os.path.relpath(path, src_dir)
            base = os.path.splitext(name)[0]
            out_dir = os.path.join(pkg_dir, os.path.dirname(rel))
            args = case['args'] or '{pkg}'
            tokens = args.split()
            if case['skip']:
                skipped[case['skip']] = skipped.get(case['skip'], 0) + 1
                continue
            if any(t.upper() in ('-I', '-O', '-G') or t.upper().startswith('-G') for t in tokens):
                skipped['-I, -O or -G'] = skipped.get('-I, -O or -G', 0) + 1
                continue
            if any(PRELUDE_MISSING.search(l) for l in case['fatal']):
                skipped['needs the prelude missing'] = skipped.get('needs the prelude missing', 0) + 1
                continue

            def substitute(text):
                for name, value in case['per build'].items():
                    text = text.replace(name, value)
                text = text.replace('{pkg}', os.path.join(out_dir, base + '.pkg'))
                text = re.sub(r'\{pkg:([^}]+)\}', lambda m: os.path.join(out_dir, m.group(1) + '.pkg'), text)
                return text.replace('{tmp}', tmp)

            argv = [substitute(t) for t in tokens]
            want_err = [substitute(l) for l in case['stderr']]
            packages = [t for t in tokens if not t.startswith('-')]
            single = len(packages) == 1 and not any(l.startswith('InstallPackage:') for l in want_err)
            heap_args = []
            i = 0
            while i < len(argv):
                if argv[i].upper() == '-H':
                    heap_args += argv[i:i + 2]
                    i += 2
                else:
                    i += 1

            status, out, err = run(velsh, argv, PROBE, run_dir)
            ran += 1
            problems = []
            if want_err == ["main: can't allocate memory for heap"]:
                # No heap, no session: velsh ends as vel does.
                if lines(err) != want_err or status != 1 or out:
                    failures.append('%s:\nwithout a heap: status %d, stdout %r, stderr %r' % (rel, status, out, err))
                continue
            got_err = lines(err)
            if (got_err if single else got_err[:len(want_err)]) != want_err:
                problems.append('stderr differs:\n  want %r\n  got  %r' % (want_err, got_err))
            if any(b in err for b in BROKEN):
                problems.append('broken heap:\n' + err)
            got_out = [l for l in lines(out) if not l.startswith('heap ')]
            if single:
                want_out = [substitute(l) for l in case['stdout']] + PROBE_OUT
                if got_out != want_out:
                    problems.append('stdout differs:\n  want %r\n  got  %r' % (want_out, got_out))
            elif not any(got_out[k:k + len(PROBE_OUT)] == PROBE_OUT for k in range(len(got_out))):
                problems.append('probes missing from stdout: %r' % got_out)
            if status != 0:
                problems.append('status %d' % status)

            if name.endswith('.ns') and single:
                loaded += 1
                status, out, err = run(velsh, heap_args, ':load %s\n%s' % (path, PROBE), run_dir)
                got_err = lines(err)
                if not got_err or got_err[0] != want_err[0]:
                    problems.append(':load: first stderr line %r, want %r' % (got_err[:1], want_err[0]))
                if any(b in err for b in BROKEN):
                    problems.append(':load: broken heap:\n' + err)
                got_out = [l for l in lines(out) if not l.startswith('heap ')]
                if got_out[-len(PROBE_OUT):] != PROBE_OUT:
                    problems.append(':load: probes printed %r' % got_out)
                if status != 0:
                    problems.append(':load: status %d' % status)
            if problems:
                failures.append('%s:\n%s' % (rel, '\n'.join(problems)))
    for f in failures:
        print('FAIL ' + f)
    print('%d fatal cases run through velsh (%d of them also with :load), %d failed; left out: %s' %
          (ran, loaded, len(failures), ', '.join('%d (%s)' % (n, why) for why, n in sorted(skipped.items())) or 'none'))
    return 1 if failures or ran == 0 else 0


if __name__ == '__main__':
    sys.exit(main())
