/*
 * Wraps OpenSSL for random bytes, HKDF, AES-256-GCM, SHA-256 and X25519, and adds its own base64
 * coder. Secrets from the random source, the key agreement and the key derivation come out as
 * SecretBytes, the type the GCM functions take as their key. The allocating seal and open
 * functions only lay out buffers; the in-place ones do the encryption and the tag work. Base64
 * runs SSSE3 blocks first where it can, and table loops finish the rest. Failures come back as
 * none or false, except that sha256 throws. Algorithm handles, look-up tables and the processor
 * check are statics set up on first use.
 */
#include "crypto/crypto_primitives.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <array>
#include <climits>
#include <cstring>

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#include <tmmintrin.h>
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif
// Set for x86-64 builds only; elsewhere the vector code is not compiled and the table loops handle
// the whole input.
#define TOLVANE_BASE64_SIMD 1
#endif

namespace tolvane::crypto {

// Cleanses the old bytes before copying, because the vector may reallocate and release its old
// buffer with the secret still in it. The self-check matters: wiping first would otherwise zero
// the very bytes to be copied.
SecretBytes& SecretBytes::operator=(const SecretBytes& other)
{
    if (this != &other) {
        wipe();
        m_bytes = other.m_bytes;
    }
    return *this;
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : m_bytes(std::move(other.m_bytes))
{
    // Makes the source certainly empty, so its later destruction or reuse meets no secret.
    other.m_bytes.clear();
}

// Same order as the copy: the old secret is cleansed before its buffer is given up to the move,
// and self-assignment is left alone.
SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept
{
    if (this != &other) {
        wipe();
        m_bytes = std::move(other.m_bytes);
        other.m_bytes.clear();
    }
    return *this;
}

// Zeroes the contents but keeps the size, so the object afterwards holds that many zero bytes.
// OPENSSL_cleanse is used since a plain memset before a release may be optimized away.
void SecretBytes::wipe()
{
    if (!m_bytes.empty())
        OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
}

// ORs all bytes together without stopping early, so the running time does not tell where a
// non-zero byte sits. An empty secret counts as zero.
bool SecretBytes::isZero() const
{
    unsigned char any = 0;
    for (const auto byte : m_bytes)
        any |= byte;
    return any == 0;
}

namespace {

// Algorithm objects are fetched once; they hold no key material.
EVP_KDF* hkdfAlgorithm()
{
    // Initialized once, thread-safely, and kept for the life of the process. A failed fetch is
    // remembered as null too, so callers test the result each time.
    static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    return kdf;
}

EVP_CIPHER* gcmAlgorithm()
{
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return cipher;
}

// Releases the OpenSSL context on every return path of the seal and open functions. Allocation can
// fail, so users check `ctx` first; freeing null does nothing.
struct CipherContext {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

// The OpenSSL update calls take int lengths; sizes are tested here before they are narrowed.
bool fitsInt(qsizetype size)
{
    return size >= 0 && size <= INT_MAX;
}

const unsigned char* bytes(QByteArrayView view)
{
    return reinterpret_cast<const unsigned char*>(view.data());
}

#ifdef TOLVANE_BASE64_SIMD

// Base64 sixteen characters at a time with SSSE3, where the processor has it (checked once at
// run time: x86-64 only promises SSE2). Bit shuffling after W. Muła and D. Lemire, "Faster Base64
// Encoding and Decoding Using AVX2 Instructions"; the decoder classifies characters by ranges.
#if defined(__GNUC__) || defined(__clang__)
#define TOLVANE_TARGET_SSSE3 __attribute__((target("ssse3")))
#else
#define TOLVANE_TARGET_SSSE3
#endif

bool hasSsse3()
{
#if defined(__GNUC__) || defined(__clang__)
    static const bool has = __builtin_cpu_supports("ssse3");
#else
    static const bool has = [] {
        int info[4] = {};
        __cpuid(info, 1);
        // CPUID leaf 1 reports SSSE3 in bit 9 of ECX, which is info[2].
        return (info[2] & (1 << 9)) != 0;
    }();
#endif
    return has;
}

// Encodes whole 12-byte blocks while 16 bytes can be read; returns the bytes consumed (the
// characters written are 4/3 of them).
TOLVANE_TARGET_SSSE3 qsizetype encodeBlocks(const unsigned char* read, qsizetype size, char* write)
{
    // Each 32-bit lane gets bytes s1 s0 s2 s1 of its 3-byte group; two multiplications then move
    // the four 6-bit fields to the four bytes.
    const __m128i spread = _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
    // Offsets from a 6-bit value to its character, picked by a small index.
    const __m128i offsets = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                          '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    qsizetype done = 0;
    // Each step loads 16 bytes but uses 12, so it needs 16 left to avoid reading past the input.
    // With 28 bytes two steps run, 24 are consumed and 4 are left for the table loop.
    for (; size - done >= 16; done += 12, write += 16) {
        __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(read + done));
        in = _mm_shuffle_epi8(in, spread);
        // First and third fields: multiplying by a power of two and keeping the high half shifts
        // right, by 10 in the low word and by 6 in the high word. They land in bytes 0 and 2 of
        // the lane.
        const __m128i ac = _mm_mulhi_epu16(_mm_and_si128(in, _mm_set1_epi32(0x0fc0fc00)), _mm_set1_epi32(0x04000040));
        // Second and fourth fields: the low half of the product shifts left, by 4 and by 8, into
        // bytes 1 and 3. The bytes of "Man" (4D 61 6E) give 19, 22, 5, 46 over both steps.
        const __m128i bd = _mm_mullo_epi16(_mm_and_si128(in, _mm_set1_epi32(0x003f03f0)), _mm_set1_epi32(0x01000010));
        const __m128i values = _mm_or_si128(ac, bd);
        // 0..25 -> 13, 26..51 -> 0, 52..63 -> 1..12.
        __m128i index = _mm_subs_epu8(values, _mm_set1_epi8(51));
        // The saturating subtraction gives 0 for both letter ranges; this comparison moves 0..25
        // to index 13.
        const __m128i upper = _mm_cmpgt_epi8(_mm_set1_epi8(26), values);
        index = _mm_or_si128(index, _mm_and_si128(upper, _mm_set1_epi8(13)));
        // Value 19 has index 13 and becomes 19 + 65 = 'T'; 46 has index 0 and becomes 46 + 71 =
        // 'u'; 62 has index 11 and becomes 62 - 19 = '+'.
        const __m128i text = _mm_add_epi8(values, _mm_shuffle_epi8(offsets, index));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(write), text);
    }
    return done;
}

// Gives 0xFF in each byte of `c` within low..high, both included, and 0 elsewhere. SSE2 has only
// strict comparisons, hence the bounds moved out by one.
__m128i between(__m128i c, char low, char high)
{
    return _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8(static_cast<char>(low - 1))),
                         _mm_cmplt_epi8(c, _mm_set1_epi8(static_cast<char>(high + 1))));
}

