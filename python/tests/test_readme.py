"""Every ```python block of README.md runs as written: each in a fresh
interpreter, with this kestrano first on the path, in a directory holding the
files the blocks read (fleet.parquet, and vins/, a directory of Parquet files,
for the Spark recipe). A README edit that breaks a block fails here."""

import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

import pyarrow as pa
import pyarrow.parquet as pq
import pytest

import kestrano
from conftest import REPO
from stream_helpers import VINS

README = REPO / "README.md"
BLOCK = re.compile(r"^```python\n(.*?)^```$", re.S | re.M)
HEADING = re.compile(r"^## (.+)$", re.M)

FLEET_VINS = kestrano.generate(300, seed=3) + VINS + [None, "", "not a vin"]
SPARK_VINS = [kestrano.generate(400, seed=4), VINS + ["1HGCM82633A004353", None]]

# What a block that names one of these outputs must leave there: one decoded
# row per input row.
OUTPUTS = {"fleet_decoded.parquet": len(FLEET_VINS),
           "vins_decoded/": sum(map(len, SPARK_VINS))}


def readme_blocks():
    """The python blocks of the README, each named after the section it is in."""
    text = README.read_text()
    blocks = []
    for n, block in enumerate(BLOCK.finditer(text), 1):
        headings = HEADING.findall(text, 0, block.start())
        section = re.sub(r"\W+", "-", headings[-1].lower()) if headings else "top"
        blocks.append(pytest.param(block.group(1), id=f"{n}-{section}"))
    return blocks


@pytest.fixture
def workdir(tmp_path):
    """The files the README's blocks read, under the names they use."""
    pq.write_table(pa.table({"unit": range(len(FLEET_VINS)), "vin": FLEET_VINS}),
                   tmp_path / "fleet.parquet")
    (tmp_path / "vins").mkdir()
    for k, vins in enumerate(SPARK_VINS):
        pq.write_table(pa.table({"vin": vins}), tmp_path / "vins" / f"part-{k}.parquet")
    return tmp_path


def spark_env(workdir):
    """Spark as the suite runs it: a small local master on the loopback address,
    its scratch files in the test's directory, and Python workers that run this
    interpreter."""
    assert os.environ.get("JAVA_HOME") or shutil.which("java"), \
        "Spark needs a Java runtime: scripts/setup.sh installs one"
    conf = {"spark.ui.enabled": "false", "spark.driver.host": "127.0.0.1",
            "spark.driver.bindAddress": "127.0.0.1",
            "spark.local.dir": str(workdir / "spark-local"),
            # Spark splits these options as a shell would.
            "spark.driver.extraJavaOptions": shlex.quote(f"-Djava.io.tmpdir={workdir}")}
    args = ["--master", "local[2]"]
    for setting in conf.items():
        args += ["--conf", "=".join(setting)]
    return {"PYSPARK_PYTHON": sys.executable, "SPARK_LOCAL_IP": "127.0.0.1",
            "PYSPARK_SUBMIT_ARGS": shlex.join([*args, "pyspark-shell"]),
            "KESTRANO_NUM_THREADS": "2"}


@pytest.mark.parametrize("code", readme_blocks())
def test_readme_block_runs_as_written(code, workdir):
    path = [str(Path(kestrano.__file__).parents[1]), os.environ.get("PYTHONPATH", "")]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, path)))
    if "pyspark" in code:
        env.update(spark_env(workdir))
    run = subprocess.run([sys.executable, "-c", code], cwd=workdir, env=env,
                         capture_output=True, text=True, timeout=600)
    assert run.returncode == 0, run.stderr[-4000:]

    for name, rows in OUTPUTS.items():
        if f'"{name}"' in code:
            assert pq.read_table(workdir / name).num_rows == rows, name
