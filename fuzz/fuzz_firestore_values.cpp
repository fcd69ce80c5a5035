// The document database's answers: a Listen stream message (protobuf) or a REST value or document
// (JSON). First byte picks: 0 a ListenResponse, 1 a REST value, 2 a REST document.

#include "desktop/desktop_firestore_listen.h"
#include "desktop/desktop_firestore_values.h"

#include "google/firestore/v1/firestore.pb.h"

#include <cstdint>

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    static const desktop::DocumentNames names(QStringLiteral("projects/demo/databases/(default)/documents"));
    const char* body = reinterpret_cast<const char*>(data + 1);
    const int length = static_cast<int>(size - 1);
    switch (data[0] % 3) {
    case 0: {
        google::firestore::v1::ListenResponse response;
        if (response.ParseFromArray(body, length))
            (void)desktop::decodeListenResponse(response, names);
        return 0;
    }
    default: {
        const auto json = nlohmann::json::parse(body, body + length, nullptr, false);
        if (json.is_discarded())
            return 0;
        try {
            if (data[0] % 3 == 1)
                (void)desktop::decodeValue(json);
            else
                (void)desktop::decodeDocument(json, names);
        } catch (const std::exception&) {
            // Refusals are exceptions; only crashes and undefined behaviour count.
        }
        return 0;
    }
    }
}
