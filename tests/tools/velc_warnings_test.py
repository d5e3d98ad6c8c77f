#!/usr/bin/env python3
"""Warnings of velc.

Every NAME.ns in velc_warnings/ compiles with the warnings that
expected.txt lists for NAME, in order ("NAME line:col: message"; a line
with the name alone expects none). Each is printed as
path:line:col: warning: message, then the source line and a caret under
the column; the package is written and the status is 0. With -Werror the
same warnings are printed, then one line saying they count as errors; no
package is written and the status is 1.

usage: velc_warnings_test.py VELC CASES_DIR WORK_DIR
"""
import os
import subprocess
import sys

velc, cases, work = sys.argv[1:4]
os.makedirs(work, exist_ok=True)
failures = []

expected = {}
with open(os.path.join(cases, "expected.txt"), encoding="utf-8") as f:
    for line in f:
        if not line.strip():
            continue
        name, _, rest = line.rstrip("\n").partition(" ")
        expected.setdefault(name, [])
        if rest:
            expected[name].append(rest)


def want_lines(path, items):
    with open(path, encoding="utf-8") as f:
        src = f.read().split("\n")
    out = []
    for item in items:
        pos, message = item.split(": ", 1)
        line, col = (int(x) for x in pos.split(":"))
        out += [f"{path}:{line}:{col}: warning: {message}", src[line - 1], " " * (col - 1) + "^"]
    return out


def compile_case(name, path, extra):
    out = os.path.join(work, name + ".pkg")
    if os.path.exists(out):
        os.remove(out)
    p = subprocess.run([velc, path, "-o", out] + extra, capture_output=True, text=True, timeout=60)
    return p, os.path.exists(out)


sources = sorted(n[:-3] for n in os.listdir(cases) if n.endswith(".ns"))
for name in sources:
    if name not in expected:
        failures.append(f"{name}: no expectation in expected.txt")
        continue
    path = os.path.join(cases, name + ".ns")
    want = want_lines(path, expected.pop(name))
    p, written = compile_case(name, path, [])
    if p.returncode != 0 or not written:
        failures.append(f"{name}: status {p.returncode}, package written: {written}\n{p.stderr}")
    if p.stderr.splitlines() != want:
        failures.append(f"{name}: got\n{p.stderr}expected\n" + "\n".join(want))
    p, written = compile_case(name, path, ["-Werror"])
    n = len(want) // 3
    if n == 0:
        if p.returncode != 0 or not written or p.stderr:
            failures.append(f"{name} -Werror: no warnings, yet status {p.returncode}, written {written}\n{p.stderr}")
        continue
    last = f"velc: -Werror: {n} warning{'s' if n > 1 else ''} treated as error{'s' if n > 1 else ''}, no package written"
    if p.returncode != 1 or written or p.stderr.splitlines() != want + [last]:
        failures.append(f"{name} -Werror: status {p.returncode}, written {written}, got\n{p.stderr}")
for name in expected:
    failures.append(f"{name}: expected.txt names a case with no source")

for f in failures:
    print("FAIL", f)
print(f"{len(sources) - len(failures)} of {len(sources)} cases as expected")
sys.exit(1 if failures else 0)
