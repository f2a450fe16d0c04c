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
