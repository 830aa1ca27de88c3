"""How a Python system test ends: its failures, or one line saying what passed."""


def report(failures, success):
    """Print the failures, or success when there are none; the exit status."""
    print("\n".join(failures) if failures else success)
    return 1 if failures else 0
