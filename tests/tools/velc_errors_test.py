#!/usr/bin/env python3
"""Compile errors of velc.

Every NAME.ns in velc_errors/ must fail with the message that expected.txt
gives for NAME ("line:col: message"), printed as path:line:col: message,
then the offending source line and a caret under the column; the exit
status is 1 and no package file is written. A few sources too large to
keep as files are generated here.

usage: velc_errors_test.py VELC CASES_DIR WORK_DIR
"""
import os
import subprocess
import sys

velc, cases, work = sys.argv[1:4]
os.makedirs(work, exist_ok=True)
failures = []


def caret_column(line):
    """Column (1-based, in characters) of the caret on a caret line."""
    return len(line.rstrip("\n")) - len(line.rstrip("\n").lstrip(" \t")) + 1


def check(name, path, expected):
    out = os.path.join(work, name + ".pkg")
    if os.path.exists(out):
        os.remove(out)
    try:
        p = subprocess.run([velc, path, "-o", out], capture_output=True, text=True, timeout=60)
    except subprocess.TimeoutExpired:
        failures.append(f"{name}: velc did not finish")
        return
    if p.returncode != 1:
        failures.append(f"{name}: exit status {p.returncode}, expected 1\n{p.stderr}")
    if os.path.exists(out):
        failures.append(f"{name}: a package file was written")
    lines = p.stderr.splitlines()
    if len(lines) < 3:
        failures.append(f"{name}: expected message, source line and caret, got:\n{p.stderr}")
        return
    if lines[0] != f"{path}:{expected}":
        failures.append(f"{name}: got\n  {lines[0]}\nexpected\n  {path}:{expected}")
        return
    lineno, col = (int(x) for x in expected.split(":")[:2])
    with open(path, encoding="utf-8", errors="replace") as f:
        src = f.read().split("\n")
    want = src[lineno - 1] if lineno <= len(src) else ""
    if len(want) <= 160:
        if lines[1] != want:
            failures.append(f"{name}: source line shown is {lines[1]!r}, expected {want!r}")
        # Only spaces and tabs before the caret; its position counts characters.
        if not lines[2].endswith("^") or lines[2][:-1].strip(" \t"):
            failures.append(f"{name}: bad caret line {lines[2]!r}")
        elif len(lines[2]) - 1 != col - 1:
            failures.append(f"{name}: caret at column {len(lines[2])}, expected {col}")
    else:
        # A long line is shown as a window; the caret must sit under the
        # same text as the column points at in the source.
        shown, caret = lines[1], lines[2]
        at = len(caret) - 1
        if not caret.endswith("^") or at >= len(shown) or shown[at] != want[col - 1]:
            failures.append(f"{name}: caret does not point at column {col} in the window")
        if len(shown) > 170:
            failures.append(f"{name}: long line shown whole ({len(shown)} characters)")


with open(os.path.join(cases, "expected.txt"), encoding="utf-8") as f:
    table = dict(line.rstrip("\n").split(" ", 1) for line in f if line.strip())
sources = sorted(n[:-3] for n in os.listdir(cases) if n.endswith(".ns"))
for name in sources:
    if name not in table:
        failures.append(f"{name}: no expectation in expected.txt")
        continue
    check(name, os.path.join(cases, name + ".ns"), table.pop(name))
for name in table:
    failures.append(f"{name}: expected.txt names a case with no source")

# One function whose bytecode passes the 65535-byte limit of a CodeBlock.
big = os.path.join(work, "function_too_large.ns")
with open(big, "w") as f:
    f.write("global Big(x)\nbegin\n" + "  x := x + 1000000;\n" * 20000 + "  x\nend;\n")
check("function_too_large", big,
      "1:8: the function is too large: its bytecode is 80002 bytes and the machine's limit is 65535; "
      "split it into functions")

# Command-line mistakes: status 1, a message naming the mistake, no output.
src = os.path.join(cases, "assign_self.ns")
out = os.path.join(work, "cli.pkg")
cli_cases = [
    ([src, "-o"], "velc: -o needs a file name after it"),
    ([src, "-o", out, "--prelude"], "velc: --prelude needs a file name after it"),
    ([src, "-o", out, "--no-prelude", "--prelude", src], "velc: --no-prelude and --prelude cannot be used together"),
    ([src, "-o", out, "-x"], "velc: unknown option -x"),
    ([src, src, "-o", out], f"velc: more than one source file ({src} and {src})"),
    ([os.path.join(work, "missing.ns"), "-o", out], f"velc: cannot read {os.path.join(work, 'missing.ns')}"),
]
for args, want in cli_cases:
    if os.path.exists(out):
        os.remove(out)
    p = subprocess.run([velc] + args, capture_output=True, text=True, timeout=60)
    first = p.stderr.splitlines()[0] if p.stderr else ""
    if p.returncode != 1 or first != want or os.path.exists(out):
        failures.append(f"velc {' '.join(args)}: status {p.returncode}, first line {first!r}, expected {want!r}")

for f in failures:
    print("FAIL", f)
print(f"{len(sources) + 1 + len(cli_cases) - len(failures)} of {len(sources) + 1 + len(cli_cases)} cases as expected")
sys.exit(1 if failures else 0)
