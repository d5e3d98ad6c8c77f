"""Waiting until a vel process catches SIGINT, so that a test's signal
never comes before the handler is installed (on a loaded machine a
process may take longer to start than any fixed delay)."""
import signal
import time


def handler_installed(pid):
    """True once the process catches SIGINT (Linux: SigCgt in /proc)."""
    try:
        with open('/proc/%d/status' % pid) as f:
            for line in f:
                if line.startswith('SigCgt:'):
                    return bool(int(line.split()[1], 16) & (1 << (signal.SIGINT - 1)))
    except OSError:
        return None
    return False


def wait_for_handler(proc):
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        state = handler_installed(proc.pid)
        if state is None:  # no /proc: give the start-up a moment
            time.sleep(0.05)
            return True
        if state:
            return True
        if proc.poll() is not None:
            return False
        time.sleep(0.0005)
    return False
