/*
 * Finds the safetensors files of a model folder, opens them all and maps each tensor name to the
 * one file that holds it. Loading code then takes tensors by name, which records them as claimed,
 * and a final check reports the names nobody claimed or skipped. That check means something only
 * after the model has taken everything it needs. Problems found here are thrown as LoadError with
 * the path concerned.
 */
#include "WeightStore.h"

#include "LoadError.h"
#include "ModelConfig.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace velmio::runtime {

namespace {

std::vector<std::filesystem::path> weightFiles(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    auto indexPath = folder / "model.safetensors.index.json";
    if (std::filesystem::exists(indexPath)) {
        nlohmann::json index = ModelConfig::readJson(indexPath);
        if (!index.is_object() || !index.contains("weight_map")
            || !index["weight_map"].is_object())
            throw LoadError(indexPath.string() + ": no \"weight_map\" object");
        // Many tensors map to the same file; the set keeps each file name once, in sorted order.
        std::set<std::string> names;
        for (const auto& [tensor, file] : index["weight_map"].items()) {
            if (!file.is_string())
                throw LoadError(indexPath.string() + ": \"weight_map\" entry \"" + tensor + "\" is not a file name");
            auto fileName = file.get<std::string>();
            // Joining an absolute name would replace the folder altogether; it contains a slash,
            // so this test refuses it too.
            if (fileName.find('/') != std::string::npos || fileName == "..")
                throw LoadError(indexPath.string() + ": file name \"" + fileName + "\" leaves the folder");
            names.insert(fileName);
        }
        for (const auto& name : names)
            files.push_back(folder / name);
        return files;
    }
    std::error_code error;
    // If the folder cannot be opened, the iterator starts at its end, the loop is skipped and the
    // error is reported below.
    for (const auto& child : std::filesystem::directory_iterator(folder, error)) {
        auto name = child.path().filename().string();
        if (name.starts_with("model") && child.path().extension() == ".safetensors")
            files.push_back(child.path());
    }
    if (error)
        throw LoadError(folder.string() + ": cannot list: " + error.message());
    // Directory order is unspecified; sorting makes the load order, and so the file a duplicate is
    // blamed on, repeatable.
    std::sort(files.begin(), files.end());
    if (files.empty())
        throw LoadError(folder.string() + ": no model*.safetensors file");
    return files;
}

}

WeightStore::WeightStore(const std::filesystem::path& folder)
    : folder_(folder)
{
    for (const auto& path : weightFiles(folder)) {
        files_.push_back(SafetensorsFile::open(path));
        for (const auto& [name, entry] : files_.back().entries()) {
            // An index stays valid while files_ grows, where a pointer to an element might not.
            auto [existing, inserted] = locations_.emplace(name, files_.size() - 1);
            if (!inserted)
                throw LoadError(path.string() + ": tensor \"" + name + "\" is also in "
                    + files_[existing->second].path().string());
        }
    }
}

const SafetensorsEntry& WeightStore::entry(const std::string& name) const
{
    auto found = locations_.find(name);
    if (found == locations_.end())
        throw LoadError(folder_.string() + ": tensor \"" + name + "\" is missing");
    // The name was recorded from this same file's entries, so the lookup is dereferenced without a
    // check.
    return *files_[found->second].find(name);
}

Tensor WeightStore::take(const std::string& name)
{
    // Called only for its LoadError on an unknown name, before the name is marked as claimed.
    entry(name);
    claimed_.insert(name);
    return files_[locations_.at(name)].tensor(name);
}

const std::filesystem::path& WeightStore::fileOf(const std::string& name) const
{
    entry(name);
    return files_[locations_.at(name)].path();
}

void WeightStore::checkAllClaimed() const
{
    std::vector<std::string> unclaimed;
    for (const auto& [name, file] : locations_) {
        if (!claimed_.contains(name))
            unclaimed.push_back(name);
    }
    if (unclaimed.empty())
        return;
    std::string list;
    // Names at most five tensors: with seven unclaimed, the message lists five and ends in "and 2
    // more".
    for (std::size_t i = 0; i < unclaimed.size() && i < 5; ++i)
        list += (i ? ", \"" : "\"") + unclaimed[i] + "\"";
    if (unclaimed.size() > 5)
        list += " and " + std::to_string(unclaimed.size() - 5) + " more";
    throw LoadError(fileOf(unclaimed.front()).string() + ": tensors the model does not use: " + list);
}

}
