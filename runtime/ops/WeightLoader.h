#pragma once

#include "Safetensors.h"
#include "Tensor.h"
#include "TensorError.h"

#include <memory>
#include <optional>
#include <string>

namespace velmio::runtime::ops {

// Named F32 weights of a safetensors file under a dotted prefix: a loader scoped to
// "mimi" finds "mimi.decoder.model.0.conv.weight" as pushPrefix("decoder")
// .pushPrefix("model.0.conv").get("weight", shape). Other float dtypes are converted on
// load. A missing tensor, a tensor of another shape or a non-float tensor is a TensorError
// naming the full tensor name.
class WeightLoader {
public:
    explicit WeightLoader(std::shared_ptr<const SafetensorsFile> file, std::string prefix = {});

    WeightLoader pushPrefix(const std::string& piece) const;
    const std::string& prefix() const { return prefix_; }
    std::string fullName(const std::string& name) const;

    bool contains(const std::string& name) const;
    // The stored shape of the tensor, if there is one of that name.
    std::optional<Shape> shapeOf(const std::string& name) const;
    Tensor get(const std::string& name, const Shape& shape) const;
    // Absent means absent; present with another shape is an error.
    std::optional<Tensor> getOptional(const std::string& name, const Shape& shape) const;

private:
    std::shared_ptr<const SafetensorsFile> file_;
    std::string prefix_;
};

}
