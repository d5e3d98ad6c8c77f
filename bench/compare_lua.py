#!/usr/bin/env python3
"""Vel against Lua 5.4 on the benchmark programs.

Compiles every NAME.ns of the benchmark folder with velc, then runs each
program with vel and its NAME.lua twin with lua5.4, alternating, for several
rounds, checks that both print the same thing, and prints the median
processor times (user + system), their ratios (vel / lua) and the geometric
mean of the ratios. Only ratios measured in one run mean anything on a
shared machine.

lua5.4 comes from the Debian package of that name:
    apt-get install lua5.4
(the script installs it with apt-get when it is missing and it runs as root;
likewise gnuplot-nox for the chart that --svg writes).

With --baseline DIR, a second build (for example one of an earlier
commit) runs in the same rounds, in turn with the first and lua5.4, each
with the packages its own velc writes, and its ratios are printed below.

usage: bench/compare_lua.py [--build DIR] [--bench DIR] [--rounds N]
                            [--only NAME,...] [--svg FILE] [--baseline DIR]
"""
import argparse
import atexit
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The heap each program gets; arrays holds 2,000,000 elements.
HEAP = {"arrays": "67108864"}
DEFAULT_HEAP = "8388608"


def ensure_lua():
    lua = shutil.which("lua5.4")
    if lua:
        return lua
    if os.geteuid() == 0 and shutil.which("apt-get"):
        print("lua5.4 is missing; installing the Debian package lua5.4", file=sys.stderr)
        subprocess.run(["apt-get", "install", "-y", "lua5.4"], check=False,
                       stdout=subprocess.DEVNULL)
        lua = shutil.which("lua5.4")
    if not lua:
        sys.exit("lua5.4 not found: install it with `apt-get install lua5.4`")
    return lua


def timed(cmd):
    """Runs cmd; its processor time (user + system) and its output. On a
    shared machine processor time drifts far less than wall time."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        p = subprocess.Popen(cmd, stdout=out, stderr=err)
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        if p.returncode != 0:
            sys.exit("%s failed (%d): %s" % (" ".join(cmd), p.returncode, err.read().decode()))
        return usage.ru_utime + usage.ru_stime, out.read()


def write_svg(path, rows, geo):
    """A bar chart of the ratios, drawn with gnuplot when it is there."""
    gnuplot = shutil.which("gnuplot")
    if not gnuplot and os.geteuid() == 0 and shutil.which("apt-get"):
        print("gnuplot is missing; installing the Debian package gnuplot-nox", file=sys.stderr)
        subprocess.run(["apt-get", "install", "-y", "gnuplot-nox"], check=False, stdout=subprocess.DEVNULL)
        gnuplot = shutil.which("gnuplot")
    if not gnuplot:
        print("gnuplot not found (apt-get install gnuplot-nox): no chart written", file=sys.stderr)
        return
    with tempfile.NamedTemporaryFile("w", suffix=".dat", delete=False) as d:
        for name, _, _, ratio in rows:
            d.write('"%s" %.3f\n' % (name, ratio))
        d.write('"geo. mean" %.3f\n' % geo)
        data = d.name
    script = """
set terminal svg size 640,360 font "sans,12"
set output "%s"
set style fill solid 0.8
set boxwidth 0.6
set ylabel "vel time / lua5.4 time"
set yrange [0:*]
set grid ytics
unset key
set arrow from graph 0, first 1 to graph 1, first 1 nohead dt 2 lc rgb "#aa0000"
plot "%s" using 0:2:xtic(1) with boxes lc rgb "#3366aa", \
     "" using 0:2:(sprintf("%%.2f", $2)) with labels offset 0,0.7
""" % (path, data)
    subprocess.run([gnuplot], input=script.encode(), check=True)
    os.unlink(data)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--bench", default=os.path.join(ROOT, "..", "shared", "bench"))
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--only", default="")
    ap.add_argument("--svg", default="")
    ap.add_argument("--baseline", default="",
                    help="another build, run in turn with the same rounds; its ratios are printed too")
    args = ap.parse_args()

    lua = ensure_lua()
    vel = os.path.join(args.build, "vel")
    velc = os.path.join(args.build, "tools", "velc", "velc")
    tools = [vel, velc]
    if args.baseline:
        base_vel = os.path.join(args.baseline, "vel")
        base_velc = os.path.join(args.baseline, "tools", "velc", "velc")
        tools += [base_vel, base_velc]
    for tool in tools:
        if not os.path.exists(tool):
            sys.exit("%s is missing: build first" % tool)
    bench = os.path.abspath(args.bench)
    names = sorted(f[:-3] for f in os.listdir(bench) if f.endswith(".ns")
                   and os.path.exists(os.path.join(bench, f[:-3] + ".lua")))
    if args.only:
        names = [n for n in names if n in args.only.split(",")]
    tmp = tempfile.mkdtemp(prefix="vel-bench-")
    atexit.register(shutil.rmtree, tmp, True)  # also when a run stops the script
    for n in names:
        subprocess.run([velc, os.path.join(bench, n + ".ns"), "-o", os.path.join(tmp, n + ".pkg")], check=True)
        if args.baseline:
            # each build runs the package its own velc (and prelude) makes
            subprocess.run([base_velc, os.path.join(bench, n + ".ns"), "-o", os.path.join(tmp, n + ".base.pkg")],
                           check=True)

    rows, base_rows = [], []
    for n in names:
        vcmd = [vel, "-H", HEAP.get(n, DEFAULT_HEAP), os.path.join(tmp, n + ".pkg")]
        lcmd = [lua, os.path.join(bench, n + ".lua")]
        bcmd = [base_vel, "-H", HEAP.get(n, DEFAULT_HEAP), os.path.join(tmp, n + ".base.pkg")] if args.baseline else None
        vt, lt, bt = [], [], []
        for _ in range(args.rounds):
            t, vout = timed(vcmd)
            vt.append(t)
            t, lout = timed(lcmd)
            lt.append(t)
            if vout.split() != lout.split():
                sys.exit("%s: vel printed %r, lua5.4 printed %r" % (n, vout, lout))
            if bcmd:
                t, bout = timed(bcmd)
                bt.append(t)
                if bout.split() != lout.split():
                    sys.exit("%s: the baseline vel printed %r, lua5.4 printed %r" % (n, bout, lout))
        vm, lm = statistics.median(vt), statistics.median(lt)
        rows.append((n, vm, lm, vm / lm))
        line = "%-8s vel %7.3fs  lua %7.3fs  ratio %6.2f" % (n, vm, lm, vm / lm)
        if bcmd:
            bm = statistics.median(bt)
            base_rows.append((n, bm, lm, bm / lm))
            line += "   baseline %7.3fs  ratio %6.2f" % (bm, bm / lm)
        print(line, flush=True)
    if not rows:
        sys.exit("no programs")
    geo = math.exp(sum(math.log(r[3]) for r in rows) / len(rows))
    print()
    print("| " + " | ".join(r[0] for r in rows) + " | geometric mean |")
    print("|" + "---|" * (len(rows) + 1))
    print("| " + " | ".join("%.2f" % r[3] for r in rows) + " | %.2f |" % geo)
    if base_rows:
        base_geo = math.exp(sum(math.log(r[3]) for r in base_rows) / len(base_rows))
        print("| " + " | ".join("%.2f" % r[3] for r in base_rows) + " | %.2f | (baseline)" % base_geo)
    if args.svg:
        write_svg(args.svg, rows, geo)


if __name__ == "__main__":
    main()
