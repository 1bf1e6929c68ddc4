// The data file: whatever decode accepts, encode writes back so that it decodes equal.
#include "FuzzSupport.h"

#include "AppDataCoding.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto decoded = AppDataCoding::decode(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    if (!decoded.data)
        return 0;
    const auto encoded = AppDataCoding::encode(*decoded.data);
    if (!encoded.document)
        return 0;
    const auto again = AppDataCoding::decode(*encoded.document);
    if (!again.data || !(*again.data == *decoded.data))
        std::abort();
    return 0;
}
