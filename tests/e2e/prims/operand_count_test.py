#!/usr/bin/env python3
"""Every freq-func primitive counts its operands before it looks at any:
with one operand fewer than it takes (each of a kind it would refuse), the
run ends with the reference stack's underflow report, not with the
primitive's own operand check, and a delegating primitive (stringer, the
String orderings) starts no call.

Usage: operand_count_test.py VELASM VEL SCRATCH_DIR
"""
import os
import subprocess
import sys

# name, operands taken
PRIMITIVES = [
    ("add", 2), ("subtract", 2), ("aref", 2), ("set-aref", 3), ("equals", 2),
    ("not", 1), ("not-equals", 2), ("multiply", 2), ("divide", 2), ("div", 2),
    ("less-than", 2), ("greater-than", 2), ("greater-or-equal", 2),
    ("less-or-equal", 2), ("bit-and", 2), ("bit-or", 2), ("bit-not", 1),
    ("new-iterator", 2), ("length", 1), ("clone", 1), ("set-class", 2),
    ("add-array-slot", 2), ("stringer", 1), ("has-path", 2), ("class-of", 1),
]

# Operands no primitive taking two or three accepts as its lower ones.
WRONG = ['"text"', '"more"']


def main():
    velasm, vel, scratch = sys.argv[1:4]
    os.makedirs(scratch, exist_ok=True)
    failures = []
    for index, (name, count) in enumerate(PRIMITIVES):
        pushes = WRONG[:count - 1]
        code = " ".join("push-literal " + p for p in pushes)
        # push-literal with an index below 7 is one byte; freq-func takes
        # the long form from index 7 on.
        next_pc = len(pushes) + (1 if index < 7 else 3)
        src = os.path.join(scratch, name + ".vasm")
        pkg = os.path.join(scratch, name + ".pkg")
        with open(src, "w") as f:
            f.write("part {\n  devInstallScript: func(part, remove) {\n"
                    "    %s\n    freq-func %d\n    return\n  },\n"
                    "}\n" % (code, index))
        subprocess.run([velasm, src, "-o", pkg], check=True)
        run = subprocess.run([vel, pkg], capture_output=True, text=True)
        want = ("PopRef: Ref stack underflow\n\nFunction stack:\n"
                "0: devInstallScript (next PC = 0x%X)\n" % next_pc)
        if run.returncode != 1 or run.stderr != want or run.stdout != "":
            failures.append("%s (%d operands, %d given): status %d\nstdout: %r\nstderr: %r\nwanted: %r"
                            % (name, count, count - 1, run.returncode, run.stdout, run.stderr, want))
    for f in failures:
        print(f)
    print("%d of %d primitives checked their operand count first"
          % (len(PRIMITIVES) - len(failures), len(PRIMITIVES)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
