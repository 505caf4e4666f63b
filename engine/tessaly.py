"""Tessaly's measuring engine: reads a git repository's history and writes its measurement."""

import os
import sys

# Run with -I the script's own folder is not on the import path; put it there.
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))

from tessaly_engine.cli import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main())
