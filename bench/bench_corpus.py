"""Corpus generation: VINs/s of generate (unfiltered, and with make and year
filters, which decode every candidate), time and size of sweep() and of its
pattern dimension, of pairwise() and of seeded() over the whole archive, each
with the peak RSS of the process that ran it.

Every measurement runs in a child process of its own, so its peak RSS is its
own; the baseline is a process that imported the module and touched the
archive (a cover_vins() call). Figures are measured in one run and printed;
the script never passes or fails on a time.

Usage: python bench/bench_corpus.py [--quick]   (--quick: smaller n)"""

import json
import subprocess
import sys

CHILD = r"""
import json, sys, time
import kestrano

def peak_kib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0

kestrano.cover_vins()  # the archive is touched before timing
call = sys.argv[1]
best = None
count = 0
for _ in range(int(sys.argv[2])):
    started = time.perf_counter()
    result = eval(call)
    elapsed = time.perf_counter() - started
    count = len(result)
    del result
    best = elapsed if best is None else min(best, elapsed)
print(json.dumps({"seconds": best, "count": count, "peak_kib": peak_kib()}))
"""


def run(call, repeats=1):
    out = subprocess.run([sys.executable, "-c", CHILD, call, str(repeats)],
                         capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit(f"{call}: {out.stderr.strip()}")
    return json.loads(out.stdout)


def main():
    quick = "--quick" in sys.argv
    n = 100_000 if quick else 1_000_000
    n_filtered = 5_000 if quick else 50_000

    base = run("[]")
    print(f"baseline (module imported, archive touched): "
          f"peak RSS {base['peak_kib'] / 1024:.0f} MiB")

    print("\ngenerate:")
    for label, call, size in [
        ("unfiltered", f"kestrano.generate({n}, seed=1)", n),
        ("make='HONDA'", f"kestrano.generate({n_filtered}, seed=1, make='HONDA')", n_filtered),
        ("year=2020", f"kestrano.generate({n_filtered}, seed=1, year=2020)", n_filtered),
        ("wmi='1HG'", f"kestrano.generate({n_filtered}, seed=1, wmi='1HG')", n_filtered),
    ]:
        r = run(call, repeats=3)
        print(f"  {label:<14} n={size:>9,}: {r['count'] / r['seconds']:>12,.0f} VINs/s "
              f"({r['seconds']:.3f} s, best of 3), peak RSS {r['peak_kib'] / 1024:.0f} MiB")

    print("\nwhole-archive corpora:")
    rows = [("sweep()", "kestrano.sweep()"),
            ("sweep(['pattern'])", "kestrano.sweep(['pattern'])"),
            ("sweep(['wmi'])", "kestrano.sweep(['wmi'])"),
            ("pairwise()", "kestrano.pairwise()"),
            ("seeded()", "kestrano.seeded()")]
    for label, call in rows:
        r = run(call, repeats=1 if quick else 3)
        print(f"  {label:<20} {r['count']:>10,} VINs in {r['seconds']:6.3f} s "
              f"({r['count'] / r['seconds']:>10,.0f} VINs/s), peak RSS "
              f"{r['peak_kib'] / 1024:.0f} MiB (+{(r['peak_kib'] - base['peak_kib']) / 1024:.0f})")


if __name__ == "__main__":
    main()