// Decodes `groups` groups of four characters, four groups a step while at least four remain;
// returns the groups decoded, or -1 at a character outside the alphabet.
TOLVANE_TARGET_SSSE3 qsizetype decodeBlocks(const unsigned char* read, qsizetype groups, unsigned char* write)
{
    // Each 24-bit group sits little-endian in its lane, so its bytes are picked in reverse; -1
    // zeroes the four unused bytes at the top.
    const __m128i gather = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    qsizetype done = 0;
    for (; groups - done >= 4; done += 4, read += 16, write += 12) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(read));
        // Signed comparisons: bytes of 0x80 and above fall in no range.
        const __m128i upper = between(c, 'A', 'Z');
        const __m128i lower = between(c, 'a', 'z');
        const __m128i digit = between(c, '0', '9');
        const __m128i plus = _mm_cmpeq_epi8(c, _mm_set1_epi8('+'));
        const __m128i slash = _mm_cmpeq_epi8(c, _mm_set1_epi8('/'));
        const __m128i valid = _mm_or_si128(_mm_or_si128(upper, lower), _mm_or_si128(digit, _mm_or_si128(plus, slash)));
        // All 16 characters must fall in some class. '=' falls in none, so the caller must keep a
        // padded last group out of `groups`. Output of earlier steps stays written when this
        // fails.
        if (_mm_movemask_epi8(valid) != 0xFFFF)
            return -1;
        // The classes do not overlap, so ORing the masked offsets picks one per character: 'A' 65
        // - 65 = 0, 'a' 97 - 71 = 26, '0' 48 + 4 = 52, '+' 43 + 19 = 62, '/' 47 + 16 = 63.
        const __m128i shift = _mm_or_si128(
            _mm_or_si128(_mm_and_si128(upper, _mm_set1_epi8(-65)), _mm_and_si128(lower, _mm_set1_epi8(-71))),
            _mm_or_si128(_mm_and_si128(digit, _mm_set1_epi8(4)),
                         _mm_or_si128(_mm_and_si128(plus, _mm_set1_epi8(19)), _mm_and_si128(slash, _mm_set1_epi8(16)))));
        const __m128i values = _mm_add_epi8(c, shift);
        // Pairs of 6 bits to 12, pairs of 12 to 24, then the three bytes of each group in order.
        const __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
        // For "TWFu" the pairs are 19 * 64 + 22 = 1238 and 5 * 64 + 46 = 366; 1238 * 4096 + 366 is
        // 0x4D616E, the bytes of "Man".
        const __m128i groupsOf24 = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
        const __m128i bytes = _mm_shuffle_epi8(groupsOf24, gather);
        // Stores 8 and then 4 bytes, exactly the 12 decoded; a full 16-byte store could run past
        // the end of the caller's buffer.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(write), bytes);
        const auto last = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 8)));
        std::memcpy(write + 8, &last, 4);
    }
    return done;
}

