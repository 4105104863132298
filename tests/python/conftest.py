import signal

import pytest


@pytest.fixture
def sigint_raises():
    """Ctrl-C's handler for the test, whatever SIGINT was set to when the
    suite started: a job started in the background has it ignored, and then
    Python installs no handler and interrupt_main() does nothing."""
    old = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, old)
