#!/usr/bin/env bash
# A private, headless PulseAudio daemon for the audio tests: no sound card, no user session.
#
#   pulse_fixture.sh start <dir>   starts it (socket <dir>/pulse.sock) and waits until it serves
#   pulse_fixture.sh stop <dir>    stops the daemon this script started in <dir>
#
# Devices (48 kHz mono):
#   sinks   "speaker", "speaker2"                what the app plays; record with parec -d speaker.monitor
#   sinks   "mic", "mic2"                        play test signals into these (paplay/pacat -d mic)
#   sources "microphone", "microphone2"          real sources fed by mic/mic2 (Qt lists no monitors)
# Defaults: speaker and microphone. Clients reach it with PULSE_SERVER=unix:<dir>/pulse.sock.
set -euo pipefail

command=${1:?start or stop}
dir=${2:?fixture directory}
socket="$dir/pulse.sock"
pidfile="$dir/pulse.pid"
log="$dir/pulse.log"

stop_daemon() {
  if [ -f "$pidfile" ]; then
    pid=$(cat "$pidfile")
    # Only the daemon itself: its pid may belong to another process by now.
    if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = pulseaudio ]; then
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$pid" 2>/dev/null || true
    fi
    rm -f "$pidfile"
  fi
  rm -f "$socket"
}

case "$command" in
start)
  mkdir -p "$dir/home" "$dir/runtime"
  chmod 700 "$dir/runtime"
  stop_daemon
  sample_format="format=s16le rate=48000 channels=1"
  # The daemon keeps its state under a private HOME so nothing of the real user is touched.
  HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/home/.config" \
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
      --log-target=stderr --log-level=notice \
      --load="module-native-protocol-unix socket=$socket auth-anonymous=1" \
      --load="module-null-sink sink_name=speaker $sample_format sink_properties=device.description=Speaker" \
      --load="module-null-sink sink_name=speaker2 $sample_format sink_properties=device.description=Headphones" \
      --load="module-null-sink sink_name=mic $sample_format sink_properties=device.description=MicFeed" \
      --load="module-null-sink sink_name=mic2 $sample_format sink_properties=device.description=MicFeed2" \
      --load="module-remap-source master=mic.monitor source_name=microphone $sample_format source_properties=device.description=Microphone" \
      --load="module-remap-source master=mic2.monitor source_name=microphone2 $sample_format source_properties=device.description=Headset" \
      >"$log" 2>&1 </dev/null &
  echo $! >"$pidfile"
  export PULSE_SERVER="unix:$socket"
  for _ in $(seq 100); do
    if pactl info >/dev/null 2>&1 && pactl list short sources 2>/dev/null | grep -q microphone2; then
      pactl set-default-sink speaker
      pactl set-default-source microphone
      echo "PulseAudio fixture ready: PULSE_SERVER=$PULSE_SERVER"
      exit 0
    fi
    if ! kill -0 "$(cat "$pidfile")" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "PulseAudio did not come up; its log:" >&2
  tail -n 40 "$log" >&2 || true
  stop_daemon
  exit 1
  ;;
stop)
  stop_daemon
  ;;
*)
  echo "usage: $0 start|stop <dir>" >&2
  exit 2
  ;;
esac
