import ctypes
import subprocess

import libloom


def test_only_the_init_function_is_exported():
    out = subprocess.run(["nm", "-D", "--defined-only", libloom.__file__],
                         check=True, capture_output=True, text=True).stdout
    symbols = {line.split()[-1] for line in out.splitlines() if line.strip()}
    assert symbols == {"PyInit_libloom"}


def test_module_is_built_for_the_stable_abi():
    assert libloom.__file__.endswith(".abi3.so")
    ctypes.CDLL(libloom.__file__)  # loads without unresolved symbols
