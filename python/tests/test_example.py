# The shipped Python example runs, recovers the truth and draws its pole figure.
import os
import subprocess
import sys

import pelorin
from conftest import SOURCE


def test_index_from_python_example(tmp_path):
    out = tmp_path / "poles.png"
    # The package this suite imports, wherever PYTHONPATH pointed.
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(pelorin.__file__)))
    run = subprocess.run([sys.executable, str(SOURCE / "examples/index_from_python.py"), str(out)],
                         capture_output=True, text=True, cwd=tmp_path, env=env,
                         timeout=300)
    assert run.returncode == 0, run.stderr
    assert "40 patterns, 40 solved, 40 within 2 degrees of the truth" in run.stdout
    assert out.read_bytes().startswith(b"\x89PNG")
