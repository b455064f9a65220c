"""Every ```python block of README.md runs as written: each in a fresh
interpreter, with this kestrano first on the path, in a directory holding the
files the blocks read (fleet.parquet, and vins/, a directory of Parquet files,
for the Spark recipe). So does the Spark recipe's cluster set-up: the node
environment installed as the README says, from the wheel of `make wheel`, runs
the README's spark-submit line as a user runs it with .venv's spark-submit. A
README edit that breaks either fails here."""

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
from packaging.requirements import Requirement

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


def spark_args(workdir):
    """spark-submit's options for Spark as the suite runs it: a small local
    master on the loopback address, its scratch files in the test's directory."""
    assert os.environ.get("JAVA_HOME") or shutil.which("java"), \
        "Spark needs a Java runtime: scripts/setup.sh installs one"
    # The driver logs only warnings and errors, so that a failed job's own
    # error ends its output.
    conf = {"spark.log.level": "WARN", "spark.ui.enabled": "false",
            "spark.driver.host": "127.0.0.1",
            "spark.driver.bindAddress": "127.0.0.1",
            "spark.local.dir": str(workdir / "spark-local"),
            # Spark splits these options as a shell would.
            "spark.driver.extraJavaOptions": shlex.quote(f"-Djava.io.tmpdir={workdir}")}
    args = ["--master", "local[2]"]
    for setting in conf.items():
        args += ["--conf", "=".join(setting)]
    return args


def spark_env(workdir):
    """That Spark started from this interpreter, with Python workers that run it."""
    return {"PYSPARK_PYTHON": sys.executable, "SPARK_LOCAL_IP": "127.0.0.1",
            "PYSPARK_SUBMIT_ARGS": shlex.join([*spark_args(workdir), "pyspark-shell"]),
            "KESTRANO_NUM_THREADS": "2"}


def check_outputs(code, workdir):
    for name, rows in OUTPUTS.items():
        if f'"{name}"' in code:
            assert pq.read_table(workdir / name).num_rows == rows, name


@pytest.mark.parametrize("code", readme_blocks())
def test_readme_block_runs_as_written(code, workdir):
    path = [str(Path(kestrano.__file__).parents[1]), os.environ.get("PYTHONPATH", "")]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, path)))
    if "pyspark" in code:
        env.update(spark_env(workdir))
    run = subprocess.run([sys.executable, "-c", code], cwd=workdir, env=env,
                         capture_output=True, text=True, timeout=600)
    assert run.returncode == 0, run.stderr[-4000:]
    check_outputs(code, workdir)


# The cluster set-up of the Spark section: a pip line that installs the wheel
# and what it needs into the node environment, a spark-submit line that names
# that environment's interpreter, and what that line needs first with the
# spark-submit of .venv (pip's pyspark).
CLUSTER_SECTION = re.compile(r"^## More than one machine\n(.*?)(?=^## )", re.S | re.M)
NODE_INSTALL = re.compile(r"`(/\S+)/bin/pip install ([^`]+)`")
SPARK_SUBMIT = re.compile(r"`PYSPARK_PYTHON=(/\S+)/bin/python spark-submit ([^`]+)`")
EXPORT = re.compile(r"`(export [^`]+)`")
# pyarrow, pandas and what they need, at .venv's versions (scripts/setup.sh).
WHEELHOUSE = REPO / "build" / "wheelhouse"


def test_readme_cluster_install_runs_the_readme_spark_submit_line(wheel, workdir):
    text = README.read_text()
    section = CLUSTER_SECTION.search(text).group(1)
    [(home, install)] = NODE_INSTALL.findall(section)
    [(python_home, submit)] = SPARK_SUBMIT.findall(section)
    assert python_home == home
    [job] = [code for code in BLOCK.findall(text) if "mapInArrow" in code]
    assert WHEELHOUSE.is_dir(), f"no {WHEELHOUSE}: scripts/setup.sh fills it"

    # The node environment, in the test's directory, made and filled as the
    # README says, without a network.
    node = workdir / home.lstrip("/")
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PYTHON", "PYSPARK", "PIP"))}
    subprocess.run([sys.executable, "-m", "venv", node], check=True, env=env)
    packages = [str(wheel) if word.endswith(".whl") else word for word in shlex.split(install)]
    # The wheelhouse has only .venv's pandas: the line itself must keep out
    # pandas 3, which a node would get from PyPI otherwise.
    [pandas] = [r for r in map(Requirement, shlex.split(install)) if r.name == "pandas"]
    assert not pandas.specifier.contains("3.0.0"), pandas
    pip = subprocess.run([node / "bin" / "pip", "install", "-q", "--no-index", "--no-cache-dir",
                          "--find-links", WHEELHOUSE, *packages],
                         capture_output=True, text=True, env=env)
    assert pip.returncode == 0, pip.stderr

    # The README's line as a user runs it after set-up: in a shell whose PATH
    # finds .venv's spark-submit first and that has nothing else set, after
    # the README's exports, run from the repository. The line gets the
    # suite's local master (its cores per task capped at local[2]'s), thread
    # count and loopback and scratch settings; the job is the README's Spark
    # block.
    words = shlex.split(submit)
    at = words.index("--master")
    del words[at:at + 2]
    *options, script = [re.sub(r"^spark\.task\.cpus=\d+$", "spark.task.cpus=2", w) for w in words]
    (workdir / script).write_text(job)
    suite = [*spark_args(workdir), "--conf", "spark.executorEnv.KESTRANO_NUM_THREADS=2"]
    line = (f"PYSPARK_PYTHON={shlex.quote(str(node / 'bin' / 'python'))} "
            + shlex.join(["spark-submit", *options, *suite, script]))
    shell = "\n".join(["set -e", f"cd {shlex.quote(str(REPO))}", *EXPORT.findall(section),
                        f"cd {shlex.quote(str(workdir))}", line])
    user = {"PATH": os.pathsep.join([str(Path(sys.prefix) / "bin"), os.environ["PATH"]]),
            "HOME": os.environ.get("HOME", str(workdir)),
            # Spark's own addresses on the loopback interface, as the options
            # above bind the driver there.
            "SPARK_LOCAL_IP": "127.0.0.1"}
    if os.environ.get("JAVA_HOME"):
        user["JAVA_HOME"] = os.environ["JAVA_HOME"]
    run = subprocess.run(["bash", "-c", shell], env=user, stdin=subprocess.DEVNULL,
                         capture_output=True, text=True, timeout=600)
    # spark-submit passes the driver's stderr on to its stdout.
    output = run.stderr + run.stdout
    assert run.returncode == 0, output[-4000:]
    check_outputs(job, workdir)
    # The node's pandas is one that pyspark supports: it warns on every job
    # with any other.
    assert "does not yet fully support pandas" not in output, output[-4000:]
    # The environment takes 0.4 GB, and pytest keeps the directories of its
    # last runs: it goes once it has served.
    shutil.rmtree(node)
