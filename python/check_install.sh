#!/usr/bin/env bash
# Installs the Python package as a user would, from a copy of this source tree
# without its builds: pip install --no-build-isolation ./python into a new
# virtual environment that sees Debian's packages (--system-site-packages),
# with no index, so that pip can fetch nothing. Then imports it there, runs
# its tests against the installed package, and checks the installed files.
#
#   python/check_install.sh [PYTHON]    PYTHON: /usr/bin/python3 by default
#
# SEQTRACE_TRACES_DIR names the folder of real traces (../shared/traces beside
# the tree by default); the tests that need it skip without it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
python=${1:-/usr/bin/python3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The tree as a clean clone has it: no build folders, no compiled files.
tree=$work/tree
mkdir "$tree"
tar -C "$root" --exclude=./build --exclude=./.git --exclude='*.egg-info' \
  --exclude=./python/build --exclude=__pycache__ -cf - . | tar -C "$tree" -xf -

"$python" -m venv --system-site-packages "$work/venv"
PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 \
  "$work/venv/bin/pip" install --quiet --no-build-isolation "$tree/python"

# Imported from the environment, never from the source tree.
cd "$work"
"$work/venv/bin/python" - "$tree/examples/data/3730.ab1" <<'PY'
import os, sys
import seqtrace
assert "site-packages" in seqtrace.__file__, seqtrace.__file__
here = os.path.dirname(seqtrace.__file__)
for name in ("py.typed", "__init__.pyi"):
    assert os.path.exists(os.path.join(here, name)), name
t = seqtrace.read(sys.argv[1])
# The module exports its entry point alone, not the library inside it.
import subprocess
exported = subprocess.run(["nm", "-D", "--defined-only", seqtrace._core.__file__],
                          capture_output=True, text=True, check=True).stdout.split()
assert [s for s in exported if s.startswith(("read_trace", "free_trace"))] == [], exported
print(f"seqtrace {seqtrace.__version__} installed: {t!r}, clear range {t.clear_range()}")
PY
# The real traces where the presets find them, for the checks that need no build.
SEQTRACE_SOURCE_DIR=$tree SEQTRACE_TRACES_DIR=${SEQTRACE_TRACES_DIR:-$root/../shared/traces} \
  "$work/venv/bin/python" -m pytest -q -p no:cacheprovider \
  "$tree/python/tests"
