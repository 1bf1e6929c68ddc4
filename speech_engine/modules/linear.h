#pragma once

#include "ops/MatrixOps.h"
#include "ops/WeightLoader.h"

namespace velmio::speech_engine {

// The linear map in → out under `weights` ("weight" [out, in], and "bias" [out] when
// `with_bias`); a missing or misshapen tensor throws its TensorError.
inline runtime::ops::Linear load_linear(const runtime::ops::WeightLoader& weights, std::int64_t in, std::int64_t out,
    bool with_bias)
{
    runtime::Tensor weight = weights.get("weight", {out, in});
    std::optional<runtime::Tensor> bias;
    if (with_bias)
        bias = weights.get("bias", {out});
    return runtime::ops::Linear(std::move(weight), std::move(bias));
}

}