#endif  // TOLVANE_BASE64_SIMD

}  // namespace

// The size test must come first, as RAND_bytes takes an int. Only a result of 1 means success; on
// false the contents of `out` must not be used.
bool randomBytes(unsigned char* out, std::size_t size)
{
    return size <= INT_MAX && RAND_bytes(out, static_cast<int>(size)) == 1;
}

// Fills the secret in its own buffer, so no second copy of the random bytes is made.
std::optional<SecretBytes> randomSecret(std::size_t size)
{
    SecretBytes secret(size);
    if (!randomBytes(secret.data(), size))
        return std::nullopt;
    return secret;
}

std::optional<SecretBytes> hkdfSha256(QByteArrayView inputKey, QByteArrayView salt, QByteArrayView info,
                                      std::size_t length)
{
    EVP_KDF* kdf = hkdfAlgorithm();
    // An empty input key is refused, while an empty salt or info is accepted.
    if (!kdf || inputKey.isEmpty())
        return std::nullopt;
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    if (!ctx)
        return std::nullopt;
    char digest[] = "SHA256";
    // OSSL_PARAM wants non-const pointers; the KDF only reads them.
    auto* key = const_cast<char*>(inputKey.data());
    auto* saltBytes = const_cast<char*>(salt.isEmpty() ? "" : salt.data());
    auto* infoBytes = const_cast<char*>(info.isEmpty() ? "" : info.data());
    // These entries point at the caller's buffers and the local digest name, so they hold only for
    // this call. The end entry is what stops OpenSSL reading the array.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, key, static_cast<size_t>(inputKey.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, saltBytes, static_cast<size_t>(salt.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, infoBytes, static_cast<size_t>(info.size())),
        OSSL_PARAM_construct_end(),
    };
    SecretBytes output(length);
    // No mode is set, so HKDF does both extract and expand. With SHA-256 it can give at most 255 *
    // 32 = 8160 bytes; a larger `length` fails here.
    const bool ok = EVP_KDF_derive(ctx, output.data(), length, params) == 1;
    // Freed before the result is tested, so success and failure both release it.
    EVP_KDF_CTX_free(ctx);
    if (!ok)
        return std::nullopt;
    return output;
}

