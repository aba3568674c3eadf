"""What the benchmark scripts that draw share: matplotlib (Debian's python3-matplotlib) for
files, or None with a line that says how to get it; and the finish of a figure."""
import os


def pyplot():
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plotting
    except ImportError:
        print("no plot: matplotlib is not installed (python3-matplotlib; run with /usr/bin/python3)")
        return None
    return plotting


def save(figure, axes, path):
    """The figure with a grid and its legend, written to path (its folder made)."""
    axes.grid(True, which="both", alpha=0.3)
    axes.legend()
    figure.tight_layout()
    os.makedirs(os.path.dirname(path), exist_ok=True)
    figure.savefig(path, dpi=90)
    print(f"plot: {path}")
