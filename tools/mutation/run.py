#!/usr/bin/env python3
"""Plants typical faults, one at a time, in the modules that guard security and data, and reports
which ones the suites let through. Run on demand (it rebuilds and reruns suites per fault, minutes
each); it is not part of the test suite or CI.

    tools/mutation/run.py [--build build/dev] [--only ID[,ID...]] [--list]

Each fault is an exact text replacement in one source file. The file is changed in place only for
the duration of its build and test run and always restored byte for byte (also on Ctrl-C or an
error); a copy of every original is kept under .cache/mutation/ until it is restored, and a run that
finds such a copy restores it before anything else. A fault whose text no longer occurs is
reported as stale, so the table stays honest when code moves.

Result per fault: caught (a suite failed), SURVIVED (every suite passed), no build (the change did
not compile: not a useful fault), stale. Exit status 1 when any fault survived.
"""
import argparse
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
BACKUPS = ROOT / ".cache" / "mutation"

KEYS = ["test_peer_crypto", "test_encrypted_call"]
SOUND = ["test_sound_wire"]
INVITES = ["test_invite_links", "test_domain"]
STORE = ["test_desktop_firestore", "test_desktop_rooms_stack"]
ROOMS = ["test_desktop_rooms", "test_desktop_rooms_stack"]
CALL = ["test_voice_controller"]
PHOTO = ["test_ui_photo_image"]
BEARER = ["test_backend_call", "test_voice_token_stack"]
AUTH = ["test_desktop_auth_stack"]

# (id, file, text, replacement, suites)
FAULTS = [
    # Call keys
    ("keys-safety-order", "app/voice/voice_peer_crypto.cpp",
     "if (QString::compare(peer, own, Qt::CaseSensitive) < 0)",
     "if (QString::compare(peer, own, Qt::CaseSensitive) > 0)", KEYS),
    ("keys-safety-room-unbound", "app/voice/voice_peer_crypto.cpp",
     "{kSafetyLabel, crypto::jsonText(m_roomId),", "{kSafetyLabel, crypto::jsonText(QString()),", KEYS),
    ("keys-info-direction", "app/voice/voice_peer_crypto.cpp",
     "fromSid + QLatin1Char('/') + toSid", "toSid + QLatin1Char('/') + fromSid", KEYS),
    ("keys-envelope-28-bytes", "app/voice/voice_peer_crypto.cpp",
     "decoded->size() < kMinEnvelopeBytes", "decoded->size() < kMinEnvelopeBytes - 1", KEYS),
    ("keys-negative-generation", "app/voice/voice_peer_crypto.cpp",
     "!generation || *generation < 0", "!generation || *generation < -1", KEYS),
    # Sound transfer
    ("sound-receive-spacing-3s", "app/voice/voice_sound_wire.cpp",
     "wholeSecondsSince(*last) < kSendSpacingSeconds", "wholeSecondsSince(*last) < 3", SOUND),
    ("sound-nine-transfers", "app/voice/voice_sound_wire.cpp",
     ">= kMaxTransfers", "> kMaxTransfers", SOUND),
    ("sound-delivery-gap-1s", "app/voice/voice_sound_wire.cpp",
     "wholeSecondsSince(*m_lastDelivered) < kDeliveryGapSeconds", "wholeSecondsSince(*m_lastDelivered) < 1", SOUND),
    ("sound-replay-delivered", "app/voice/voice_sound_wire.cpp",
     "    rememberCompleted(completedKey);\n", "", SOUND),
    ("sound-total-unbounded", "app/voice/voice_sound_assembly.cpp",
     "if (m_total > kMaxSealedBytes)", "if (m_total > 2 * kMaxSealedBytes)", SOUND),
    # Bearer calls and the account service's token renewal
    ("bearer-abort-ignored", "app/data/data_backend_call.cpp",
     "    if (!abort)\n        co_return co_await std::move(token);",
     "    if (abort || !abort)\n        co_return co_await std::move(token);", BEARER),
    ("auth-sign-out-keeps-renewal", "app/desktop/desktop_auth.cpp",
     "    abandon(stale);\n    co_await syncStoredToken();", "    co_await syncStoredToken();", AUTH),
    # Invite parsing
    ("invite-longer-codes", "app/data/data_invite_links.cpp",
     "code.size() != domain::kInviteCodeLength", "code.size() < domain::kInviteCodeLength", INVITES),
    ("invite-window-any-code", "app/data/data_invite_links.cpp",
     "m_lastCode == code && now", "m_lastCode && now", INVITES),
    ("invite-window-2s", "app/data/data_invite_links.cpp",
     "std::chrono::seconds(3)", "std::chrono::seconds(2)", INVITES),
    ("invite-link-257", "app/data/data_invite_links.cpp",
     "text.size() > kMaxLinkLength", "text.size() > kMaxLinkLength + 1", INVITES),
    ("trim-loses-hair-space", "app/domain/domain_validation.cpp",
     "c >= 0x2000 && c <= 0x200A", "c >= 0x2000 && c < 0x200A", INVITES),
    ("rooms-invite-room-id-shape", "app/desktop/desktop_rooms.cpp",
     'QStringLiteral("[A-Za-z0-9]{20}")', 'QStringLiteral("[A-Za-z0-9/]{19,21}")', ROOMS),
    # Document store client
    ("store-account-after-response", "app/desktop/desktop_firestore.cpp",
     "while the request was out.\n    (void)user(uid);", "while the request was out.\n", STORE),
    ("store-denied-reads-as-missing", "app/desktop/desktop_firestore.cpp",
     "if (response.status == 404)", "if (response.status == 404 || response.status == 403)", STORE),
    ("store-create-without-precondition", "app/desktop/desktop_firestore.cpp",
     "    if (create)\n        out.json", "    if (false)\n        out.json", STORE),
    ("store-user-any-account", "app/desktop/desktop_firestore.cpp",
     "if (uid != expected)", "if (uid.isEmpty())", STORE),
    # Profile photo preparation
    ("photo-byte-limit", "app/ui/photo/photo_profile_image.h",
     "kProfilePhotoMaxBytes = 65'536;", "kProfilePhotoMaxBytes = 65'537;", PHOTO),
    ("photo-quality-steps", "app/ui/photo/photo_profile_image.h",
     "kProfilePhotoQualities[] = {85, 70, 55};", "kProfilePhotoQualities[] = {85, 75, 55};", PHOTO),
    # Voice connection timing
    ("call-newcomer-gain-once", "app/voice/voice_connection.cpp",
     "while (self && !m_closed) {", "while (false && self && !m_closed) {", CALL),
    ("call-connected-before-keys", "app/voice/voice_connection.cpp",
     "if (m_opened && !m_closed) {\n        m_phase = phaseOf", "if (!m_closed) {\n        m_phase = phaseOf", CALL),
]


