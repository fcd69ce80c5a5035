#!/usr/bin/env bash
# The whole test suite under AddressSanitizer (with leak checks) and UndefinedBehaviorSanitizer:
# set-up, a build of the `sanitize` preset into build/sanitize, then every CTest suite. Slow (a
# full separate build, and every suite runs several times slower), so not part of .ci/run. Extra
# arguments go to ctest (e.g. scripts/sanitize.sh -R voice).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
"$root/scripts/setup.sh"
# The stack's Node when set-up installed one (configure records npm for the stack's own suite).
. "$root/devstack/bin/path.sh"
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j "${TOLVANE_BUILD_JOBS:-3}"
ctest --preset sanitize "$@"
