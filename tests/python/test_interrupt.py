"""Ctrl-C during generate(): a long erosion, a big map's synthesis or a
window of a map beyond memory stops within a moment and KeyboardInterrupt is
raised, and the next map is not affected."""

import os
import signal
import threading
import time

import numpy
import pytest

import fractal_terrain

# Minutes of work: only the interrupt ends it within the test.
LONG_EROSION = {"size": 257, "erosion": 1, "erosion_iterations": 100000}


@pytest.fixture
def interrupt_after():
    """Starts a timer that sends SIGINT to this process, with Python's own
    handler in place (a background job may have started with SIGINT ignored);
    gives the list that gets the time the signal was sent."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    timers = []

    def start(delay):
        sent = []

        def send():
            sent.append(time.monotonic())
            os.kill(os.getpid(), signal.SIGINT)

        timers.append(threading.Timer(delay, send))
        timers[-1].start()
        return sent

    yield start
    for timer in timers:
        timer.cancel()
        timer.join()
    signal.signal(signal.SIGINT, previous)


@pytest.mark.parametrize("threads", [1, 2])
def test_ctrl_c_stops_an_erosion_promptly_with_keyboard_interrupt(interrupt_after, threads):
    small = dict(size=65, erosion=20, threads=threads)
    before = fractal_terrain.generate(**small)
    sent = interrupt_after(0.5)
    with pytest.raises(KeyboardInterrupt):
        fractal_terrain.generate(**LONG_EROSION, threads=threads)
    stopped = time.monotonic()
    assert sent, "generate ended before the signal"
    assert stopped - sent[0] < 2.0
    numpy.testing.assert_array_equal(fractal_terrain.generate(**small), before)


# Seconds of synthesis each, on two threads: a whole map and a window of a
# map beyond memory, 4 GiB each.
SYNTHESES = [
    {"size": 32769, "raw": True},
    {"size": 65537, "raw": True, "window": (0, 0, 32768, 32768)},
]


@pytest.mark.parametrize("entries", SYNTHESES, ids=["whole map", "window"])
def test_ctrl_c_stops_a_synthesis_promptly_with_keyboard_interrupt(interrupt_after, entries):
    small = dict(size=257, seed=3, threads=2)
    before = fractal_terrain.generate(**small)
    sent = interrupt_after(0.2)
    with pytest.raises(KeyboardInterrupt):
        fractal_terrain.generate(**entries, threads=2)
    stopped = time.monotonic()
    assert sent, "generate ended before the signal"
    assert stopped - sent[0] < 1.0
    numpy.testing.assert_array_equal(fractal_terrain.generate(**small), before)
