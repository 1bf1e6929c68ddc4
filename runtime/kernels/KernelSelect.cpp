/*
 * Picks the kernel table for this CPU. The getters for the wider tables test the CPU once, keep
 * the answer in a static and return null where an instruction set is absent. kernelsNoWiderThan()
 * lines the tables up from plain to wide, starts at the named cap or the widest, and walks down to
 * the first one present.
 */
#include "Kernels.h"

#include <algorithm>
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
    // The call returns 0 when the CPU has no such leaf, which counts as lacking the feature.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid_count(7, 1, &eax, &ebx, &ecx, &edx) != 0 && (eax & (1U << 4)) != 0;
}

// CPUID leaf 1, ECX bit 29 (clang 14's __builtin_cpu_supports has no "f16c").
bool cpuHasF16c()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & (1U << 29)) != 0;
}

}

const KernelTable* avx2Kernels()
{
    static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")
        && cpuHasF16c();
    return supported ? &avx2Table() : nullptr;
}

const KernelTable* avxVnniKernels()
{
    // Rests on avx2Kernels() because this table also carries the AVX2 kernels.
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
    struct Variant {
        const char* name;
        const KernelTable* table; // null where this CPU lacks it
    };
    // From the plainest up.
    const Variant variants[] = {
        { "scalar", &scalarKernels() }, { "avx2", avx2Kernels() }, { "avxvnni", avxVnniKernels() }, { "avx512", avx512Kernels() }
    };
    auto widest = std::end(variants) - 1;
    if (cap && *cap) {
        const auto named = std::find_if(std::begin(variants), std::end(variants),
            [cap](const Variant& variant) { return std::strcmp(cap, variant.name) == 0; });
        if (named != std::end(variants))
            widest = named;
        else
            std::fprintf(stderr, "VELMIO_CPU=%s is none of scalar, avx2, avxvnni, avx512; it is ignored\n", cap);
    }
    // Stops at scalar at the latest, whose entry is never null. On a CPU with AVX2 but no
    // AVX-VNNI, the cap avxvnni starts at index 2, finds null and settles on avx2.
    while (!widest->table)
        --widest;
    return *widest->table;
}

const KernelTable& kernels()
{
    // The environment is read on the first call only, so a later change to the variable has no
    // effect.
    static const KernelTable& chosen = kernelsNoWiderThan(std::getenv("VELMIO_CPU"));
    return chosen;
}

}
