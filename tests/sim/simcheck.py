#!/usr/bin/python3
"""Runs parlivox-sim for the test suite.

  simcheck.py SIM same ARGS...   the same arguments twice give the same trace line
  simcheck.py SIM held ARGS...   the run ends with "invariants: held"
"""
import subprocess
import sys


def run(sim, args):
    done = subprocess.run([sim, "--quiet"] + args, capture_output=True, text=True, timeout=600)
    trace = [l for l in done.stdout.splitlines() if l.startswith("trace: ")]
    verdict = [l for l in done.stdout.splitlines() if l.startswith("invariants: ")]
    return done.returncode, trace, verdict, done.stdout + done.stderr


def main():
    sim, mode, args = sys.argv[1], sys.argv[2], sys.argv[3:]
    code, trace, verdict, out = run(sim, args)
    if len(trace) != 1 or len(verdict) != 1:
        print(out)
        print("FAIL: no single trace and verdict line")
        return 1
    if mode == "same":
        code2, trace2, _, out2 = run(sim, args)
        print(trace[0], "/", trace2[0] if trace2 else "(none)")
        if trace != trace2 or code != code2:
            print(out, out2)
            print("FAIL: the same arguments gave two different runs")
            return 1
        return 0
    print(out)
    if code != 0 or verdict[0] != "invariants: held":
        print("FAIL: " + " ".join(args))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