// Returns prefix, ciphertext and tag in one buffer. The prefix is only copied: the tag covers it
// only if the caller also passes it in `associated`.
std::optional<QByteArray> aesGcmSeal(const SecretBytes& key, QByteArrayView nonce, QByteArrayView plaintext,
                                     QByteArrayView associated, QByteArrayView prefix)
{
    // Left uninitialized because every byte gets written: with a 5-byte prefix and 100 bytes of
    // text, the text starts at 5 and the tag at 105.
    QByteArray output(prefix.size() + plaintext.size() + kTagSize, Qt::Uninitialized);
    char* text = std::copy_n(prefix.data(), prefix.size(), output.data());
    std::copy_n(plaintext.data(), plaintext.size(), text);
    if (!aesGcmSealInPlace(key, nonce, text, plaintext.size(), associated, text + plaintext.size()))
        return std::nullopt;
    return output;
}

std::optional<QByteArray> aesGcmOpen(const SecretBytes& key, QByteArrayView nonce, QByteArrayView ciphertextAndTag,
                                     QByteArrayView associated)
{
    // Keeps `textSize` from going negative. Input of exactly the tag size is an empty message,
    // whose tag is still checked.
    if (ciphertextAndTag.size() < kTagSize)
        return std::nullopt;
    const qsizetype textSize = ciphertextAndTag.size() - kTagSize;
    // Decryption happens in this copy, so the caller's ciphertext stays as it was.
    QByteArray output = ciphertextAndTag.first(textSize).toByteArray();
    if (!aesGcmOpenInPlace(key, nonce, output.data(), textSize, ciphertextAndTag.sliced(textSize), associated))
        return std::nullopt;
    return output;
}

