// Someone else's profile picture: any bytes reach the avatar's decoder, which must refuse what is
// not a small JPEG and never hand back more than 256 x 256 pixels.

#include "ui/profile/profile_picture.h"

#include <cstdint>
#include <cstdlib>

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 70'000)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QImage picture = ui::decodeAvatarPicture(bytes);
    if (!picture.isNull() && picture.size() != QSize(ui::kAvatarPictureSide, ui::kAvatarPictureSide))
        std::abort();
    return 0;
}
