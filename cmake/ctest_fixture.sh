#!/usr/bin/env bash
# Test fixtures private to one ctest run. CTest starts a fixture's set-up and clean-up steps and the
# tests themselves as its own children, so with the parent's pid as key each ctest run in a build
# folder gets its own instance: a suite run by hand while scripts/test.sh runs neither restarts nor
# stops the daemon the other run's tests are using.
#
#   ctest_fixture.sh pulse start|stop <base>                    PulseAudio (tests/media/pulse_fixture.sh)
#   ctest_fixture.sh devstack start|stop|livekit-start <base>   the local service stack (devstack/bin/stack)
#   ctest_fixture.sh run <test> [args...]                       runs a test against its run's instances:
#       PULSE_SERVER from TOLVANE_PULSE_FIXTURE=<base>, TOLVANE_STACK_ENV from TOLVANE_DEVSTACK_FIXTURE=<base>
#
# An instance lives in <base>/ctest-<pid>. Starting one first stops the instances whose ctest run
# is gone (finished, killed or crashed) and removes their folders, so a run's logs stay until then.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
owner=$PPID

instance() { printf '%s/ctest-%s' "$1" "$owner"; }

# True while <pid> is still a ctest process (pids get reused).
ctest_alive() {
  local comm
  comm=$(cat "/proc/$1/comm" 2>/dev/null) || return 1
  [[ $comm == ctest* ]]
}

fixture() {  # <kind> <verb> <dir>
  case "$1:$2" in
  pulse:start | pulse:stop) "$root/tests/media/pulse_fixture.sh" "$2" "$3" ;;
  devstack:start | devstack:stop) "$root/devstack/bin/stack" "fixture-$2" "$3" ;;
  devstack:livekit-start) "$root/devstack/bin/stack" livekit-start "$3" ;;
  *)
    echo "ctest_fixture.sh: unknown fixture step '$1 $2'" >&2
    return 2
    ;;
  esac
}

# Stops and removes the instances under <base> whose ctest run has ended.
reap() {  # <kind> <base>
  local dir pid
  exec 9>"$2/.lock"
  flock 9
  # The single shared instance of earlier versions lived in <base> itself.
  if [ -e "$2/pulse.pid" ] || [ -e "$2/stack.pid" ]; then
    fixture "$1" stop "$2" >/dev/null 2>&1 || true
  fi
  find "$2" -mindepth 1 -maxdepth 1 ! -name 'ctest-*' ! -name .lock -exec rm -rf {} +
  for dir in "$2"/ctest-*; do
    [ -d "$dir" ] || continue
    pid=${dir##*/ctest-}
    [[ $pid =~ ^[0-9]+$ ]] || continue
    if [ "$pid" != "$owner" ] && ! ctest_alive "$pid"; then
      fixture "$1" stop "$dir" >/dev/null 2>&1 || true
      rm -rf "$dir"
    fi
  done
  exec 9>&-
}

case "${1:-}" in
run)
  shift
  [ $# -gt 0 ] || { echo "usage: $0 run <test> [args...]" >&2; exit 2; }
  if [ -n "${TOLVANE_PULSE_FIXTURE:-}" ]; then
    export PULSE_SERVER="unix:$(instance "$TOLVANE_PULSE_FIXTURE")/pulse.sock"
  fi
  if [ -n "${TOLVANE_DEVSTACK_FIXTURE:-}" ]; then
    TOLVANE_STACK_ENV="$(instance "$TOLVANE_DEVSTACK_FIXTURE")/env.json"
    export TOLVANE_STACK_ENV
  fi
  exec "$@"
  ;;
pulse | devstack)
  kind=$1 verb=${2:?start or stop} base=${3:?fixture base directory}
  mkdir -p "$base"
  if [ "$verb" = start ]; then reap "$kind" "$base"; fi
  fixture "$kind" "$verb" "$(instance "$base")"
  ;;
*)
  echo "usage: $0 pulse|devstack <step> <base> | run <test> [args...]" >&2
  exit 2
  ;;
esac
