/*
 * Looks up tensors in a shared safetensors file by joining a dotted prefix to each name. Every
 * lookup goes through fullName, and get checks the entry's shape and type before the data is read
 * and converted.
 */
#include "WeightLoader.h"

#include "TensorOps.h"

namespace velmio::runtime::ops {

WeightLoader::WeightLoader(std::shared_ptr<const SafetensorsFile> file, std::string prefix)
    : file_(std::move(file))
    , prefix_(std::move(prefix))
{
}

WeightLoader WeightLoader::pushPrefix(const std::string& piece) const
{
    // The child shares the file and carries the whole path, so it does not depend on its parent's
    // lifetime.
    return WeightLoader(file_, fullName(piece));
}

std::string WeightLoader::fullName(const std::string& name) const
{
    // Without a prefix there must be no leading dot.
    return prefix_.empty() ? name : prefix_ + "." + name;
}

bool WeightLoader::contains(const std::string& name) const
{
    return file_->find(fullName(name)) != nullptr;
}

std::optional<Shape> WeightLoader::shapeOf(const std::string& name) const
{
    const SafetensorsEntry* entry = file_->find(fullName(name));
    return entry ? std::optional<Shape>(entry->shape) : std::nullopt;
}

Tensor WeightLoader::get(const std::string& name, const Shape& shape) const
{
    std::string full = fullName(name);
    const SafetensorsEntry* entry = file_->find(full);
    if (!entry)
        failTensor("cannot find tensor " + full);
    if (entry->shape != shape)
        failTensor("shape mismatch for " + full + ", expected " + shapeText(shape) + ", got "
            + shapeText(entry->shape));
    // contiguousF32 would also convert integer tensors, so they have to be refused here.
    if (entry->dtype != DType::F32 && entry->dtype != DType::F16 && entry->dtype != DType::BF16)
        failTensor("tensor " + full + " has element type " + std::string(runtime::name(entry->dtype))
            + ", not a float type");
    return contiguousF32(file_->tensor(full));
}

std::optional<Tensor> WeightLoader::getOptional(const std::string& name, const Shape& shape) const
{
    if (!contains(name))
        return std::nullopt;
    return get(name, shape);
}

}
