// A safetensors file: the header is checked whole; every tensor it accepts must lie inside
// the file. Any failure other than a LoadError is a fault.
#include "FuzzSupport.h"

#include "LoadError.h"
#include "Safetensors.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto path = fuzz::writeScratchFile("model.safetensors", fuzz::text(data, size));
    try {
        const auto file = velmio::runtime::SafetensorsFile::open(path);
        for (const auto& [name, entry] : file.entries()) {
            if (entry.begin > entry.end || entry.end > size)
                std::abort();
            (void)file.tensor(name);
        }
    } catch (const velmio::runtime::LoadError&) {
    }
    return 0;
}
