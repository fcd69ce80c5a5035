#!/usr/bin/env bash
# Fetches LiveKit's native client library (liblivekit_ffi) from the PyPI `livekit` wheel at the
# pinned version, checks the wheel against its pinned SHA-256 and unpacks into
# .cache/livekit-ffi/<version>/ (git-ignored, outside build/ so `rm -rf build` keeps it):
#
#   linux-x86_64/liblivekit_ffi.so       the library for Linux builds
#   windows-x86_64/livekit_ffi.dll       the library for Windows builds (--windows, or run on Windows)
#   proto/livekit_ffi.pb                 FileDescriptorSet of the wheel's protocol: the C++ bindings
#   proto/files.txt                      are generated from it at build time (cmake/LiveKitFfi.cmake)
#   LICENSE.md                           the library's licence text, shipped with it
#
# The descriptors are read out of the wheel's generated *_pb2.py modules as literals (parsed, never
# executed), so the bindings match the binary exactly. Idempotent and quiet; the wheels are kept in
# .cache/livekit-ffi/wheels/ so nothing is downloaded twice.
#
# Usage: scripts/setup-livekit-ffi.sh [--windows] [--linux]   (default: the host platform)
set -euo pipefail

# The pin. cmake/LiveKitFfi.cmake reads LIVEKIT_FFI_VERSION from this line.
LIVEKIT_FFI_VERSION="1.2.1"
declare -A WHEEL_SHA256=(
  [manylinux_2_28_x86_64]="c9a0269cc23a889e20f716405a59fbae375a0248ea3d2d043da103cfb0b71711"
  [win_amd64]="a7892d9b7bd2f683c8789026519e84d6931b67dd19507450343e147dff789c2f"
)

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="$root/.cache/livekit-ffi"
dest="$cache/$LIVEKIT_FFI_VERSION"

log() { echo "livekit-ffi setup: $*"; }
fail() { echo "livekit-ffi setup: $*" >&2; exit 1; }

platforms=()
for arg in "$@"; do
  case "$arg" in
    --windows) platforms+=(win_amd64) ;;
    --linux) platforms+=(manylinux_2_28_x86_64) ;;
    *) fail "unknown option $arg" ;;
  esac
done
if [ ${#platforms[@]} -eq 0 ]; then
  case "$(uname -s)" in
    Linux) platforms=(manylinux_2_28_x86_64) ;;
    MINGW* | MSYS* | CYGWIN*) platforms=(win_amd64) ;;
    *) fail "no prebuilt library for $(uname -s); use --linux or --windows" ;;
  esac
fi

python="$(command -v python3 || command -v python || true)"
[ -n "$python" ] || fail "python3 is needed"

mkdir -p "$cache/wheels" "$dest"

for platform in "${platforms[@]}"; do
  case "$platform" in
    win_amd64) libdir="windows-x86_64"; libname="livekit_ffi.dll" ;;
    *) libdir="linux-x86_64"; libname="liblivekit_ffi.so" ;;
  esac
  stamp="$dest/$libdir/.stamp"
  expected="${WHEEL_SHA256[$platform]}"
  [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$expected" ] && [ -f "$dest/$libdir/$libname" ] \
    && [ -f "$dest/proto/livekit_ffi.pb" ] && continue

  wheel="$cache/wheels/livekit-$LIVEKIT_FFI_VERSION-py3-none-$platform.whl"
  if [ ! -f "$wheel" ]; then
    log "downloading livekit $LIVEKIT_FFI_VERSION ($platform)"
    "$python" -m pip download --quiet --disable-pip-version-check --no-deps --only-binary=:all: \
      --platform "$platform" --python-version 3.11 --implementation py \
      -d "$cache/wheels" "livekit==$LIVEKIT_FFI_VERSION" >/dev/null \
      || fail "pip download of livekit $LIVEKIT_FFI_VERSION ($platform) failed"
    [ -f "$wheel" ] || fail "pip did not produce $(basename "$wheel")"
  fi

  "$python" - "$wheel" "$expected" "$dest" "$libdir" "$libname" <<'EOF'
import ast, hashlib, pathlib, sys, zipfile

wheel, expected, dest, libdir, libname = sys.argv[1:]
dest = pathlib.Path(dest)
digest = hashlib.sha256(pathlib.Path(wheel).read_bytes()).hexdigest()
if digest != expected:
    pathlib.Path(wheel).unlink()
    sys.exit(f"livekit-ffi setup: {wheel} has SHA-256 {digest}, expected {expected}; removed it")

def varint(n):
    out = bytearray()
    while True:
        low, n = n & 0x7F, n >> 7
        out.append(low | (0x80 if n else 0))
        if not n:
            return bytes(out)

with zipfile.ZipFile(wheel) as archive:
    names = archive.namelist()
    resource = f"livekit/rtc/resources/{libname}"
    if resource not in names:
        sys.exit(f"livekit-ffi setup: {resource} missing from the wheel")
    target = dest / libdir
    target.mkdir(parents=True, exist_ok=True)
    tmp = target / (libname + ".part")
    tmp.write_bytes(archive.read(resource))
    tmp.replace(target / libname)
    (dest / "LICENSE.md").write_bytes(archive.read("livekit/rtc/resources/LICENSE.md"))

    # Each generated module holds its FileDescriptorProto as the bytes literal handed to
    # AddSerializedFile. A FileDescriptorSet is those protos as repeated field 1.
    descriptor_set = bytearray()
    files = []
    for name in sorted(n for n in names if n.startswith("livekit/rtc/_proto/") and n.endswith("_pb2.py")):
        tree = ast.parse(archive.read(name).decode("utf-8"))
        literals = [node.args[0].value for node in ast.walk(tree)
                    if isinstance(node, ast.Call) and getattr(node.func, "attr", "") == "AddSerializedFile"
                    and node.args and isinstance(node.args[0], ast.Constant)
                    and isinstance(node.args[0].value, bytes)]
        if len(literals) != 1:
            sys.exit(f"livekit-ffi setup: no serialized descriptor in {name}")
        descriptor_set += b"\x0a" + varint(len(literals[0])) + literals[0]
        files.append(pathlib.PurePosixPath(name).name[: -len("_pb2.py")] + ".proto")
    if "ffi.proto" not in files:
        sys.exit("livekit-ffi setup: the wheel has no ffi.proto descriptor")
    proto = dest / "proto"
    proto.mkdir(exist_ok=True)
    (proto / "livekit_ffi.pb").write_bytes(bytes(descriptor_set))
    (proto / "files.txt").write_text("\n".join(files) + "\n")
(dest / libdir / ".stamp").write_text(expected)
EOF
done
