/*
 * Fills in tensor name patterns, joins projection matrices into one linear layer, and compares
 * sizes from the configuration with the weights. The two checks look at tensor names and shapes
 * alone and build nothing, so a model can run them before it allocates anything by those sizes. A
 * mismatch is reported under the configuration key that caused it.
 */
#include "ModelLoading.h"

#include "../Assert.h"
#include "../LoadError.h"

#include <algorithm>
#include <vector>

namespace velmio::runtime {

std::string layerTensorName(const char* pattern, int layer)
{
    std::string name = pattern;
    // A pattern without a slot comes back unchanged, and the layer may then be negative.
    if (auto slot = name.find("{}"); slot != std::string::npos) {
        VELMIO_ASSERT(layer >= 0);
        name.replace(slot, 2, std::to_string(layer));
    }
    return name;
}

QuantizedLinear stackedLinear(std::initializer_list<std::shared_ptr<const QuantizedMatrix>> parts)
{
    std::vector<const QuantizedMatrix*> views;
    for (const auto& part : parts)
        views.push_back(part.get());
    return QuantizedLinear(std::make_shared<const QuantizedMatrix>(QuantizedMatrix::stacked(views)));
}

namespace {

std::string shapeText(const Shape& shape)
{
    std::string text = "[";
    for (std::size_t axis = 0; axis < shape.size(); ++axis)
        text += (axis ? ", " : "") + std::to_string(shape[axis]);
    return text + "]";
}

}

void checkConfigSizes(const ModelConfig& config, const WeightStore& weights, const std::vector<ConfigSize>& sizes)
{
    for (const ConfigSize& size : sizes) {
        const Shape& shape = weights.entry(size.tensor).shape;
        if (size.axis < shape.size() && shape[size.axis] == size.size)
            continue;
        // An axis past the end of the shape extends the expected shape with ones: shape [64], axis
        // 1 and size 8 give [64, 8].
        Shape expected = shape;
        expected.resize(std::max(expected.size(), size.axis + 1), 1);
        expected[size.axis] = size.size;
        config.fail(size.key, "does not fit the weights: \"" + size.tensor + "\" has shape " + shapeText(shape)
                + ", expected " + shapeText(expected));
    }
}

void checkLayerCount(const ModelConfig& config, const WeightStore& weights, const char* key, int layers, const char* pattern)
{
    // Looks up the last layer alone: 28 layers ask for index 27.
    const std::string last = layerTensorName(pattern, layers - 1);
    if (!weights.contains(last))
        config.fail(key, "is " + std::to_string(layers) + ", more layers than the weights hold (\"" + last + "\" is missing)");
}

}
