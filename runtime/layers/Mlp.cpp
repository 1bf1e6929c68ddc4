#include "Mlp.h"

#include "../Assert.h"
#include "../Ops.h"

namespace velmio::runtime {

Tensor mlp(ThreadPool& pool, const Tensor& x, const MlpOptions& options)
{
    VELMIO_ASSERT(options.gate && options.up && options.down);
    VELMIO_ASSERT(options.gate->outFeatures() == options.up->outFeatures());
    VELMIO_ASSERT(options.down->inFeatures() == options.gate->outFeatures());
    Tensor gate = options.gate->forward(pool, x);
    Tensor up = options.up->forward(pool, x);
    switch (options.activation) {
    case Activation::Silu:
        siluMultiplyInPlace(pool, gate, up);
        break;
    }
    return options.down->forward(pool, gate);
}

}