// Encrypts `text` where it lies and writes kTagSize bytes to `tag`. A nonce must never repeat
// under the same key, which GCM cannot survive and nothing here checks. On false the text may
// already be overwritten, so it is no longer usable as plaintext.
bool aesGcmSealInPlace(const SecretBytes& key, QByteArrayView nonce, char* text, qsizetype size,
                       QByteArrayView associated, char* tag)
{
    EVP_CIPHER* cipher = gcmAlgorithm();
    // OpenSSL reads key and nonce through bare pointers without lengths, so their sizes must be
    // checked before the init call.
    if (!cipher || key.size() != kKeySize || nonce.size() != kNonceSize || !fitsInt(size) || !fitsInt(associated.size()))
        return false;
    CipherContext context;
    if (!context.ctx || EVP_EncryptInit_ex2(context.ctx, cipher, key.data(), bytes(nonce), nullptr) != 1)
        return false;
    int length = 0;
    // A null output pointer marks the data as associated: authenticated, not encrypted. GCM needs
    // it before any text.
    if (!associated.isEmpty()
        && EVP_EncryptUpdate(context.ctx, nullptr, &length, bytes(associated), static_cast<int>(associated.size())) != 1)
        return false;
    // One call over the whole text; GCM allows the output to be the input itself.
    auto* inOut = reinterpret_cast<unsigned char*>(text);
    int written = 0;
    if (size > 0) {
        if (EVP_EncryptUpdate(context.ctx, inOut, &length, inOut, static_cast<int>(size)) != 1)
            return false;
        written = length;
    }
    // Adds no bytes in GCM but completes the tag, so it must run before the tag is fetched.
    if (EVP_EncryptFinal_ex(context.ctx, inOut + written, &length) != 1)
        return false;
    written += length;
    return written == size && EVP_CIPHER_CTX_ctrl(context.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
}

// Decrypts `text` where it lies; the plaintext may be used only when this returns true, since the
// tag is not checked until the last step. Key, nonce and associated data must equal those used for
// sealing.
bool aesGcmOpenInPlace(const SecretBytes& key, QByteArrayView nonce, char* text, qsizetype size, QByteArrayView tag,
                       QByteArrayView associated)
{
    EVP_CIPHER* cipher = gcmAlgorithm();
    if (!cipher || key.size() != kKeySize || nonce.size() != kNonceSize || tag.size() != kTagSize || !fitsInt(size)
        || !fitsInt(associated.size()))
        return false;
    CipherContext context;
    if (!context.ctx || EVP_DecryptInit_ex2(context.ctx, cipher, key.data(), bytes(nonce), nullptr) != 1)
        return false;
    int length = 0;
    if (!associated.isEmpty()
        && EVP_DecryptUpdate(context.ctx, nullptr, &length, bytes(associated), static_cast<int>(associated.size())) != 1)
        return false;
    auto* inOut = reinterpret_cast<unsigned char*>(text);
    int written = 0;
    if (size > 0) {
        if (EVP_DecryptUpdate(context.ctx, inOut, &length, inOut, static_cast<int>(size)) != 1)
            return false;
        written = length;
    }
    // The control call takes a non-const pointer, so the tag is handed over in a local copy.
    std::array<unsigned char, kTagSize> expected{};
    std::copy_n(bytes(tag), kTagSize, expected.begin());
    // The expected tag has to be set before the final call, which does the comparison and fails on
    // a mismatch.
    if (EVP_CIPHER_CTX_ctrl(context.ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, expected.data()) != 1
        || EVP_DecryptFinal_ex(context.ctx, inOut + written, &length) != 1) {
        // The buffer already holds decrypted but unauthenticated text, so it is zeroed before
        // failure is reported.
        OPENSSL_cleanse(text, static_cast<size_t>(size));
        return false;
    }
    return true;
}

QByteArray sha256(QByteArrayView data)
{
    QByteArray digest(32, Qt::Uninitialized);
    unsigned int size = 0;
    if (EVP_Digest(data.data(), static_cast<size_t>(data.size()), reinterpret_cast<unsigned char*>(digest.data()),
                   &size, EVP_sha256(), nullptr)
            != 1
        || size != 32)
        throw core::Error(QStringLiteral("SHA-256 failed"));
    return digest;
}

std::string encodeBase64(QByteArrayView bytes)
{
    // The fill character only sizes the string; the coder overwrites all of it, padding included.
    std::string out(static_cast<std::size_t>(base64Size(bytes.size())), '=');
    encodeBase64(bytes, out.data());
    return out;
}

namespace {

// The base64 coders; `vector` lets the SSSE3 blocks run where the processor has them.
void encodeBase64With(QByteArrayView bytes, char* write, bool vector)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Two output characters per 12 input bits: one table look-up per half of a 3-byte group.
    static const auto pairs = [] {
        std::array<std::array<char, 2>, 4096> t{};
        // Entry i holds the characters of its upper and lower six bits: 1238 is 19 * 64 + 22, so
        // it gives "TW".
        for (int i = 0; i < 4096; ++i)
            t[i] = {alphabet[i >> 6], alphabet[i & 63]};
        return t;
    }();
    const auto* read = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
#ifdef TOLVANE_BASE64_SIMD
    if (vector && hasSsse3()) {
        i = encodeBlocks(read, size, write);
        read += i;
        // The blocks consume multiples of 12 bytes, so the division is exact and the loop below
        // resumes on a group boundary.
        write += i / 3 * 4;
    }
#endif
    for (; i + 3 <= size; i += 3, read += 3, write += 4) {
        // "Man" forms 0x4D616E; its halves 0x4D6 and 0x16E look up "TW" and "Fu".
        const std::uint32_t group = (std::uint32_t(read[0]) << 16) | (std::uint32_t(read[1]) << 8) | read[2];
        std::memcpy(write, pairs[group >> 12].data(), 2);
        std::memcpy(write + 2, pairs[group & 0xFFF].data(), 2);
    }
    // One or two bytes are left, and missing bits count as zero: "M" becomes "TQ==" and "Ma"
    // becomes "TWE=".
    if (const qsizetype rest = size - i; rest > 0) {
        const std::uint32_t group = (std::uint32_t(read[0]) << 16) | (rest == 2 ? std::uint32_t(read[1]) << 8 : 0);
        write[0] = alphabet[group >> 18];
        write[1] = alphabet[(group >> 12) & 63];
        write[2] = rest == 2 ? alphabet[(group >> 6) & 63] : '=';
        write[3] = '=';
    }
}

// `out` must have room for decodedBase64Size(text) bytes. On false, part of it may already be
// written. Empty text succeeds and writes nothing.
bool decodeBase64With(QByteArrayView text, char* out, bool vector)
{
    // One table per position in a group of four, holding the character's six bits already in
    // place; a character outside the alphabet sets bit 24 instead, so one test covers the group.
    static constexpr std::uint32_t kInvalid = 1u << 24;
    static const auto tables = [] {
        std::array<std::array<std::uint32_t, 256>, 4> t{};
        for (auto& table : t)
            table.fill(kInvalid);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (std::uint32_t i = 0; i < 64; ++i) {
            const auto c = static_cast<unsigned char>(alphabet[i]);
            t[0][c] = i << 18;
            t[1][c] = i << 12;
            t[2][c] = i << 6;
            t[3][c] = i;
        }
        return t;
    }();
    const auto decoded = decodedBase64Size(text);
    if (!decoded)
        return false;
    const qsizetype size = text.size();
    // Recovers the number of '=' from the sizes: for "TQ==" it is 3 - 1 = 2.
    const qsizetype padding = size / 4 * 3 - *decoded;
    auto* write = reinterpret_cast<unsigned char*>(out);
    const auto* read = reinterpret_cast<const unsigned char*>(text.data());
    // A padded last group is held back for the code after the loop. '=' is outside the alphabet,
    // so padding in an earlier group, as in "TQ==TWFu", is refused.
    const qsizetype fullGroups = padding ? size / 4 - 1 : size / 4;
    qsizetype g = 0;
#ifdef TOLVANE_BASE64_SIMD
    if (vector && hasSsse3()) {
        // Counts groups, not characters, hence the steps of 4 and 3 below. The -1 must be caught
        // before it moves the pointers.
        g = decodeBlocks(read, fullGroups, write);
        if (g < 0)
            return false;
        read += g * 4;
        write += g * 3;
    }
#endif
    for (; g < fullGroups; ++g, read += 4, write += 3) {
        const std::uint32_t group = tables[0][read[0]] | tables[1][read[1]] | tables[2][read[2]] | tables[3][read[3]];
        if (group & kInvalid)
            return false;
        write[0] = static_cast<unsigned char>(group >> 16);
        write[1] = static_cast<unsigned char>(group >> 8);
        write[2] = static_cast<unsigned char>(group);
    }
    if (padding) {
        // With one '=' the third character carries data and is looked up; with two it is itself
        // '=', and looking it up would mark the group invalid.
        const std::uint32_t group =
            tables[0][read[0]] | tables[1][read[1]] | (padding == 1 ? tables[2][read[2]] : 0);
        if (group & kInvalid)
            return false;
        *write++ = static_cast<unsigned char>(group >> 16);
        if (padding == 1)
            *write++ = static_cast<unsigned char>(group >> 8);
    }
    return true;
}

}  // namespace

