"""A process forked while another thread decodes, or by the raw fork system
call after batches: the child must decode on its own (its first batch and
single decodes finish) and never wait for a lock that a thread of the parent
held at the moment of the fork, nor for the parent's worker threads.

Each scenario runs in a fresh interpreter in its own session, so that the
decoder's caches start cold and a hang fails the test (the interpreter kills
its children after a deadline, and the test kills the whole session)."""

import os
import signal
import subprocess
import sys

import pytest

import kestrano

PKG_DIR = os.path.dirname(os.path.dirname(kestrano.__file__))

# Forks the interpreter at several moments while a thread decodes batches of
# VINs nobody decoded yet (so shared caches are being built); every child
# decodes a batch of other fresh VINs, a few single VINs and a batch of the
# parent's VINs, then exits. The interpreter waits for each child with a
# deadline and kills it when the deadline passes.
FORK_WHILE_DECODING = r"""
import json, os, signal, sys, threading, time, warnings
warnings.simplefilter("ignore")  # fork with running threads warns
import kestrano

seed, forks, deadline = (int(a) for a in sys.argv[1:4])
parent_vins = kestrano.generate(30000, seed=seed)
child_vins = kestrano.generate(3000, seed=seed + 1000)
started = threading.Event()

def decode_in_parent():
    started.set()
    for k in range(0, len(parent_vins), 5000):
        part = parent_vins[k:k + 5000]
        if k % 10000 == 0:
            kestrano.decode_batch_json(part)
        else:
            kestrano.decode_batch(part, full=True)

worker = threading.Thread(target=decode_in_parent)
worker.start()
started.wait()
children = []
for i in range(forks):
    time.sleep(0.002 * (i + 1))
    pid = os.fork()
    if pid == 0:
        try:
            rows = json.loads(kestrano.decode_batch_json(child_vins))
            ok = len(rows) == len(child_vins) and all(
                r["vin"] == v for r, v in zip(rows, child_vins))
            ok = ok and kestrano.decode(child_vins[0])["vin"] == child_vins[0]
            ok = ok and json.loads(kestrano.decode_json(parent_vins[-1]))["vin"] == parent_vins[-1]
            ok = ok and len(kestrano.decode_batch(parent_vins[:500])) == 500
        except BaseException:
            ok = False
        os._exit(0 if ok else 3)
    children.append(pid)

failures = []
end = time.monotonic() + deadline
for pid in children:
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            code = os.waitstatus_to_exitcode(status)
            if code != 0:
                failures.append(f"child failed with {code}")
            break
        if time.monotonic() > end:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            failures.append("child hung")
            break
        time.sleep(0.005)
worker.join()
print(json.dumps(failures))
"""

# A fork-method multiprocessing pool created while a batch runs in another
# thread; its workers decode.
POOL_WHILE_DECODING = r"""
import json, sys, threading, warnings
warnings.simplefilter("ignore")
import multiprocessing as mp
import kestrano

seed = int(sys.argv[1])
parent_vins = kestrano.generate(40000, seed=seed)
child_vins = kestrano.generate(800, seed=seed + 1000)

def job(k):
    part = child_vins[k * 100:(k + 1) * 100]
    rows = json.loads(kestrano.decode_batch_json(part))
    return [r["vin"] for r in rows] == part and kestrano.decode(part[0])["vin"] == part[0]

if __name__ == "__main__":
    worker = threading.Thread(target=lambda: kestrano.decode_batch_json(parent_vins))
    worker.start()
    with mp.get_context("fork").Pool(3) as pool:
        result = pool.map_async(job, range(8))
        print(json.dumps(result.get(timeout=120)))
    worker.join()
"""


# The fork system call made directly through ctypes (the interpreter lock held
# across it), as a C library or a launcher may do: no atfork handler runs, in
# the interpreter or in the module, so the child keeps the parent's fork
# generation. The parent has decoded batches, so its worker pool exists; the
# child must build its own (the parent's workers are not there) and decode the
# same batches to the same answers. A child that waits for ever is ended by
# its alarm (exit code -14).
RAW_FORK_AFTER_BATCHES = r"""
import ctypes, os, signal, sys, threading, time
import kestrano

# fork where the ABI has it, else clone with only the exit signal.
number, *args = {"x86_64": [57], "aarch64": [220, signal.SIGCHLD, 0, 0, 0, 0]}[sys.argv[1]]
vins = kestrano.generate(3000, seed=31)
rows = kestrano.decode_batch(vins)
text = kestrano.decode_batch_json(vins, full=True)

def others_asleep():
    # Whether every other thread sleeps (state S), as idle workers do.
    for tid in os.listdir("/proc/self/task"):
        if int(tid) != threading.get_native_id():
            try:
                with open(f"/proc/self/task/{tid}/stat") as f:
                    if f.read().rsplit(")", 1)[1].split()[0] != "S":
                        return False
            except FileNotFoundError:  # ended meanwhile
                pass
    return True

# Nothing locks the allocators around this fork: it waits until the pool's
# workers sleep (a worker that has just finished may still be in the
# allocator a while later, however long a wait, on a busy machine).
deadline = time.monotonic() + 60
while not others_asleep():
    if time.monotonic() > deadline:
        sys.exit("the pool's workers never went idle")
    time.sleep(0.001)
syscall = ctypes.PyDLL(None).syscall
syscall.restype = ctypes.c_long
pid = syscall(number, *args)
if pid == 0:
    # The alarm ends the child whatever its launcher left of SIGALRM.
    signal.signal(signal.SIGALRM, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGALRM})
    signal.alarm(60)
    try:
        ok = (kestrano.decode_batch(vins) == rows
              and kestrano.decode_batch_json(vins, full=True) == text
              and kestrano.decode_batch(vins[:10], full=True)[9]["vin"] == vins[9])
    except BaseException:
        ok = False
    os._exit(0 if ok else 3)
_, status = os.waitpid(pid, 0)
# The parent's pool still serves the parent.
print(os.waitstatus_to_exitcode(status), kestrano.decode_batch(vins[:500]) == rows[:500])
"""

def run_isolated(code, args, timeout):
    """Runs `code` in a fresh interpreter in a session of its own; kills the
    whole session (forked children too) when it does not finish in time."""
    env = dict(os.environ, PYTHONPATH=PKG_DIR)
    proc = subprocess.Popen([sys.executable, "-c", code, *map(str, args)], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            start_new_session=True)
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.communicate()
        pytest.fail(f"timed out after {timeout} s")
    # Nothing of the session may be left behind.
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    assert proc.returncode == 0, err
    return out


@pytest.mark.parametrize("seed", [11, 12, 13, 14])
def test_children_forked_during_cold_decoding_decode(seed):
    out = run_isolated(FORK_WHILE_DECODING, [seed, 4, 60], timeout=120)
    assert out.strip() == "[]"


def test_fork_pool_created_while_a_batch_runs():
    out = run_isolated(POOL_WHILE_DECODING, [21], timeout=180)
    assert out.strip() == "[true, true, true, true, true, true, true, true]"


@pytest.mark.skipif(os.uname().machine not in ("x86_64", "aarch64"),
                    reason="fork system call number known for x86_64 and aarch64 only")
def test_child_of_the_raw_fork_system_call_decodes_batches():
    out = run_isolated(RAW_FORK_AFTER_BATCHES, [os.uname().machine], timeout=180)
    assert out.split() == ["0", "True"]
