// Base64: the coders with the processor's vector instructions against the portable ones, and
// both against Qt's. Every buffer is exactly as large as the coder may use, so that a read or
// write past it is caught. The input is encoded, read as base64 text, and its encoding read back
// with one character changed (the first byte's value at a place the second byte picks), which
// puts a stray byte at every place of a text of many blocks.

#include "crypto/crypto_primitives.h"

#include <QByteArray>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

using namespace tolvane;

namespace {

// A copy of `bytes` in a buffer of exactly their size.
std::unique_ptr<char[]> exactCopy(QByteArrayView bytes)
{
    auto copy = std::make_unique<char[]>(static_cast<std::size_t>(bytes.size()));
    if (!bytes.isEmpty())
        std::memcpy(copy.get(), bytes.data(), static_cast<std::size_t>(bytes.size()));
    return copy;
}

// Decodes `text` both ways; none when both refuse, traps when they disagree.
std::optional<QByteArray> decodeBothWays(QByteArrayView text)
{
    const auto size = crypto::decodedBase64Size(text);
    if (!size) {
        if (crypto::decodeBase64(text))
            __builtin_trap();
        return std::nullopt;
    }
    if (*size < 0)
        __builtin_trap();
    const auto input = exactCopy(text);
    const QByteArrayView exactText(input.get(), text.size());
    auto vector = std::make_unique<char[]>(static_cast<std::size_t>(*size));
    auto portable = std::make_unique<char[]>(static_cast<std::size_t>(*size));
    const bool vectorOk = crypto::decodeBase64(exactText, vector.get());
    const bool portableOk = crypto::portable::decodeBase64(exactText, portable.get());
    if (vectorOk != portableOk || (vectorOk && std::memcmp(vector.get(), portable.get(), std::size_t(*size)) != 0))
        __builtin_trap();
    if (crypto::decodeBase64(text).has_value() != vectorOk)
        __builtin_trap();
    if (!vectorOk)
        return std::nullopt;
    QByteArray decoded(vector.get(), *size);
    // What is accepted here, Qt's strict decoder accepts with the same bytes.
    const auto qt = QByteArray::fromBase64Encoding(text.toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
    if (!qt || qt.decoded != decoded)
        __builtin_trap();
    return decoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 100'000)
        return 0;
    const QByteArrayView input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    const qsizetype encodedSize = crypto::base64Size(input.size());
    auto vector = std::make_unique<char[]>(static_cast<std::size_t>(encodedSize));
    auto portable = std::make_unique<char[]>(static_cast<std::size_t>(encodedSize));
    crypto::encodeBase64(input, vector.get());
    crypto::portable::encodeBase64(input, portable.get());
    const QByteArray encoded(vector.get(), encodedSize);
    if (std::memcmp(vector.get(), portable.get(), std::size_t(encodedSize)) != 0 || encoded != input.toByteArray().toBase64()
        || QByteArray::fromStdString(crypto::encodeBase64(input)) != encoded)
        __builtin_trap();

    if (decodeBothWays(encoded) != input.toByteArray())
        __builtin_trap();
    (void)decodeBothWays(input);
    if (size >= 2 && !encoded.isEmpty()) {
        QByteArray changed = encoded;
        changed[(data[1] | (qsizetype(size > 2 ? data[2] : 0) << 8)) % changed.size()] = static_cast<char>(data[0]);
        (void)decodeBothWays(changed);
    }
    return 0;
}
