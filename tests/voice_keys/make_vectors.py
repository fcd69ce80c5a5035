#!/usr/bin/env python3
"""Known-answer vectors for call-key sealing, safety codes and sound sealing.

Written from the protocol description with Python's `cryptography` package, independently of the
C++ code, so that both can be checked against each other. Run once; the output is committed:
    python3 make_vectors.py > vectors.json
"""
import base64
import hashlib
import json

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

CALL_KEY_LABEL = "tolvane-call-v1-kx"
KEY_MESSAGE_LABEL = "tolvane-keys-v1"
SAFETY_LABEL = "tolvane-safetycode"
SOUND_LABEL = "tolvane-sound-key"
assert (len(CALL_KEY_LABEL), len(KEY_MESSAGE_LABEL), len(SAFETY_LABEL), len(SOUND_LABEL)) == (18, 15, 18, 17)


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def b64(data):
    return base64.b64encode(data).decode("ascii")


def hkdf(ikm, salt, info):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=salt, info=info).derive(ikm)


def pub(private):
    return X25519PrivateKey.from_private_bytes(private).public_key().public_bytes(
        serialization.Encoding.Raw, serialization.PublicFormat.Raw)


def pattern(start, step, size=32):
    return bytes((start + step * i) % 256 for i in range(size))


def seal_case(room, sender_private, sender_sid, recipient_private, recipient_sid, generation, media_key, nonce):
    sender_public, recipient_public = pub(sender_private), pub(recipient_private)
    shared = X25519PrivateKey.from_private_bytes(sender_private).exchange(
        X25519PublicKey.from_public_bytes(recipient_public))
    sealing_key = hkdf(shared, CALL_KEY_LABEL.encode(), f"{room}/{sender_sid}/{recipient_sid}".encode())
    associated = compact([KEY_MESSAGE_LABEL, room, sender_sid, recipient_sid, b64(sender_public), b64(recipient_public)])
    plaintext = compact({"generation": generation, "key": b64(media_key)})
    envelope = b64(nonce + AESGCM(sealing_key).encrypt(nonce, plaintext, associated))
    return {
        "room": room,
        "senderPrivate": sender_private.hex(), "senderPublic": b64(sender_public), "senderSid": sender_sid,
        "recipientPrivate": recipient_private.hex(), "recipientPublic": b64(recipient_public),
        "recipientSid": recipient_sid,
        "generation": generation, "mediaKey": media_key.hex(), "nonce": nonce.hex(),
        "sharedSecret": shared.hex(), "sealingKey": sealing_key.hex(),
        "associatedData": associated.decode(), "plaintext": plaintext.decode(),
        "envelope": envelope,
    }


def safety_case(room, a_private, a_sid, b_private, b_sid):
    texts = sorted([f"{a_sid}:{b64(pub(a_private))}", f"{b_sid}:{b64(pub(b_private))}"])
    digest = hashlib.sha256(compact([SAFETY_LABEL, room, texts[0], texts[1]])).hexdigest()[:32].upper()
    code = " ".join(digest[i:i + 4] for i in range(0, 32, 4))
    return {"room": room, "aPrivate": a_private.hex(), "aSid": a_sid, "bPrivate": b_private.hex(), "bSid": b_sid,
            "code": code}


def sound_case(room, sid, transfer, media_key, nonce, name, ext, data):
    key = hkdf(media_key, SOUND_LABEL.encode(), b"")
    plaintext = compact({"name": name, "ext": ext, "data": b64(data)})
    associated = f"{room}/{sid}/{transfer}".encode()
    sealed = nonce + AESGCM(key).encrypt(nonce, plaintext, associated)
    return {"room": room, "sid": sid, "transfer": transfer, "mediaKey": media_key.hex(), "nonce": nonce.hex(),
            "name": name, "ext": ext, "data": data.hex(), "soundKey": key.hex(), "plaintext": plaintext.decode(),
            "sealed": sealed.hex()}


def sound_chunks_case(room, sid, transfer, media_key, nonce, name, ext, data):
    """A clip sealed and cut into its chunk messages; the messages are pinned by their SHA-256."""
    case = sound_case(room, sid, transfer, media_key, nonce, name, ext, data)
    sealed = bytes.fromhex(case.pop("sealed"))
    del case["data"], case["plaintext"]
    case["dataPattern"] = "(i * 7 + (i >> 9)) & 0xFF"
    case["dataSize"] = len(data)
    case["sealedSha256"] = hashlib.sha256(sealed).hexdigest()
    count = (len(sealed) + 7999) // 8000
    chunks = [compact({"id": transfer, "n": count, "i": i, "b": b64(sealed[8000 * i:8000 * (i + 1)])})
              for i in range(count)]
    case["chunkSha256"] = [hashlib.sha256(chunk).hexdigest() for chunk in chunks]
    case["lastChunk"] = chunks[-1].decode()[:120]
    return case


