#!/usr/bin/env bash
# Checks that README's two commands work on a bare Debian 12: builds a minimal Debian 12 root with
# debootstrap (Debian's own packages only: apt, bash, coreutils; no sudo, git, curl, Python, Node or
# Go), clones this repository's committed HEAD into it from outside, and runs scripts/setup.sh and
# then scripts/test.sh inside as root, each timed. Not part of CI; run as root on a Debian or Ubuntu
# host with network access to the package mirror and the registries set-up uses.
#
# Usage: scripts/check-bare-debian.sh [DIR]     (default /var/tmp/tolvane-bare-debian; DIR is wiped
#                                                first, and left in place afterwards for a look)
# Extra environment: https_proxy / http_proxy are passed in; MIRROR overrides deb.debian.org.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$(realpath -m "${1:-/var/tmp/tolvane-bare-debian}")"
mirror="${MIRROR:-http://deb.debian.org}"

log() { echo "bare-debian check: $*"; }
fail() { echo "bare-debian check: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, chroot, mounts)"
case "$dir" in /|/usr|/var|/var/tmp|/tmp|/root|/home) fail "refusing to use $dir" ;; esac

# Stops what the check left running inside the root, then unmounts everything below it.
cleanup() {
  local pid
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    if [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$dir" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
  done
  sleep 1
  { findmnt -rn -o TARGET | grep -E "^$dir/" || true; } | sort -r | while read -r target; do
    umount -l "$target" 2>/dev/null || true
  done
}
trap cleanup EXIT

if ! command -v debootstrap >/dev/null; then
  log "installing debootstrap"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null \
    || { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null; } \
    || fail "could not install debootstrap"
fi

cleanup
if findmnt -rn -o TARGET | grep -qE "^$dir/"; then fail "something is still mounted below $dir"; fi
rm -rf "$dir"
mkdir -p "$dir"

start=$(date +%s)
log "debootstrap Debian 12 (minbase) into $dir"
debootstrap --variant=minbase bookworm "$dir" "$mirror/debian" >"$dir.debootstrap.log" 2>&1 \
  || { tail -20 "$dir.debootstrap.log"; fail "debootstrap failed (log: $dir.debootstrap.log)"; }
# The suites a fresh installation lists.
rm -f "$dir/etc/apt/sources.list"
cat >"$dir/etc/apt/sources.list.d/debian.sources" <<EOF
Types: deb
URIs: $mirror/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: $mirror/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
# A chroot has no init: packages must not try to start their services.
printf '#!/bin/sh\nexit 101\n' >"$dir/usr/sbin/policy-rc.d"
chmod 755 "$dir/usr/sbin/policy-rc.d"
cp -L /etc/resolv.conf "$dir/etc/resolv.conf"
# The host's local CAs (e.g. of a TLS-inspecting proxy on the way to the registries) are trusted
# inside as on the host: ca-certificates adds them when set-up installs it, and Node, which keeps a
# bundle of its own, is pointed at the system's.
extra_ca=()
if compgen -G "/usr/local/share/ca-certificates/*.crt" >/dev/null; then
  mkdir -p "$dir/usr/local/share/ca-certificates"
  cp /usr/local/share/ca-certificates/*.crt "$dir/usr/local/share/ca-certificates/"
  extra_ca=(NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt)
fi
booted=$(date +%s)

log "cloning $(git -C "$root" rev-parse --short HEAD) into /root/tolvane"
git clone -q --no-local "$root" "$dir/root/tolvane"

mount -t proc proc "$dir/proc"
mount -t sysfs sysfs "$dir/sys"
mount --rbind /dev "$dir/dev"
mount --make-rslave "$dir/dev"
mount -t tmpfs -o mode=1777 tmpfs "$dir/dev/shm"

inside() {
  chroot "$dir" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    ${https_proxy:+https_proxy=$https_proxy} ${http_proxy:+http_proxy=$http_proxy} "${extra_ca[@]}" \
    /bin/bash -c "cd /root/tolvane && $1"
}

log "scripts/setup.sh"
inside "scripts/setup.sh" || fail "scripts/setup.sh failed"
set_up=$(date +%s)
log "scripts/test.sh"
status=0
inside "scripts/test.sh" || status=$?
done_at=$(date +%s)

mins() { printf '%d min %02d s' $(($1 / 60)) $(($1 % 60)); }
log "debootstrap $(mins $((booted - start))), setup $(mins $((set_up - booted))), test $(mins $((done_at - set_up))), total $(mins $((done_at - start)))"
[ "$status" -eq 0 ] || fail "scripts/test.sh failed ($status)"
log "passed"
