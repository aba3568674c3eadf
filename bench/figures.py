"""What the benchmark scripts that draw share: matplotlib (Debian's python3-matplotlib) for
files, or None with a line that says how to get it."""


def pyplot():
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plotting
    except ImportError:
        print("no plot: matplotlib is not installed (python3-matplotlib; run with /usr/bin/python3)")
        return None
    return plotting
