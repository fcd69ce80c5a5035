#!/usr/bin/env bash
# Configures (once) and builds the dev preset.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
# The stack's Node when set-up installed one: configure records where npm is (the stack's own suite).
. "$root/devstack/bin/path.sh"
[ -f build/dev/build.ninja ] || cmake --preset dev >/dev/null
cmake --build --preset dev -- -j"$(nproc)" "$@"
