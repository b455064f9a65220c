"""Compares the speed of two builds of kestrano, measured in one run.

Runs the same measurements with the kestrano found in BASELINE_DIR and with
the one found in CANDIDATE_DIR (default: the build tree's package), each in a
child process of its own, the two builds alternating for a few rounds, and
prints each build's median and the ratio candidate / baseline (above 1:
the candidate is faster):
  - decode, decode(full=True): warm single-VIN rate on one core, over the
    corpus of bench_decode.py;
  - decode_batch, decode_batch(full=True): VINs/s on all cores, 200,000 VINs
    of kestrano.generate;
  - DecodeStream.to_pandas(): rows/s over a Parquet file of those VINs.
Never passes or fails on a time.

    python bench/compare_speed.py BASELINE_DIR [--candidate DIR] [--rounds N]
        [--only NAME ...]   (NAME: decode, decode_full, batch, batch_full, pandas)
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
sys.path.insert(0, str(HERE))

import bench_decode  # noqa: E402  (the corpus helpers; imports no kestrano)

CHILD = r"""
import json, sys, time
import kestrano
mode, corpus = sys.argv[1], sys.argv[2]

def rate(fn, items, rounds):
    best = 0.0
    for _ in range(rounds):
        t0 = time.perf_counter()
        fn(items)
        best = max(best, len(items) / (time.perf_counter() - t0))
    return best

if mode in ("decode", "decode_full"):
    vins = json.load(open(corpus))
    full = mode == "decode_full"
    def run(vs):
        for v in vs:
            kestrano.decode(v, full=full)
    run(vins)  # warm the caches
    print(rate(run, vins, 3))
elif mode in ("batch", "batch_full"):
    vins = json.load(open(corpus))
    full = mode == "batch_full"
    kestrano.decode_batch(vins[:1000], full=full)
    print(rate(lambda vs: kestrano.decode_batch(vs, full=full), vins, 3))
elif mode == "pandas":
    import pyarrow.parquet as pq
    rows = pq.read_metadata(corpus).num_rows
    kestrano.decode_stream(corpus, vin_column="vin").to_pandas()  # warm
    best = 0.0
    for _ in range(3):
        t0 = time.perf_counter()
        df = kestrano.decode_stream(corpus, vin_column="vin").to_pandas()
        best = max(best, rows / (time.perf_counter() - t0))
        del df
    print(best)
"""

MEASURES = [
    ("decode", "decode, 1 core, VINs/s", {"KESTRANO_NUM_THREADS": "1"}),
    ("decode_full", "decode(full=True), 1 core, VINs/s", {"KESTRANO_NUM_THREADS": "1"}),
    ("batch", "decode_batch, all cores, VINs/s", {}),
    ("batch_full", "decode_batch(full=True), all cores, VINs/s", {}),
    ("pandas", "to_pandas(), all cores, rows/s", {}),
]


def measure(folder, mode, corpus, env_extra):
    env = dict(os.environ, PYTHONPATH=str(folder), **env_extra)
    out = subprocess.run([sys.executable, "-c", CHILD, mode, corpus], env=env,
                         capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit(f"benchmark child failed ({folder}, {mode}):\n{out.stderr}")
    return float(out.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("baseline", help="folder holding the baseline kestrano package")
    parser.add_argument("--candidate", default=str(REPO / "build" / "dev" / "pkg"),
                        help="folder holding the kestrano package to compare")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--only", nargs="+", choices=[m for m, _, _ in MEASURES],
                        help="run only these measurements")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        single = str(Path(tmp) / "single.json")
        Path(single).write_text(json.dumps(bench_decode.corpus(bench_decode.SNAPSHOT, 20000)))
        made = subprocess.run(
            [sys.executable, "-c",
             "import json, sys, kestrano, pyarrow as pa, pyarrow.parquet as pq\n"
             "vins = list(kestrano.generate(200000, seed=20240611))\n"
             "json.dump(vins, open(sys.argv[1], 'w'))\n"
             "pq.write_table(pa.table({'vin': vins}), sys.argv[2])\n",
             str(Path(tmp) / "batch.json"), str(Path(tmp) / "vins.parquet")],
            env=dict(os.environ, PYTHONPATH=args.candidate), capture_output=True, text=True)
        if made.returncode != 0:
            raise SystemExit(f"could not write the corpora:\n{made.stderr}")
        corpora = {"decode": single, "decode_full": single, "batch": str(Path(tmp) / "batch.json"),
                   "batch_full": str(Path(tmp) / "batch.json"),
                   "pandas": str(Path(tmp) / "vins.parquet")}
        print(f"baseline {args.baseline}; candidate {args.candidate}; {args.rounds} rounds, "
              f"builds alternating; load average {os.getloadavg()[0]:.2f}")
        print(f"{'':44} {'baseline':>12} {'candidate':>12} {'ratio':>7}")
        for mode, label, env in MEASURES:
            if args.only and mode not in args.only:
                continue
            runs = {"baseline": [], "candidate": []}
            for _ in range(args.rounds):
                for side, folder in (("baseline", args.baseline), ("candidate", args.candidate)):
                    runs[side].append(measure(folder, mode, corpora[mode], env))
            base = statistics.median(runs["baseline"])
            cand = statistics.median(runs["candidate"])
            print(f"{label:44} {base:12,.0f} {cand:12,.0f} {cand / base:7.2f}", flush=True)


if __name__ == "__main__":
    main()
