"""Runs pytest on the test files given, for CTest: exit status 77 (skipped) when this interpreter
lacks NumPy or pytest, except under CI (CI=true), where the tests are required."""

import importlib.util
import os
import sys

REQUIRED = ("numpy", "pytest")


def main():
    missing = [name for name in REQUIRED if importlib.util.find_spec(name) is None]
    if missing:
        names = " and ".join(missing)
        if os.environ.get("CI") == "true":
            print(f"{sys.executable} lacks {names}; CI requires the Python tests", file=sys.stderr)
            return 1
        print(f"skipped: {sys.executable} lacks {names} (bash scripts/install-deps.sh installs "
              "them)")
        return 77
    import pytest

    return pytest.main(["-q", "-rs", "-p", "no:cacheprovider", *sys.argv[1:]])


if __name__ == "__main__":
    sys.exit(main())
