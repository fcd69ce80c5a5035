#!/usr/bin/env bash
# Call benchmark: starts a local service stack fixture and a private PulseAudio daemon in a
# temporary folder, runs bench_call (a real two-person call, one client per process: mouth-to-ear
# latency, CPU per second of call, resident memory), stops both on exit, and then measures the idle
# resident memory and CPU of host/Tolvane started offscreen at its first screen against the
# run-mode stack (started here when its ports are free, else the one already running is used).
#
#   bench/run_call_bench.sh [build dir] [bench_call options: --latency-seconds N --cpu-seconds N --raw --series --threads]
#   TOLVANE_BENCH_SKIP_APP=1 skips the app's idle measurement.
# The build dir (default build/bench) needs -DTOLVANE_BUILD_BENCH=ON -DTOLVANE_BUILD_TESTS=ON and the
# targets bench_call and Tolvane.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/bench"
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
  build="$(cd "$1" && pwd)"
  shift
fi
bench="$build/bench/bench_call"
app="$build/host/Tolvane"
[ -x "$bench" ] || { echo "no $bench: build the bench_call target first" >&2; exit 1; }

work="$(mktemp -d /tmp/tolvane-call-bench.XXXXXX)"
stack_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null || true
  [ -n "$stack_pid" ] && kill -TERM "$stack_pid" 2>/dev/null && wait "$stack_pid" 2>/dev/null || true
  "$root/devstack/bin/stack" fixture-stop "$work/stack" >/dev/null 2>&1 || true
  "$root/tests/media/pulse_fixture.sh" stop "$work/pulse" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "starting the service stack fixture and the audio fixture in $work"
"$root/devstack/bin/stack" fixture-start "$work/stack" >"$work/stack-start.log" 2>&1 \
  || { tail -20 "$work/stack-start.log"; exit 1; }
"$root/tests/media/pulse_fixture.sh" start "$work/pulse" >/dev/null
pulse="unix:$work/pulse/pulse.sock"

TOLVANE_STACK_ENV="$work/stack/env.json" PULSE_SERVER="$pulse" QT_LOGGING_RULES="*.debug=false" \
  "$bench" "$@"

[ "${TOLVANE_BENCH_SKIP_APP:-0}" = 1 ] && exit 0
[ -x "$app" ] || { echo "no $app: skipping the app's idle memory"; exit 0; }

# The app's endpoints are build settings that point at the run-mode stack's fixed ports.
"$root/devstack/bin/stack" fixture-stop "$work/stack" >/dev/null 2>&1 || true
if ! (exec 3<>/dev/tcp/127.0.0.1/47102) 2>/dev/null; then
  "$root/devstack/bin/stack" run >"$work/stack-run.log" 2>&1 &
  stack_pid=$!
  for _ in $(seq 1 120); do
    grep -q "Ctrl-C stops everything" "$work/stack-run.log" 2>/dev/null && break
    kill -0 "$stack_pid" 2>/dev/null || { tail -20 "$work/stack-run.log"; exit 1; }
    sleep 1
  done
else
  echo "(using the run-mode stack that is already running)"
fi

# A fresh profile (no stored session: the first screen is sign-in) and a private runtime folder so
# the single-instance channel of another running app is not reached.
mkdir -p "$work/app/home" "$work/app/runtime"
chmod 700 "$work/app/runtime"
HOME="$work/app/home" XDG_RUNTIME_DIR="$work/app/runtime" XDG_CONFIG_HOME="$work/app/home/.config" \
  XDG_DATA_HOME="$work/app/home/.local/share" QT_QPA_PLATFORM=offscreen PULSE_SERVER="$pulse" \
  "$app" >"$work/app.log" 2>&1 &
app_pid=$!
sleep 8
cpu_ticks() { awk '{print $14 + $15}' "/proc/$app_pid/stat"; }
ticks_before="$(cpu_ticks)"
samples=()
for _ in 1 2 3 4 5; do
  kill -0 "$app_pid" 2>/dev/null || { echo "the app exited early:"; tail -20 "$work/app.log"; exit 1; }
  samples+=("$(awk '/^VmRSS:/ {print $2}' "/proc/$app_pid/status")")
  sleep 1
done
idle_ms_per_s="$(echo "($(cpu_ticks) - $ticks_before) * 1000 / $(getconf CLK_TCK) / 5" | bc -l)"
hwm="$(awk '/^VmHWM:/ {print $2}' "/proc/$app_pid/status")"
printf 'host/Tolvane idle at its first screen (offscreen, 8-12 s after start): VmRSS %s KiB -> %.1f MiB (peak %.1f MiB)\n' \
  "${samples[*]}" "$(echo "${samples[-1]} / 1024" | bc -l)" "$(echo "$hwm / 1024" | bc -l)"
printf 'host/Tolvane idle CPU over those 5 s: %.1f ms/s\n' "$idle_ms_per_s"
