#!/usr/bin/env python3
"""The function stack entries each prelude function takes.

For every line "k | expression" of prelude_depth/cases.txt a program runs
the expression at the bottom of a recursion of 14 - k levels below the
install script (it must succeed) and of 15 - k levels (it must end with
"PushFunction: function stack size limit reached"). Together the two runs
pin k: the deepest recursion that still works under the expression.

usage: prelude_depth_test.py VELC VEL CASES WORK_DIR
"""
import os
import subprocess
import sys

velc, vel, cases, work = sys.argv[1:5]
os.makedirs(work, exist_ok=True)
LIMIT = "PushFunction: function stack size limit reached"
PROGRAM = """global Probe(n) if n = 0 then begin local r := {expr}; 0 end else begin local r := Probe(n - 1); r end;
Probe({levels});
Print("ran");
"""


def run(index, expr, levels):
    src = os.path.join(work, f"case{index}_{levels}.ns")
    pkg = src[:-3] + ".pkg"
    with open(src, "w") as f:
        f.write(PROGRAM.format(expr=expr, levels=levels))
    c = subprocess.run([velc, src, "-o", pkg], capture_output=True, text=True, timeout=60)
    if c.returncode != 0:
        return None, "velc: " + c.stderr
    p = subprocess.run([vel, pkg], input="a line\n", capture_output=True, text=True, timeout=60)
    return p, None


failures = []
count = 0
with open(cases, encoding="utf-8") as f:
    table = [line.rstrip("\n").split(" | ", 1) for line in f if line.strip() and not line.startswith("#")]
for index, (k, expr) in enumerate(table):
    count += 1
    k = int(k)
    # Probe(n) itself holds n + 1 entries above the install script.
    deepest = 14 - k
    ok, err = run(index, expr, deepest)
    if err or ok.returncode != 0 or not ok.stdout.endswith("\"ran\"\n"):
        failures.append(f"{expr}: {deepest} levels should run, got {err or ok.stderr.splitlines()[:1]}")
        continue
    over, err = run(index, expr, deepest + 1)
    if err or over.returncode != 1 or not over.stderr.startswith(LIMIT):
        failures.append(f"{expr}: {deepest + 1} levels should reach the stack limit, got "
                        f"status {over.returncode if over else '-'} {err or over.stderr.splitlines()[:1]}")

for line in failures:
    print("FAIL", line)
print(f"{count - len(failures)} of {count} depths as pinned")
sys.exit(1 if failures else 0)
