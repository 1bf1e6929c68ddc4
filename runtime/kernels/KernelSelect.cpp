#include "Kernels.h"

namespace velmio::runtime {

// Defined in KernelsAvx2.cpp, whose functions alone are compiled for AVX2, FMA and F16C.
const KernelTable& avx2Table();

const KernelTable* avx2Kernels()
{
    static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")
        && __builtin_cpu_supports("f16c");
    return supported ? &avx2Table() : nullptr;
}

const KernelTable& kernels()
{
    static const KernelTable& chosen = avx2Kernels() ? *avx2Kernels() : scalarKernels();
    return chosen;
}

}
