#!/usr/bin/env python3
"""The bytecode velc writes, read back by veldump.

Every NAME.ns in velc_code/ is compiled without the prelude. Its comments
hold blocks of expected code, each for one function, named by its
arguments and locals as veldump prints them:

  // code args (n)  locals i:
  //   0000  7B        get-var 3                 ; n
  //   0001  02        return

The block lists every instruction of that function: offset, bytes,
instruction and veldump's note (blanks may differ; object offsets are
written @o without the number, since they move with the package's layout).
Every function of the package must be shown the same way by velc --listing
(offsets, instructions and operands), and each `// listing: TEXT` line of
a case must be a line of the listing ({src} stands for the source's path).

Every case is compiled with -g too: its code must be the same, veldump and
velc --listing -g must show the same line:column beside each instruction,
and each `// listing -g: TEXT` line must be a line of that listing.

usage: velc_code_test.py VELC VELDUMP CASES_DIR WORK_DIR
"""
import os
import re
import subprocess
import sys

velc, veldump, cases, work = sys.argv[1:5]
os.makedirs(work, exist_ok=True)
failures = []
BRANCHES = {"branch", "branch-if-true", "branch-if-false", "branch-if-loop-not-done"}


def norm(line):
    line = re.sub(r"@o\d+", "@o", line.strip())
    return re.sub(r"\s+", " ", line)


def expectations(path):
    """{signature: [normalized lines]} from the // code blocks of a case."""
    blocks, current = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"\s*//\s*code (args \(.*\)(?:  locals .*)?):\s*$", line)
            if m:
                current = []
                if m.group(1) in blocks:
                    failures.append("%s: two blocks for %s" % (path, m.group(1)))
                blocks[m.group(1)] = current
                continue
            m = re.match(r"\s*//   (\S.*)$", line)
            if m and current is not None:
                current.append(norm(m.group(1)))
            else:
                current = None
    return blocks


def dumped_functions(text):
    """[(signature, [disassembly lines])] of every CodeBlock veldump shows."""
    out, sig, lines = [], None, None
    for line in text.split("\n"):
        s = line.strip()
        if s.startswith("args ("):
            sig, lines = s, None
        elif s.startswith("code, ") and sig is not None:
            lines = []
            out.append((sig, lines))
            sig = None
        elif lines is not None and re.match(r"[0-9A-F]{4}  ", s):
            lines.append(s)
        else:
            lines = None
    return out


# The line:column (or "-") that -g puts after the offset.
POSITION = r"(?:(\d+:\d+|-)\s+)?"


def dump_instructions(lines, positions=False):
    """(offset, mnemonic, operand[, position]) of veldump's lines."""
    out = []
    for s in lines:
        m = re.match(r"([0-9A-F]{4})  " + POSITION + r"(?:[0-9A-F]{2} ){1,3}\s*([a-z-]+)(?: (\d+))?", s)
        ins = (int(m.group(1), 16), m.group(3), m.group(4) and int(m.group(4)))
        out.append(ins + (m.group(2),) if positions else ins)
    return out


def listing_functions(text, positions=False):
    """[(signature, [(offset, mnemonic, operand[, position])])] of velc --listing."""
    out = []
    for chunk in text.split("\n\n"):
        lines = chunk.strip("\n").split("\n")
        head = re.match(r"function \S+ \(.*\): (\d+) arguments?", lines[0]) if lines else None
        if not head:
            continue
        nargs = int(head.group(1))
        names = re.findall(r", \d+ ([^,\n]+)", lines[1].split("_implementor", 1)[1])
        sig = "args (" + ", ".join(names[:nargs]) + ")"
        if names[nargs:]:
            sig += "  locals " + ", ".join(names[nargs:])
        code = []
        for l in lines[2:]:
            m = re.match(r"  ([0-9A-F]{4})  " + POSITION + r"([a-z-]+)(?: ([0-9A-F]+))?", l)
            if not m:
                continue
            operand = m.group(4)
            if operand is not None:
                operand = int(operand, 16 if m.group(3) in BRANCHES else 10)
            ins = (int(m.group(1), 16), m.group(3), operand)
            code.append(ins + (m.group(2),) if positions else ins)
        out.append((sig, code))
    return out


