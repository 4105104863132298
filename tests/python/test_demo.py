"""The shipped demo runs against the installed module."""
import subprocess
import sys
from pathlib import Path

DEMO = Path(__file__).resolve().parents[2] / "examples" / "demo.py"


def test_demo_runs_and_replaces_the_sample_keywords():
    output = subprocess.run([sys.executable, str(DEMO)], capture_output=True, text=True,
                            check=True).stdout
    assert "9 keywords loaded" in output
    assert "  175-179  'Köln'           -> Cologne" in output
    assert "In Cologne we tried Kölsch" in output
