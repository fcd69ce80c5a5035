#!/usr/bin/env bash
# The whole test suite under AddressSanitizer (with leak checks) and UndefinedBehaviorSanitizer:
# set-up, a build of the `sanitize` preset into build/sanitize, then every CTest suite. Slow (a
# full separate build, and every suite runs several times slower), so not part of .ci/run. Extra
# arguments go to ctest (e.g. scripts/sanitize.sh -R voice).
#
# scripts/sanitize.sh --thread [ctest arguments]: ThreadSanitizer instead, over the suites whose
# callbacks cross threads (the LiveKit, media, call, sound transfer and soundboard suites; the
# `tsan` preset's filter), built into build/tsan. Its reports are in the suites' output; a report
# fails the suite.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
preset=sanitize
targets=()
if [ "${1:-}" = "--thread" ]; then
  shift
  preset=tsan
  targets=(--target test_rtc_livekit test_livekit_call test_livekit_audio test_media_mixer test_media_pulse
           test_media_quit test_voice_audio test_voice_call test_voice_controller test_voice_quit test_sound_wire
           test_soundboard)
fi
"$root/scripts/setup.sh"
# The stack's Node when set-up installed one (configure records npm for the stack's own suite).
. "$root/devstack/bin/path.sh"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "${TOLVANE_BUILD_JOBS:-3}" "${targets[@]}"
ctest --preset "$preset" "$@"
