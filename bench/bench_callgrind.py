"""Instructions per decode, counted by callgrind: a repeatable figure.

Runs `valgrind --tool=callgrind` over three subprocesses that load kestrano
and a fixed list of N VINs (the first N of the benchmark corpus): one decodes
nothing, one decodes the list once, one twice. The differences of their
instruction totals, divided by N, give the instructions of a cold decode
(first pass, the thread's caches filling) and of a warm one (second pass).
Timing noise from other processes does not enter these counts.

    python bench/bench_callgrind.py [--count N] [--full] [--function decode_json|decode]
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import bench_decode  # noqa: E402  (the corpus helpers; imports no kestrano)

CHILD = """
import json, sys
import kestrano
vins = json.load(open(sys.argv[1]))
rounds, function, full = int(sys.argv[2]), sys.argv[3], sys.argv[4] == "1"
fn = getattr(kestrano, function)
kestrano.decode_json("")  # import-time work and first-call set-up, in every run
for _ in range(rounds):
    for v in vins:
        fn(v, full=full)
"""


def instructions(corpus_path, rounds, function, full, workdir):
    out = Path(workdir) / f"callgrind.{rounds}.out"
    cmd = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
           "--dump-instr=no", "--compress-strings=no",
           sys.executable, "-c", CHILD, corpus_path, str(rounds), function, "1" if full else "0"]
    # One worker thread is plenty; the decode runs on the calling thread.
    env = dict(os.environ, KESTRANO_NUM_THREADS="1")
    subprocess.run(cmd, check=True, capture_output=True, env=env)
    for line in out.read_text().splitlines():
        m = re.match(r"(?:summary|totals):\s+(\d+)", line)
        if m:
            return int(m.group(1))
    raise RuntimeError("no instruction total in the callgrind output")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=2000)
    parser.add_argument("--function", default="decode_json", choices=["decode_json", "decode"])
    parser.add_argument("--full", action="store_true")
    args = parser.parse_args()
    if shutil.which("valgrind") is None:
        print("valgrind is not installed; skipped")
        return 0

    vins = bench_decode.corpus(bench_decode.SNAPSHOT, args.count)
    with tempfile.TemporaryDirectory() as workdir:
        corpus_path = str(Path(workdir) / "vins.json")
        Path(corpus_path).write_text(json.dumps(vins))
        counts = [instructions(corpus_path, r, args.function, args.full, workdir)
                  for r in (0, 1, 2)]
    cold = (counts[1] - counts[0]) / len(vins)
    warm = (counts[2] - counts[1]) / len(vins)
    call = f"{args.function}(full={args.full})"
    print(f"{call} over {len(vins)} VINs: cold {cold:,.0f} instructions per decode, "
          f"warm {warm:,.0f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
