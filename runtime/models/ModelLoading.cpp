#include "ModelLoading.h"

#include "../Assert.h"

#include <vector>

namespace velmio::runtime {

std::string layerTensorName(const char* pattern, int layer)
{
    std::string name = pattern;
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

}
