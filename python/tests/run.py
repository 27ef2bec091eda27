"""Runs pytest on the module's tests for ctest, or says in one line why it
cannot (the interpreter lacks pytest or numpy)."""

import importlib.util
import sys

missing = [name for name in ("pytest", "numpy")
           if importlib.util.find_spec(name) is None]
if missing:
    print(f"SKIPPED: {sys.executable} has no {' and '.join(missing)} "
          "(install python3-pytest python3-numpy)")
    sys.exit(0)

import pytest  # noqa: E402

sys.exit(pytest.main(["-q", "-p", "no:cacheprovider"] + sys.argv[1:]))