def on_terminate(*_):
    raise KeyboardInterrupt


def restore_leftovers():
    """Puts back originals left by a run that was killed before it could restore them."""
    if not BACKUPS.is_dir():
        return
    for backup in BACKUPS.rglob("*"):
        if backup.is_file():
            target = ROOT / backup.relative_to(BACKUPS)
            shutil.copyfile(backup, target)
            backup.unlink()
            print(f"restored {target.relative_to(ROOT)} from an interrupted run")


def run(command, log):
    with open(log, "ab") as out:
        out.write(("\n$ " + " ".join(command) + "\n").encode())
        out.flush()
        return subprocess.run(command, cwd=ROOT, stdout=out, stderr=subprocess.STDOUT).returncode


def try_fault(fault, build, log):
    ident, rel, text, replacement, suites = fault
    path = ROOT / rel
    original = path.read_bytes() if path.is_file() else b""
    if original.decode("utf-8").count(text) != 1:
        return "stale"
    backup = BACKUPS / rel
    backup.parent.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(path, backup)
    try:
        path.write_bytes(original.decode("utf-8").replace(text, replacement).encode("utf-8"))
        if run(["cmake", "--build", str(build), "-j3", "--target", *suites], log) != 0:
            return "no build"
        pattern = "^(" + "|".join(suites) + ")$"
        status = run(["ctest", "--test-dir", str(build), "-R", pattern, "-j2", "--timeout", "600"], log)
        return "caught" if status != 0 else "SURVIVED"
    finally:
        path.write_bytes(original)
        backup.unlink()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/dev", help="configured build folder (default build/dev)")
    parser.add_argument("--only", default="", help="comma-separated fault ids")
    parser.add_argument("--list", action="store_true", help="list the faults and exit")
    args = parser.parse_args()

    if args.list:
        for ident, rel, *_ in FAULTS:
            print(f"{ident:36} {rel}")
        return 0
    chosen = [f for f in FAULTS if not args.only or f[0] in args.only.split(",")]
    build = (ROOT / args.build).resolve()
    log = ROOT / ".cache" / "mutation.log"
    log.parent.mkdir(parents=True, exist_ok=True)
    log.write_bytes(b"")

    # Termination unwinds like Ctrl-C, through the finally that restores the file.
    signal.signal(signal.SIGTERM, on_terminate)
    restore_leftovers()
    results = {}
    try:
        for fault in chosen:
            started = time.monotonic()
            results[fault[0]] = try_fault(fault, build, log)
            print(f"{fault[0]:36} {results[fault[0]]:9} {time.monotonic() - started:5.0f} s", flush=True)
    except KeyboardInterrupt:
        print("interrupted; the source tree is restored")
    finally:
        restore_leftovers()
        # Leave the build matching the restored sources.
        touched = sorted({s for f in chosen if f[0] in results for s in f[4]})
        if touched:
            run(["cmake", "--build", str(build), "-j3", "--target", *touched], log)

    counted = [r for r in results.values() if r in ("caught", "SURVIVED")]
    survived = [i for i, r in results.items() if r == "SURVIVED"]
    print(f"\n{len(counted) - len(survived)} of {len(counted)} faults caught"
          + (f"; survived: {', '.join(survived)}" if survived else "")
          + f" (log: {log.relative_to(ROOT)})")
    return 1 if survived else 0


if __name__ == "__main__":
    sys.exit(main())
