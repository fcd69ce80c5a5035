#pragma once

// The cryptographic primitives of the call, each one small function over OpenSSL with a result
// that must be checked. Secrets live in SecretBytes, which wipes its memory when it goes away.

#include "core/core_errors.h"

#include <QByteArray>
#include <QByteArrayView>

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct evp_pkey_st;

namespace tolvane::crypto {

// The GCM tag did not match: the data was altered or sealed with another key.
class AuthenticationFailed : public core::Error {
public:
    AuthenticationFailed() : core::Error(QStringLiteral("Authentication failed")) {}
};

// Bytes that must not outlive their use. Copies are independent and each is wiped on destruction.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size) : m_bytes(size, 0) {}
    explicit SecretBytes(QByteArrayView bytes) : m_bytes(bytes.begin(), bytes.end()) {}
    SecretBytes(const SecretBytes&) = default;
    SecretBytes& operator=(const SecretBytes& other);
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    ~SecretBytes() { wipe(); }

    // Overwrites every byte with zero; the size stays.
    void wipe();
    [[nodiscard]] bool isZero() const;
    [[nodiscard]] std::size_t size() const { return m_bytes.size(); }
    [[nodiscard]] unsigned char* data() { return m_bytes.data(); }
    [[nodiscard]] const unsigned char* data() const { return m_bytes.data(); }
    [[nodiscard]] QByteArrayView view() const { return {m_bytes.data(), static_cast<qsizetype>(m_bytes.size())}; }
    // A plain copy for an outside API (the key provider); the caller owns its lifetime.
    [[nodiscard]] QByteArray toByteArray() const { return view().toByteArray(); }

private:
    std::vector<unsigned char> m_bytes;
};

inline constexpr int kKeySize = 32;
inline constexpr int kNonceSize = 12;
inline constexpr int kTagSize = 16;

[[nodiscard]] bool randomBytes(unsigned char* out, std::size_t size);
[[nodiscard]] std::optional<SecretBytes> randomSecret(std::size_t size);

// HKDF with HMAC-SHA-256 (RFC 5869).
[[nodiscard]] std::optional<SecretBytes> hkdfSha256(QByteArrayView inputKey, QByteArrayView salt, QByteArrayView info,
                                                    std::size_t length);
// AES-256-GCM: `prefix` (not encrypted), the ciphertext, then the 16-byte tag, in one buffer;
// none when the cipher refuses.
[[nodiscard]] std::optional<QByteArray> aesGcmSeal(const SecretBytes& key, QByteArrayView nonce,
                                                   QByteArrayView plaintext, QByteArrayView associated,
                                                   QByteArrayView prefix = {});
// The plaintext, or none when the tag does not match (or the input is too short to hold one).
[[nodiscard]] std::optional<QByteArray> aesGcmOpen(const SecretBytes& key, QByteArrayView nonce,
                                                   QByteArrayView ciphertextAndTag, QByteArrayView associated);
// The same two over a buffer the caller owns, in place, so that a large text is not copied:
// `size` bytes at `text`, then the 16-byte tag at `tag`. On a mismatch the text is wiped.
[[nodiscard]] bool aesGcmSealInPlace(const SecretBytes& key, QByteArrayView nonce, char* text, qsizetype size,
                                     QByteArrayView associated, char* tag);
[[nodiscard]] bool aesGcmOpenInPlace(const SecretBytes& key, QByteArrayView nonce, char* text, qsizetype size,
                                     QByteArrayView tag, QByteArrayView associated);
[[nodiscard]] QByteArray sha256(QByteArrayView data);

// Standard base64 with padding (the same text as QByteArray::toBase64, at a few times its speed).
[[nodiscard]] std::string encodeBase64(QByteArrayView bytes);
[[nodiscard]] constexpr qsizetype base64Size(qsizetype bytes) { return (bytes + 2) / 3 * 4; }
// Writes the base64Size(bytes.size()) characters of `bytes` to `out`.
void encodeBase64(QByteArrayView bytes, char* out);
// Standard base64 with padding, strictly: no white space, no missing or misplaced padding.
[[nodiscard]] std::optional<QByteArray> decodeBase64(QByteArrayView text);
// The size `text` decodes to if it is valid, from its length and padding alone; none when its
// length is not a multiple of four.
[[nodiscard]] std::optional<qsizetype> decodedBase64Size(QByteArrayView text);
// Decodes `text` into `out`, which has room for decodedBase64Size(text) bytes; false when it is
// not valid (what was written to `out` is then meaningless).
[[nodiscard]] bool decodeBase64(QByteArrayView text, char* out);

// The two coders above without the processor's vector instructions, which must give the same
// answers byte for byte (the differential fuzzer holds them to it).
namespace portable {
void encodeBase64(QByteArrayView bytes, char* out);
[[nodiscard]] bool decodeBase64(QByteArrayView text, char* out);
}  // namespace portable

// Overwrites the bytes of a buffer that held a secret.
void wipe(QByteArray& bytes);

// An X25519 key pair. The private key never leaves this object.
class X25519KeyPair {
public:
    // A fresh key pair; none when the random source fails.
    [[nodiscard]] static std::optional<X25519KeyPair> generate();
    // From a known 32-byte private key (known-answer tests); none when it is not 32 bytes.
    [[nodiscard]] static std::optional<X25519KeyPair> fromPrivateKey(QByteArrayView privateKey);

    X25519KeyPair(X25519KeyPair&&) noexcept;
    X25519KeyPair& operator=(X25519KeyPair&&) noexcept;
    ~X25519KeyPair();

    [[nodiscard]] const QByteArray& publicKey() const { return m_public; }
    // The shared secret with `peerPublic` (32 bytes); none when the agreement fails, which
    // includes an all-zero result from a low-order peer key.
    [[nodiscard]] std::optional<SecretBytes> agree(QByteArrayView peerPublic) const;

private:
    explicit X25519KeyPair(evp_pkey_st* key);
    evp_pkey_st* m_key = nullptr;
    QByteArray m_public;
};

}  // namespace tolvane::crypto
