#!/usr/bin/env bash
# Everything a fresh Debian 12 machine needs to build, test and run Tolvane. Idempotent and quiet.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

"$root/scripts/setup-apt.sh"
"$root/scripts/setup-livekit-ffi.sh"
"$root/devstack/bin/setup.sh"
