#include "Kernels.h"

#include <cpuid.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace velmio::runtime {

// Each defined in its own file, whose functions alone are compiled for its instructions.
const KernelTable& avx2Table();
const KernelTable& avxVnniTable();
const KernelTable& avx512Table();

namespace {

// CPUID leaf 7, sub-leaf 1, EAX bit 4 (not every compiler's __builtin_cpu_supports knows it).
bool cpuHasAvxVnni()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid_count(7, 1, &eax, &ebx, &ecx, &edx) != 0 && (eax & (1U << 4)) != 0;
}

}

const KernelTable* avx2Kernels()
{
    static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")
        && __builtin_cpu_supports("f16c");
    return supported ? &avx2Table() : nullptr;
}

const KernelTable* avxVnniKernels()
{
    static const bool supported = avx2Kernels() && cpuHasAvxVnni();
    return supported ? &avxVnniTable() : nullptr;
}

const KernelTable* avx512Kernels()
{
    static const bool supported = avx2Kernels() && __builtin_cpu_supports("avx512f")
        && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl")
        && __builtin_cpu_supports("avx512vnni");
    return supported ? &avx512Table() : nullptr;
}

const KernelTable& kernelsNoWiderThan(const char* cap)
{
    // From the plainest up.
    const KernelTable* const variants[] = { &scalarKernels(), avx2Kernels(), avxVnniKernels(), avx512Kernels() };
    const char* const names[] = { "scalar", "avx2", "avxvnni", "avx512" };
    int widest = static_cast<int>(std::size(names)) - 1;
    if (cap && *cap) {
        widest = -1;
        for (int i = 0; i < static_cast<int>(std::size(names)); ++i) {
            if (std::strcmp(cap, names[i]) == 0)
                widest = i;
        }
        if (widest < 0) {
            std::fprintf(stderr, "VELMIO_CPU=%s is none of scalar, avx2, avxvnni, avx512; it is ignored\n", cap);
            widest = static_cast<int>(std::size(names)) - 1;
        }
    }
    for (int i = widest; i > 0; --i) {
        if (variants[i])
            return *variants[i];
    }
    return *variants[0];
}

const KernelTable& kernels()
{
    static const KernelTable& chosen = kernelsNoWiderThan(std::getenv("VELMIO_CPU"));
    return chosen;
}

}
