"""Ctrl-C during a long analyze, modify or synthesize: the call ends with KeyboardInterrupt soon
after the signal, far sooner than the call takes, and leaves its argument as it was."""

import os
import signal
import subprocess
import sys
import time

import pytest

from conftest import EXAMPLE_WAV

# The child times a whole call (after one that warms up), then runs the same call again until the
# KeyboardInterrupt of the parent's SIGINT reaches it, and reports when.
CHILD = r"""
import sys, time
import numpy as np
import trivox

call = sys.argv[1]
speech, fs = trivox.read_wav(sys.argv[2])


def long_call(seconds):
    x = np.resize(speech, seconds * fs)
    if call == "analyze":
        return (lambda: trivox.analyze(x, fs)), None
    features = trivox.analyze(x, fs)
    return {"modify": lambda: trivox.modify(features, 1.2, 0.9),
            "synthesize": lambda: trivox.synthesize(features)}[call], features


# A minute and a half of speech, longer until the call takes 0.3 s (at most ten minutes), so that
# the call lasts far longer than the 20 ms between two checks for signals.
seconds = 90
while True:
    run, features = long_call(seconds)
    run()  # the first call also starts the library's threads and faults in its memory
    start = time.monotonic()
    run()
    duration = time.monotonic() - start
    if duration >= 0.3 or seconds >= 600:
        break
    seconds = min(2 * seconds, 600)
if features is not None:
    before = features.copy()
print("duration", duration, flush=True)
try:
    while True:  # should a call end before the signal comes, the next one takes it
        run()
        print("finished", time.monotonic(), flush=True)
except KeyboardInterrupt:
    print("interrupted", time.monotonic(), flush=True)
if features is not None:
    same = all(np.array_equal(getattr(features, n), getattr(before, n))
               for n in ("f0", "spectrogram", "aperiodicity"))
    print("unchanged" if same else "changed", flush=True)
print("after", trivox.analyze(speech[:fs], fs).frame_count, flush=True)
"""


@pytest.mark.parametrize("call", ["analyze", "modify", "synthesize"])
def test_keyboard_interrupt_ends_a_long_call_soon_after_the_signal(call):
    child = subprocess.Popen([sys.executable, "-c", CHILD, call, str(EXAMPLE_WAV)],
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        label, duration = child.stdout.readline().split()
        assert label == "duration", child.stderr.read()
        duration = float(duration)
        # A quarter into the call, so that a call that ignores the signal has three quarters of
        # its length left, well apart from the bound below.
        time.sleep(duration / 4)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        label, when = child.stdout.readline().split()
        while label == "finished":
            label, when = child.stdout.readline().split()
        rest = child.stdout.read().split()
        assert child.wait(timeout=600) == 0, child.stderr.read()
    finally:
        if child.poll() is None:
            child.kill()
    # Without the stop request the interrupt waits for the call's end, three quarters of its
    # length; with it, for the block of frames under way (about a tenth of the call, longer on a
    # loaded machine) and the signal check (20 ms). Half the call lies between the two.
    assert label == "interrupted"
    latency = float(when) - sent
    assert latency < duration / 2, (latency, duration)
    if call != "analyze":
        assert rest[0] == "unchanged"
    assert rest[-2:] == ["after", "201"]
