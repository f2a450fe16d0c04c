"""Threads: the module releases the GIL while it computes, and four Python threads analysing and
synthesizing four signals at once give exactly the arrays of the serial runs."""

import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import trivox
from conftest import EXAMPLE_WAV

THREADS = 4


@pytest.fixture(scope="module")
def four_signals():
    """Four different three-second excerpts of the example recording."""
    x, fs = trivox.read_wav(EXAMPLE_WAV)
    starts = [0, 13 * fs // 10, 26 * fs // 10, 39 * fs // 10]
    return [x[s:s + 3 * fs].copy() for s in starts], fs


def same_features(a, b):
    return (a.noise_state == b.noise_state and np.array_equal(a.f0, b.f0)
            and np.array_equal(a.spectrogram, b.spectrogram)
            and np.array_equal(a.aperiodicity, b.aperiodicity))


def test_four_threads_analyse_as_the_serial_runs(four_signals):
    signals, fs = four_signals
    serial = [trivox.analyze(x, fs) for x in signals]
    # Each signal twice, so that every thread overlaps with analyses of other signals.
    with ThreadPoolExecutor(THREADS) as pool:
        parallel = list(pool.map(lambda x: trivox.analyze(x, fs), signals * 2))
    for i, features in enumerate(parallel):
        assert same_features(features, serial[i % len(signals)]), f"analysis {i} differs"


def test_four_threads_synthesize_as_the_serial_runs(four_signals):
    signals, fs = four_signals
    features = [trivox.modify(trivox.analyze(x, fs), 1.3, 0.9) for x in signals]
    serial = [trivox.synthesize(f) for f in features]
    with ThreadPoolExecutor(THREADS) as pool:
        parallel = list(pool.map(trivox.synthesize, features * 2))
    for i, y in enumerate(parallel):
        assert np.array_equal(y, serial[i % len(signals)]), f"synthesis {i} differs"


def test_other_threads_run_during_an_analysis(four_signals):
    signals, fs = four_signals
    counter = [0]
    running = threading.Event()
    done = threading.Event()

    def count():
        running.set()
        while not done.is_set():
            counter[0] += 1
            time.sleep(0)  # hands the GIL over at every step

    # No forced switches: a thread keeps the GIL until it blocks or releases it, so the counter
    # can move between the two reads only if the analysis releases the GIL while it runs.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    thread = threading.Thread(target=count)
    try:
        thread.start()
        running.wait()
        before = counter[0]
        trivox.analyze(signals[0], fs)
        moved = counter[0] - before
    finally:
        done.set()
        thread.join()
        sys.setswitchinterval(interval)
    assert moved > 0


# Sixteen threads synthesizing at once under a 6 GB address-space cap: the calls share the
# library's one pool of workers, so the process neither runs out of room for thread stacks nor
# ends; a child interpreter holds the cap, and its arrays match the serial run's.
CAPPED_SCRIPT = r"""
import resource, sys, threading
import numpy as np
import trivox
resource.setrlimit(resource.RLIMIT_AS, (6 << 30, 6 << 30))
x, fs = trivox.read_wav(sys.argv[1])
features = trivox.analyze(x[:3 * fs], fs)
serial = trivox.synthesize(features)
out = [None] * 16
def run(i):
    out[i] = trivox.synthesize(features)
threads = [threading.Thread(target=run, args=(i,)) for i in range(16)]
for t in threads:
    t.start()
for t in threads:
    t.join()
print(sum(np.array_equal(y, serial) for y in out))
"""


def test_sixteen_threads_under_an_address_space_cap():
    import subprocess
    result = subprocess.run([sys.executable, "-c", CAPPED_SCRIPT, str(EXAMPLE_WAV)],
                            capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "16"
    assert "Thread creation failed" not in result.stderr
