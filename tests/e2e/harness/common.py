"""What every part of the harness and every test uses: failures, checks, waits, the constants of
the program under test and the deadlines."""

import ctypes
import time

SKIP = 77  # ctest SKIP_RETURN_CODE
SCREEN = (1920, 1080)
WINDOW_TITLE = "Quarlo® (Test)"
IDENTIFIER = "de.quarlo.desktop"
USER_AGENT = ("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/131.0.0.0 Safari/537.36 Edg/131.0.0.0 QuarloDesktop/0.1.0")

# Deadlines only a hang reaches: CI may run on two cores busy with other work, where starting
# the program with its engine and software renderer takes many times as long as on a quiet machine.
START_TIMEOUT = 180
EVENT_TIMEOUT = 120


class Failure(AssertionError):
    pass


def check(cond, message):
    if not cond:
        raise Failure(message)


def check_eq(actual, expected, what):
    if actual != expected:
        raise Failure(f"{what}: expected {expected!r}, got {actual!r}")


def wait_until(pred, timeout, what, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = pred()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def _die_with_harness():
    """For child processes: end when the harness ends, even when it is killed (a ctest time-out)."""
    ctypes.CDLL(None, use_errno=True).prctl(1, 9)  # PR_SET_PDEATHSIG, SIGKILL
