#pragma once

#include "Safetensors.h"

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace velmio::runtime {

// Every tensor of a model folder: the files named by model.safetensors.index.json, or
// else every model*.safetensors file at the folder's top level. An architecture takes
// the tensors it declares; whatever it never took is an error (a wrong variant or a
// mismatched weight set), raised by checkAllClaimed().
class WeightStore {
public:
    explicit WeightStore(const std::filesystem::path& folder);

    bool contains(const std::string& name) const { return locations_.contains(name); }
    const SafetensorsEntry& entry(const std::string& name) const;
    // Marks the tensor as claimed and returns a read-only view of it.
    Tensor take(const std::string& name);
    // The file that holds the tensor, for messages.
    const std::filesystem::path& fileOf(const std::string& name) const;
    // Marks every tensor whose name passes `unused` as claimed: parts of the file the
    // architecture knowingly leaves out.
    template <class Predicate> void skip(Predicate unused)
    {
        for (const auto& [name, file] : locations_) {
            if (unused(name))
                claimed_.insert(name);
        }
    }
    void checkAllClaimed() const;

private:
    std::filesystem::path folder_;
    std::vector<SafetensorsFile> files_;
    std::map<std::string, std::size_t> locations_;  // name -> index into files_
    std::set<std::string> claimed_;
};

}