names = sorted(n[:-3] for n in os.listdir(cases) if n.endswith(".ns"))
if not names:
    failures.append("no cases in " + cases)
for name in names:
    src = os.path.join(cases, name + ".ns")
    pkg = os.path.join(work, name + ".pkg")
    c = subprocess.run([velc, src, "--no-prelude", "--listing", "-o", pkg], capture_output=True, text=True)
    if c.returncode != 0:
        failures.append("%s: velc failed: %s" % (name, c.stderr))
        continue
    d = subprocess.run([veldump, pkg], capture_output=True, text=True)
    if d.returncode != 0 or d.stderr:
        failures.append("%s: veldump failed: %s" % (name, d.stderr))
        continue
    dumped = dumped_functions(d.stdout)
    expected = expectations(src)
    if not expected:
        failures.append("%s: no // code blocks" % name)
    for sig, want in expected.items():
        found = [lines for s, lines in dumped if s == sig]
        if len(found) != 1:
            failures.append("%s: %d functions with %s" % (name, len(found), sig))
            continue
        got = [norm(l) for l in found[0]]
        if got != want:
            failures.append("%s: code of %s differs\n--- expected\n%s\n--- veldump\n%s" % (
                name, sig, "\n".join(want), "\n".join(found[0])))
    listing_lines = c.stdout.split("\n")
    with open(src, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"\s*// listing: (.*)$", line.rstrip("\n"))
            if m and m.group(1).replace("{src}", src) not in listing_lines:
                failures.append("%s: the listing has no line %r\n--- listing\n%s" % (name, m.group(1), c.stdout))
    # The listing shows the same functions with the same code.
    listed = sorted(listing_functions(c.stdout))
    shown = sorted((s, dump_instructions(lines)) for s, lines in dumped)
    if listed != shown:
        failures.append("%s: velc --listing and veldump disagree\n--- listing\n%s\n--- veldump\n%s" % (
            name, listed, shown))

    # With -g: the same code, and the same position for every instruction
    # in the listing and in the package.
    pkg_g = os.path.join(work, name + ".g.pkg")
    cg = subprocess.run([velc, src, "--no-prelude", "--listing", "-g", "-o", pkg_g], capture_output=True, text=True)
    dg = subprocess.run([veldump, pkg_g], capture_output=True, text=True)
    if cg.returncode != 0 or dg.returncode != 0 or dg.stderr:
        failures.append("%s: -g failed: %s %s" % (name, cg.stderr, dg.stderr))
        continue
    dumped_g = dumped_functions(dg.stdout)
    code_g = sorted((s, dump_instructions(lines)) for s, lines in dumped_g)
    if code_g != shown:
        failures.append("%s: -g changes the code\n--- without\n%s\n--- with -g\n%s" % (name, shown, code_g))
    listed_g = sorted(listing_functions(cg.stdout, True))
    shown_g = sorted((s, dump_instructions(lines, True)) for s, lines in dumped_g)
    if listed_g != shown_g or any(p is None for _, code in shown_g for *_, p in code):
        failures.append("%s: positions of velc --listing -g and veldump disagree or are missing\n--- listing\n%s\n--- veldump\n%s" % (
            name, listed_g, shown_g))
    listing_g_lines = cg.stdout.split("\n")
    with open(src, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"\s*// listing -g: (.*)$", line.rstrip("\n"))
            if m and m.group(1).replace("{src}", src) not in listing_g_lines:
                failures.append("%s: the -g listing has no line %r\n--- listing\n%s" % (name, m.group(1), cg.stdout))

for f in failures:
    print("FAIL " + f)
print("%d case file(s), %d failure(s)" % (len(names), len(failures)))
sys.exit(1 if failures else 0)