def bad_plaintext_case(room, sender_private, sender_sid, recipient_private, recipient_sid, plaintext, nonce):
    """An envelope that authenticates but whose plaintext is not a valid media key."""
    recipient_public = pub(recipient_private)
    shared = X25519PrivateKey.from_private_bytes(sender_private).exchange(
        X25519PublicKey.from_public_bytes(recipient_public))
    sealing_key = hkdf(shared, CALL_KEY_LABEL.encode(), f"{room}/{sender_sid}/{recipient_sid}".encode())
    associated = compact([KEY_MESSAGE_LABEL, room, sender_sid, recipient_sid, b64(pub(sender_private)),
                          b64(recipient_public)])
    return {"plaintext": plaintext, "envelope": b64(nonce + AESGCM(sealing_key).encrypt(
        nonce, plaintext.encode(), associated))}


alice, bob, carol = pattern(1, 7), pattern(200, 13), pattern(77, 31)
vectors = {
    "labels": {"callKey": CALL_KEY_LABEL, "keyMessage": KEY_MESSAGE_LABEL, "safety": SAFETY_LABEL,
               "sound": SOUND_LABEL},
    "seal": [
        seal_case("Rm7Qk2ZpXa9LbC3dEf4G", alice, "PA_alice1", bob, "PA_bob1", 0, pattern(9, 5), pattern(3, 11, 12)),
        seal_case("Rm7Qk2ZpXa9LbC3dEf4G", bob, "PA_bob1", alice, "PA_alice1", 7, pattern(250, 3), pattern(0, 1, 12)),
        seal_case("A0b1C2d3E4f5G6h7I8j9", carol, "PA_c", alice, "PA_a", 2 ** 40, bytes(32), bytes(12)),
    ],
    "badMediaKey": [
        bad_plaintext_case("Rm7Qk2ZpXa9LbC3dEf4G", alice, "PA_alice1", bob, "PA_bob1", text, pattern(i, 3, 12))
        for i, text in enumerate([
            '{"generation":-1,"key":"%s"}' % b64(pattern(9, 5)),
            '{"generation":1.5,"key":"%s"}' % b64(pattern(9, 5)),
            '{"generation":"1","key":"%s"}' % b64(pattern(9, 5)),
            '{"generation":1,"key":"%s"}' % b64(pattern(9, 5, 31)),
            '{"generation":1,"key":"%s"}' % b64(pattern(9, 5, 33)),
            '{"generation":1,"key":"%s"}' % b64(pattern(9, 5))[:-1],
            '{"generation":1}',
            '[1,2]',
            'generation 1',
        ])
    ],
    "reorderedMediaKey": bad_plaintext_case("Rm7Qk2ZpXa9LbC3dEf4G", alice, "PA_alice1", bob, "PA_bob1",
                                            '{"key":"%s","generation":3}' % b64(pattern(9, 5)), pattern(99, 1, 12)),
    "safety": [
        safety_case("Rm7Qk2ZpXa9LbC3dEf4G", alice, "PA_alice1", bob, "PA_bob1"),
        safety_case("Rm7Qk2ZpXa9LbC3dEf4G", alice, "PA_alice2", bob, "PA_bob1"),
        safety_case("A0b1C2d3E4f5G6h7I8j9", carol, "PA_zz", alice, "PA_aa"),
    ],
    "sound": [
        sound_case("Rm7Qk2ZpXa9LbC3dEf4G", "PA_alice1", "0123456789abcdef0123456789abcdef", pattern(9, 5),
                   pattern(5, 17, 12), "Chime \u2713", "wav", pattern(0, 1, 100)),
        sound_case("A0b1C2d3E4f5G6h7I8j9", "PA_c", "ffffffffffffffffffffffffffffffff", pattern(250, 3),
                   bytes(12), "Air Horn", "mp3", b"ID3" + pattern(40, 9, 61)),
    ],
    "soundChunks": sound_chunks_case("Rm7Qk2ZpXa9LbC3dEf4G", "PA_alice1", "0123456789abcdef0123456789abcdef",
                                     pattern(9, 5), pattern(5, 17, 12), "Largest \u2713", "wav",
                                     bytes((i * 7 + (i >> 9)) & 0xFF for i in range(262144))),
}
print(json.dumps(vectors, indent=2, ensure_ascii=False))
