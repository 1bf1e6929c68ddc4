#pragma once

#include "../Tensor.h"

#include <cstdint>
#include <span>

namespace velmio::runtime {

// A 4-bit embedding table read in place from the weight file, row by row: only the
// rows of the tokens looked up are ever touched, so a table of gigabytes costs the
// memory of the rows seen. weight U32 [rows, cols / 8], scales and biases (F32, F16
// or BF16) [rows, cols / 64], validated by the caller; views may be unaligned.
class MappedEmbedding {
public:
    MappedEmbedding() = default;
    MappedEmbedding(Tensor weight, Tensor scales, Tensor biases);

    std::int64_t vocabularySize() const { return weight_.dim(0); }
    std::int64_t dimensions() const { return weight_.dim(1) * 8; }
    // The bytes of the mapped tensors.
    std::size_t nbytes() const { return weight_.nbytes() + scales_.nbytes() + biases_.nbytes(); }
    // tokens (each in [0, vocabularySize)) -> F32 [tokens, dimensions]
    Tensor lookup(std::span<const std::int32_t> tokens) const;

private:
    float groupValue(const Tensor& table, std::int64_t index) const;

    Tensor weight_;
    Tensor scales_;
    Tensor biases_;
};

}
