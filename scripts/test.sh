#!/usr/bin/env bash
# The whole test suite from a fresh clone: set-up, build, then every CTest suite (the C++ suites,
# the local service stack's own tests, and the end-to-end suites against that stack).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
. "$root/devstack/bin/path.sh"
ctest --preset dev "$@"
