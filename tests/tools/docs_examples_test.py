#!/usr/bin/env python3
"""The NewtonScript examples of the documentation run as documented.

Every ```newtonscript block of the given Markdown files is compiled with
velc and run with vel (with a heap large enough for any of them). A comment
at the end of a line that calls Print, Write or PrettyPrint gives the line
of standard output that the call writes; comment lines right after it,
with their // under its //, give the lines it writes next. Standard output must be exactly those lines, in
order. Blocks without such comments (their output is shown in the text
around them) and blocks with a remove script (whose output comes after
the install script's) are only compiled and run, and must succeed. A block
followed at once by a transcript ("$ velc ...", "$ vel ...", then what vel
wrote) is run as the transcript shows, and vel must write the rest of it.

usage: docs_examples_test.py VELC VEL WORK_DIR FILE.md...
"""
import os
import re
import subprocess
import sys

velc, vel, work = sys.argv[1:4]
os.makedirs(work, exist_ok=True)
OUTPUT_LINE = re.compile(r"^.*\b(?:Print|Write|PrettyPrint)\(.*?//\s?(.*)$")
CONTINUATION = re.compile(r"^\s*//\s?(.*)$")


def expectations(block):
    expect, column = [], None
    for line in block.split("\n"):
        m = OUTPUT_LINE.match(line)
        if m:
            expect.append(m.group(1).rstrip())
            column = line.rfind("//", 0, m.start(1))
            continue
        m = CONTINUATION.match(line)
        if m and column is not None and line.index("//") == column:
            expect.append(m.group(1).rstrip())
            continue
        column = None
    return expect


failures, count = [], 0
for md in sys.argv[4:]:
    with open(md, encoding="utf-8") as f:
        blocks = re.findall(r"```newtonscript\n(.*?)```(?:\s*```\n(\$ .*?)```)?", f.read(), re.S)
    for index, (block, transcript) in enumerate(blocks):
        count += 1
        name = f"{os.path.basename(md)[:-3]}_{index}"
        src, pkg = os.path.join(work, name + ".ns"), os.path.join(work, name + ".pkg")
        if transcript and re.search(r"^\$ velc .*\n(?:.*\n)*?\$ vel ", transcript, re.M):
            # A transcript right after the example ("$ velc ...", "$ vel ...",
            # then what vel wrote) is run as shown, in its own folder so the
            # file names match, and vel's output must be the rest of it.
            lines = transcript.rstrip("\n").split("\n")
            velc_args = next(l for l in lines if l.startswith("$ velc ")).split()[2:]
            vel_at = next(i for i, l in enumerate(lines) if l.startswith("$ vel "))
            vel_args, shown = lines[vel_at].split()[2:], lines[vel_at + 1:]
            folder = os.path.join(work, name)
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, velc_args[velc_args.index("-o") - 1]), "w", encoding="utf-8") as f:
                f.write(block)
            c = subprocess.run([velc] + velc_args, cwd=folder, capture_output=True, text=True, timeout=60)
            p = subprocess.run([vel] + vel_args, cwd=folder, capture_output=True, text=True, input="", timeout=60)
            if c.returncode != 0 or (p.stdout + p.stderr).splitlines() != shown:
                failures.append(f"{md} example {index + 1}: the transcript differs\n  shown {shown}\n"
                                f"  wrote {(p.stdout + p.stderr).splitlines()}\n  velc {c.stderr}")
            continue
        with open(src, "w", encoding="utf-8") as f:
            f.write(block)
        c = subprocess.run([velc, src, "-o", pkg], capture_output=True, text=True, timeout=60)
        if c.returncode != 0:
            failures.append(f"{md} example {index + 1}: velc failed:\n{c.stderr}")
            continue
        p = subprocess.run([vel, "-H", "262144", pkg], capture_output=True, text=True, input="", timeout=60)
        expect = expectations(block)
        checked = expect and "onremove" not in block
        if p.returncode != 0 or (checked and p.stdout.splitlines() != expect):
            failures.append(f"{md} example {index + 1}: status {p.returncode}\n  wrote    {p.stdout.splitlines()}\n"
                            f"  expected {expect if checked else '(not checked)'}\n  stderr {p.stderr.splitlines()[:1]}")

for line in failures:
    print("FAIL", line)
print(f"{count - len(failures)} of {count} examples as documented")
sys.exit(1 if failures else 0)
