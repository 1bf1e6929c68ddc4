// A download manifest as the hub answers it: decoding fails only with DecodingError, the
// total never overflows, and what decodes encodes back to an equal manifest.
#include "FuzzSupport.h"

#include "ModelManifest.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const auto manifest = ModelManifest::decode(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
        (void)manifest.files();
        const qint64 total = manifest.totalBytes();
        if (total < 0 || total > ModelManifest::maximumTotalBytes)
            std::abort();
        if (!(ModelManifest::decode(manifest.encoded()) == manifest))
            std::abort();
    } catch (const ModelManifest::DecodingError&) {
    }
    return 0;
}
