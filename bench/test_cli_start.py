"""The command's start-up benchmark runs (it asserts nothing about time)."""
import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent


def test_cli_start_prints_a_row_per_command():
    done = subprocess.run([sys.executable, str(HERE / "cli_start.py"), "--runs", "1"],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert [line.split()[1] for line in done.stdout.splitlines()[1:]] == [
        "-c", "--help", "slots", "--json"]
