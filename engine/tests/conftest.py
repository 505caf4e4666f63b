import sys
from pathlib import Path

# The engine package lives beside this folder; tests import it by name.
sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
