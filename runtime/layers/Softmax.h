#pragma once

#include "../Tensor.h"
#include "../ThreadPool.h"

namespace velmio::runtime {

// softmax(scale · scores) over the last axis of scores [..., n] F32 contiguous, in place, rows split
// over the pool.
void softmaxScaledInPlace(ThreadPool& pool, Tensor& scores, float scale);

}
