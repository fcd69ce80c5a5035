// Invite links and the single-instance hand-off: any text as a link, and any bytes as what a
// connection to the link channel delivered.
// First byte picks the shape: even, the input is a link's text; odd, the bytes of a hand-off frame.

#include "data/data_invite_links.h"
#include "platform/link_channel.h"

#include <cstdint>
#include <cstdlib>

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 8192)
        return 0;
    const QByteArray input(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    static const QUrl site(QStringLiteral("https://invite.example.test"));
    if (data[0] % 2 == 0) {
        const QString text = QString::fromUtf8(input);
        const auto code = data::inviteCodeFromLink(text, site);
        if (code && !data::isInviteCode(*code))
            std::abort();  // a parsed link always yields a well-formed code
        (void)platform::LinkChannel::findLink({text});
        return 0;
    }
    const auto frame = platform::LinkChannel::readFrame(input);
    if (frame.status == platform::LinkChannel::Frame::Status::accepted
        && frame.link.toUtf8().size() > platform::LinkChannel::kMaxLinkBytes)
        std::abort();
    return 0;
}
