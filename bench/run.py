"""`make bench`: runs every benchmark of the package and prints its figures.

Each benchmark is a script of its own in this folder (bench_*.py); they print
ratios and rates measured in one run and never pass or fail on a time."""

import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent


def import_time():
    runs = []
    for _ in range(5):
        out = subprocess.run(
            [sys.executable, "-X", "importtime", "-c", "import kestrano"],
            capture_output=True, text=True, check=True)
        last = [line for line in out.stderr.splitlines() if line.rstrip().endswith("| kestrano")]
        runs.append(int(last[-1].split("|")[1]))
    print(f"import kestrano: {min(runs)} us (best of 5, cumulative, reads no data)")


def main():
    only = sys.argv[1:]
    print(f"# kestrano benchmarks ({time.strftime('%Y-%m-%d %H:%M:%S')})")
    import_time()
    for script in sorted(HERE.glob("bench_*.py")):
        if only and script.stem not in only:
            continue
        print(f"\n## {script.stem}", flush=True)
        subprocess.run([sys.executable, str(script)], check=False)


if __name__ == "__main__":
    main()
