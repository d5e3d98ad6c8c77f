#!/usr/bin/env python3
"""Command-line checks of velasm and veldump.

Every ```vasm block of docs/velasm.md is assembled, dumped and sent round
through veldump --asm; velasm's error contract (file:line:column, status 1,
no output file) and veldump's report on a malformed package are checked.
Arguments: velasm veldump docs/velasm.md scratch-dir
"""
import os
import re
import subprocess
import sys

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL: " + what)


def run(*args):
    return subprocess.run(list(args), capture_output=True, text=True)


def main():
    velasm, veldump, doc, scratch = sys.argv[1:5]
    os.makedirs(scratch, exist_ok=True)
    with open(doc, encoding="utf-8") as f:
        blocks = re.findall(r"```vasm\n(.*?)```", f.read(), re.S)
    check(len(blocks) >= 2, "docs/velasm.md has its vasm examples")

    for i, block in enumerate(blocks):
        src = os.path.join(scratch, "doc%d.vasm" % i)
        pkg = os.path.join(scratch, "doc%d.pkg" % i)
        with open(src, "w", encoding="utf-8") as f:
            f.write(block)
        r = run(velasm, src, "-o", pkg)
        check(r.returncode == 0 and r.stderr == "", "example %d assembles: %s" % (i, r.stderr))
        if r.returncode:
            continue
        d = run(veldump, pkg)
        check(d.returncode == 0 and d.stderr == "", "example %d dumps cleanly: %s" % (i, d.stderr))
        if i == 0:
            for text in ['signature       "package0"', "devInstallScript: @o", "args (part, remove)",
                         'push-literal 0            ; @o480 "Hello"', "push-literal 1            ; 'Print",
                         "0002  29        call 1", "0003  02        return"]:
                check(text in d.stdout, "hello dump shows %r" % text)
            # The dump the document quotes is the one veldump prints.
            quoted = re.search(r"```\n(@o192.*?)```", open(doc, encoding="utf-8").read(), re.S)
            check(quoted is not None and quoted.group(1) in d.stdout, "the quoted dump matches veldump")
        a = run(veldump, "--asm", pkg)
        check(a.returncode == 0, "example %d --asm" % i)
        src2 = os.path.join(scratch, "doc%d.again.vasm" % i)
        pkg2 = os.path.join(scratch, "doc%d.again.pkg" % i)
        with open(src2, "w", encoding="utf-8") as f:
            f.write(a.stdout)
        r2 = run(velasm, src2, "-o", pkg2)
        check(r2.returncode == 0, "example %d reassembles: %s" % (i, r2.stderr))
        if r2.returncode == 0:
            check(open(pkg, "rb").read() == open(pkg2, "rb").read(), "example %d round trip is identical" % i)

    # velasm errors: position, status, and no output left behind.
    bad = os.path.join(scratch, "bad.vasm")
    out = os.path.join(scratch, "bad.pkg")
    with open(bad, "w") as f:
        f.write("part {f: func() {\n  jump 3\n}}\n")
    with open(out, "wb") as f:
        f.write(b"stale")
    r = run(velasm, bad, "-o", out)
    check(r.returncode == 1, "velasm error exits 1")
    check(r.stderr == "%s:2:3: unknown instruction 'jump'\n" % bad, "velasm error text: %r" % r.stderr)
    check(not os.path.exists(out), "no output file after an error")
    r = run(velasm, os.path.join(scratch, "missing.vasm"), "-o", out)
    check(r.returncode == 1 and "missing.vasm:1:1: cannot open" in r.stderr, "missing source: %r" % r.stderr)
    r = run(velasm, bad)
    check(r.returncode == 1 and "usage" in r.stderr, "velasm without -o")

    # veldump on a malformed package.
    short = os.path.join(scratch, "short.vasm")
    with open(short, "w") as f:
        f.write("part {a: 1}\n.size 5000\n")
    spkg = os.path.join(scratch, "short.pkg")
    check(run(velasm, short, "-o", spkg).returncode == 0, "crafted package assembles")
    d = run(veldump, spkg)
    check(d.returncode == 1, "veldump exits 1 on a malformed package")
    check("%s:28: error: file of 176 bytes is shorter than its size field (5000)" % spkg in d.stderr,
          "veldump names the problem: %r" % d.stderr)
    check("size            5000" in d.stdout, "veldump still shows what it read")
    d = run(veldump, os.path.join(scratch, "nothing.pkg"))
    check(d.returncode == 1 and "cannot open" in d.stderr, "veldump on a missing file")
    notpkg = os.path.join(scratch, "text.pkg")
    with open(notpkg, "w") as f:
        f.write("hello\n")
    d = run(veldump, notpkg)
    check(d.returncode == 1 and "not a package" in d.stderr, "veldump on a text file: %r" % d.stderr)

    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
