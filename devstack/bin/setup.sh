#!/usr/bin/env bash
# Prepares the local service stack: Node and Go when the system lacks them (bin/toolchains.sh), npm
# packages, a pinned livekit-server build and the local TLS material. Idempotent and quiet: each step runs only when its result is missing or stale.
set -euo pipefail

DEVSTACK="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
STATE="$DEVSTACK/.state"
LIVEKIT_MODULE="github.com/livekit/livekit-server"
LIVEKIT_VERSION="v1.13.5"

log() { echo "devstack setup: $*"; }
fail() { echo "devstack setup: $*" >&2; exit 1; }

mkdir -p "$STATE/bin" "$STATE/tls" "$STATE/data"

"$DEVSTACK/bin/toolchains.sh"
# shellcheck source=path.sh
. "$DEVSTACK/bin/path.sh"

# --- npm packages ----------------------------------------------------------------------------
# Re-run `npm ci` whenever the lock file changes; the stamp records the hash it was installed from.
npm_stamp="$STATE/npm-ci.stamp"
lock_hash="$(sha256sum "$DEVSTACK/package-lock.json" | cut -d' ' -f1)"
if [[ ! -d "$DEVSTACK/node_modules" || ! -f "$npm_stamp" || "$(cat "$npm_stamp")" != "$lock_hash" ]]; then
  log "installing npm packages"
  (cd "$DEVSTACK" && flock "$DEVSTACK/.npm.lock" npm ci --no-audit --no-fund --no-update-notifier --loglevel=error >/dev/null) \
    || fail "npm ci failed"
  echo "$lock_hash" >"$npm_stamp"
fi

# --- livekit-server --------------------------------------------------------------------------
# Pinned to the newest release whose go.mod has no replace directives (later ones cannot be built
# with `go install` from the module proxy). go.mod asks for Go 1.26: the system's go when it is new
# enough, else the pinned one from bin/toolchains.sh (which never fetches another: GOTOOLCHAIN=local).
lk_bin="$STATE/bin/livekit-server"
lk_stamp="$STATE/bin/livekit-server.version"
if [[ ! -x "$lk_bin" || ! -f "$lk_stamp" || "$(cat "$lk_stamp")" != "$LIVEKIT_VERSION" ]]; then
  if [[ -x "$STATE/go/bin/go" ]]; then
    go=(env GOTOOLCHAIN=local "$STATE/go/bin/go")
  else
    command -v go >/dev/null || fail "go is not installed"
    go=(env GOTOOLCHAIN=auto go)
  fi
  log "building livekit-server $LIVEKIT_VERSION (takes a few minutes)"
  gobin="$(mktemp -d "$STATE/gobin.XXXXXX")"
  # Go lists every module it downloads; the log keeps that out of sight unless the build fails.
  (cd / && GOBIN="$gobin" GOFLAGS=-buildvcs=false "${go[@]}" install "$LIVEKIT_MODULE/cmd/server@$LIVEKIT_VERSION") \
    >"$STATE/livekit-build.log" 2>&1 \
    || { rm -rf "$gobin"; tail -20 "$STATE/livekit-build.log" >&2; fail "livekit-server build failed (log: $STATE/livekit-build.log)"; }
  mv -f "$gobin/server" "$lk_bin.tmp"
  rmdir "$gobin"
  mv -f "$lk_bin.tmp" "$lk_bin"
  echo "$LIVEKIT_VERSION" >"$lk_stamp"
fi

# --- TLS material ----------------------------------------------------------------------------
# A local CA and one server certificate for localhost / 127.0.0.1 / ::1. Private keys stay in
# .state (git-ignored, mode 600); clients trust only ca.pem.
tls="$STATE/tls"
if [[ ! -f "$tls/ca.pem" || ! -f "$tls/ca-key.pem" ]]; then
  log "creating local certificate authority"
  rm -f "$tls/server.pem" "$tls/server-key.pem"
  (umask 077 && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$tls/ca-key.pem" 2>/dev/null)
  openssl req -x509 -new -key "$tls/ca-key.pem" -sha256 -days 3650 -subj "/CN=Tolvane devstack local CA" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -addext "subjectKeyIdentifier=hash" \
    -out "$tls/ca.pem" 2>/dev/null || fail "could not create the CA certificate"
fi
if [[ ! -f "$tls/server.pem" || ! -f "$tls/server-key.pem" ]] \
  || ! openssl x509 -in "$tls/server.pem" -noout -checkend $((30 * 86400)) >/dev/null 2>&1; then
  log "creating server certificate"
  (umask 077 && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$tls/server-key.pem" 2>/dev/null)
  ext="$(mktemp)"
  trap 'rm -f "$ext" "$tls/server.csr"' EXIT
  cat >"$ext" <<'EOF'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
EOF
  openssl req -new -key "$tls/server-key.pem" -subj "/CN=localhost" -out "$tls/server.csr" 2>/dev/null
  # 825 days keeps the certificate within what strict TLS clients accept for a leaf.
  openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca-key.pem" -CAcreateserial \
    -CAserial "$tls/ca.srl" -days 825 -sha256 -extfile "$ext" -out "$tls/server.pem" 2>/dev/null \
    || fail "could not create the server certificate"
  openssl verify -CAfile "$tls/ca.pem" "$tls/server.pem" >/dev/null || fail "server certificate does not verify"
fi