void encodeBase64(QByteArrayView bytes, char* out)
{
    encodeBase64With(bytes, out, true);
}

// Looks only at the length and the last two characters, so a size is no proof of valid text:
// "====" gives 1 here and is refused by the decoder. "TWE=" gives 3 - 1 = 2.
std::optional<qsizetype> decodedBase64Size(QByteArrayView text)
{
    const qsizetype size = text.size();
    if (size % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    if (size > 0 && text[size - 1] == '=')
        padding = (size > 1 && text[size - 2] == '=') ? 2 : 1;
    return size / 4 * 3 - padding;
}

std::optional<QByteArray> decodeBase64(QByteArrayView text)
{
    const auto size = decodedBase64Size(text);
    if (!size)
        return std::nullopt;
    QByteArray out(*size, Qt::Uninitialized);
    // A bad character drops the whole buffer, so no partly decoded result gets out.
    if (!decodeBase64(text, out.data()))
        return std::nullopt;
    return out;
}

bool decodeBase64(QByteArrayView text, char* out)
{
    return decodeBase64With(text, out, true);
}

namespace portable {

// Passing false keeps to the table loops even where SSSE3 is present, with the same output as the
// vector path.
void encodeBase64(QByteArrayView bytes, char* out)
{
    encodeBase64With(bytes, out, false);
}

bool decodeBase64(QByteArrayView text, char* out)
{
    return decodeBase64With(text, out, false);
}

}  // namespace portable

// Zeroes the bytes and keeps the size. The array should not share its data with another
// QByteArray: data() would detach first, and only the new copy would be zeroed.
void wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
}

