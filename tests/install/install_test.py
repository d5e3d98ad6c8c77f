#!/usr/bin/env python3
"""cmake --install --prefix into a scratch folder, then the installed tools.

usage: install_test.py CMAKE BUILD_DIR WORK_DIR

The installed velc is run from a folder that holds nothing but the program,
with no option but -o, so it can only use the prelude built into it; the
program uses the prelude's Stringer (&), Join and Sort.
"""
import os
import shutil
import subprocess
import sys

cmake, build, work = sys.argv[1:4]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL: " + what)


def run(*args, cwd=None):
    return subprocess.run(list(args), capture_output=True, text=True, cwd=cwd, timeout=60)


shutil.rmtree(work, ignore_errors=True)
prefix = os.path.join(work, "prefix")
home = os.path.join(work, "elsewhere")
os.makedirs(home)

r = run(cmake, "--install", build, "--prefix", prefix)
check(r.returncode == 0, "cmake --install: %s%s" % (r.stdout, r.stderr))

bindir = os.path.join(prefix, "bin")
tool = {name: os.path.join(bindir, name) for name in ("vel", "velc", "velasm", "veldump", "velsh")}
for name, path in tool.items():
    check(os.path.isfile(path) and os.access(path, os.X_OK), "bin/%s is installed and executable" % name)
for rel in ("share/vel/prelude.ns", "share/vel/prelude.pkg", "share/doc/vel/README.md",
            "share/doc/vel/velasm.md", "share/doc/vel/vel.md", "share/doc/vel/velsh.md",
            "share/doc/vel/examples/hello.ns", "share/doc/vel/examples/wordcount.txt"):
    check(os.path.isfile(os.path.join(prefix, rel)), rel + " is installed")

if not failures:
    src = os.path.join(home, "sorted.ns")
    with open(src, "w") as f:
        f.write('local words := ["pear", "apple", "fig"];\n'
                'Write(Join(Sort(words, \'|<|, nil), ", ") & "; " & Length(words) && "words\\n");\n')
    pkg = os.path.join(home, "sorted.pkg")
    r = run(tool["velc"], "sorted.ns", "-o", "sorted.pkg", cwd=home)
    check(r.returncode == 0 and r.stderr == "", "installed velc compiles with its own prelude: %s" % r.stderr)
    r = run(tool["vel"], pkg, cwd=home)
    check(r.returncode == 0 and r.stdout == "apple, fig, pear; 3 words\n" and r.stderr == "",
          "installed vel runs it: %r %r" % (r.stdout, r.stderr))

    # The installed session needs no file either: the prelude is in it.
    p = subprocess.run([tool["velsh"], pkg], input='Join(Sort(["b", "a"], \'|<|, nil), "+")\n',
                       capture_output=True, text=True, cwd=home, timeout=60)
    check(p.returncode == 0 and p.stdout == 'apple, fig, pear; 3 words\n"a+b"\n' and p.stderr == "",
          "installed velsh runs the package, then an input: %r %r" % (p.stdout, p.stderr))

    # An installed example, with its input file, as the example says.
    examples = os.path.join(prefix, "share/doc/vel/examples")
    r = run(tool["velc"], os.path.join(examples, "wordcount.ns"), "-o", "wc.pkg", cwd=home)
    check(r.returncode == 0, "installed example compiles: %s" % r.stderr)
    r = run(tool["vel"], "wc.pkg", "-I", os.path.join(examples, "wordcount.txt"), cwd=home)
    check(r.stdout.startswith("5 lines, 22 words, 153 characters\n"), "installed example runs: %r" % r.stdout)

    # --no-prelude with the installed prelude package loaded first.
    r = run(tool["velc"], "sorted.ns", "--no-prelude", "-o", "bare.pkg", cwd=home)
    check(r.returncode == 0, "velc --no-prelude: %s" % r.stderr)
    r = run(tool["vel"], os.path.join(prefix, "share/vel/prelude.pkg"), "bare.pkg", cwd=home)
    check(r.stdout == "apple, fig, pear; 3 words\n", "installed prelude.pkg serves --no-prelude: %r %r"
          % (r.stdout, r.stderr))

    # veldump disassembles what velc wrote (the program alone: its one
    # function is the install script); its --asm text reassembles to the
    # same bytes with the installed velasm.
    pkg = os.path.join(home, "bare.pkg")
    r = run(tool["veldump"], pkg, cwd=home)
    check(r.returncode == 0 and "devInstallScript: @o" in r.stdout and "call 3" in r.stdout
          and "push-literal" in r.stdout and "'Sort" in r.stdout,
          "installed veldump shows the install script and its call of Sort: %r" % r.stdout[-600:])
    r = run(tool["veldump"], "--asm", pkg, cwd=home)
    check(r.returncode == 0, "installed veldump --asm")
    with open(os.path.join(home, "again.vasm"), "w") as f:
        f.write(r.stdout)
    r = run(tool["velasm"], "again.vasm", "-o", "again.pkg", cwd=home)
    check(r.returncode == 0, "installed velasm assembles veldump's text: %s" % r.stderr)
    if r.returncode == 0:
        with open(pkg, "rb") as a, open(os.path.join(home, "again.pkg"), "rb") as b:
            check(a.read() == b.read(), "velasm gives back the very package")

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
