#!/usr/bin/env bash
# Sets up, builds, starts the local service stack in the background and runs the app against it.
# The stack stops when the app exits. Extra arguments go to the app (e.g. an invite link).
# A second person beside the first: see README ("Trying it as a person would").
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
echo "Setting up (packages, LiveKit's library, the stack's tools; quick when already done)"
"$root/scripts/setup.sh"
# Only the program and what it links: the test suites and fuzz targets are not needed to run it.
echo "Building the app (build/dev/host/Tolvane)"
"$root/scripts/build.sh" Tolvane

log="$root/devstack/.state/stack.log"
mkdir -p "$(dirname "$log")"
"$root/devstack/bin/stack" run >"$log" 2>&1 &
stack_pid=$!
trap 'kill -TERM "$stack_pid" 2>/dev/null; wait "$stack_pid" 2>/dev/null || true' EXIT
echo "Local service stack starting (log: $log)"
for _ in $(seq 1 120); do
  grep -q "Ctrl-C stops everything" "$log" 2>/dev/null && break
  kill -0 "$stack_pid" 2>/dev/null || { tail -20 "$log"; exit 1; }
  sleep 1
done
echo "Starting Tolvane${TOLVANE_PROFILE:+ (profile $TOLVANE_PROFILE)}"
"$root/build/dev/host/Tolvane" "$@"