// Takes ownership of `key`. A constructor cannot return none, so a failed read of the public key
// leaves `m_public` empty, which both factories test for.
X25519KeyPair::X25519KeyPair(evp_pkey_st* key) : m_key(key)
{
    std::size_t size = 32;
    m_public.resize(32);
    if (EVP_PKEY_get_raw_public_key(m_key, reinterpret_cast<unsigned char*>(m_public.data()), &size) != 1 || size != 32)
        m_public.clear();
}

std::optional<X25519KeyPair> X25519KeyPair::generate()
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
    if (!key)
        return std::nullopt;
    // Built before the check, so the destructor frees the key when the early return is taken.
    X25519KeyPair pair(key);
    if (pair.m_public.size() != 32)
        return std::nullopt;
    return pair;
}

// Takes the 32 raw private bytes; OpenSSL computes the public key from them, so the caller
// supplies no matching one.
std::optional<X25519KeyPair> X25519KeyPair::fromPrivateKey(QByteArrayView privateKey)
{
    if (privateKey.size() != 32)
        return std::nullopt;
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes(privateKey), 32);
    if (!key)
        return std::nullopt;
    X25519KeyPair pair(key);
    if (pair.m_public.size() != 32)
        return std::nullopt;
    return pair;
}

// Nulling the source's pointer leaves one owner, so the key is freed once. The emptied source can
// still be destroyed, and its agree() returns none.
X25519KeyPair::X25519KeyPair(X25519KeyPair&& other) noexcept
    : m_key(std::exchange(other.m_key, nullptr)), m_public(std::move(other.m_public))
{
}

X25519KeyPair& X25519KeyPair::operator=(X25519KeyPair&& other) noexcept
{
    // Without this test, self-assignment would free the key and then store the dangling pointer
    // back.
    if (this != &other) {
        EVP_PKEY_free(m_key);  // frees and cleanses the private key
        m_key = std::exchange(other.m_key, nullptr);
        m_public = std::move(other.m_public);
    }
    return *this;
}

X25519KeyPair::~X25519KeyPair()
{
    EVP_PKEY_free(m_key);
}

// Computes the X25519 shared secret with the peer's raw 32-byte public key. None comes back for a
// moved-from pair, a wrong key size or a refused derivation.
std::optional<SecretBytes> X25519KeyPair::agree(QByteArrayView peerPublic) const
{
    if (!m_key || peerPublic.size() != 32)
        return std::nullopt;
    EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes(peerPublic), 32);
    if (!peer)
        return std::nullopt;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, m_key, nullptr);
    SecretBytes shared(32);
    std::size_t size = 32;
    // `size` goes in as the buffer's capacity and comes back as the length written. The chain
    // stops at the first failure, including a null `ctx`.
    const bool ok = ctx && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer_ex(ctx, peer, 0) == 1
                    && EVP_PKEY_derive(ctx, shared.data(), &size) == 1 && size == 32;
    // Both are released before the outcome is tested; freeing a null context does nothing.
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(peer);
    // OpenSSL already refuses an all-zero result; the check stays in case another provider does not.
    if (!ok || shared.isZero())
        return std::nullopt;
    return shared;
}

}  // namespace tolvane::crypto
