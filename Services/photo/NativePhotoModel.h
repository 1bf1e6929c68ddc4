#pragma once

#include "InputFailure.h"
#include "VisionContainer.h"

#include <QString>

#include <memory>

// Loads the photo model from its installed folder and turns one photo and a prompt into
// checked model input. Exactly one layout is supported, the "idefics3" architecture of the
// pinned asset; its configuration is checked before and after loading, and the image
// processor is set to feed a photo as 512 × 512 images of 64 image tokens each, whatever
// the folder asks for. Stateless: both operations may run on any thread.
namespace NativePhotoModel {

// A folder or photo the model cannot work with; the carried sentence asks for a fresh
// download or another photo.
using Failure = InputFailure;

namespace Sentences {
inline const QString unsupportedConfiguration
    = QStringLiteral("This photo model configuration isn't supported. Download Photo understanding again in Settings.");
inline const QString invalidImageSettings
    = QStringLiteral("The photo model's image settings are invalid. Download it again in Settings.");
inline const QString tokenizerMismatch
    = QStringLiteral("The photo model's tokenizer doesn't match. Download it again in Settings.");
inline const QString unreadablePhoto = QStringLiteral("This photo couldn't be opened. Choose another image.");
inline const QString unpreparablePhoto
    = QStringLiteral("This photo couldn't be prepared for the model. Try another image.");
}

inline constexpr int imageSize = 512;
inline constexpr int patchSize = 16;
inline constexpr int scaleFactor = 4;
inline constexpr int imageTokenId = 49190;
inline constexpr int imageSequenceLength = 64;
inline constexpr int longestEdge = 512;
inline constexpr int thumbnailLongestSide = 512;

// Checks config.json and preprocessor_config.json, patches the image settings and loads
// the model with the offline tokenizer. Throws Failure, or the file system's, the JSON
// reader's and the runtime's errors unchanged. `threads` 0 uses every CPU the process may use.
std::unique_ptr<velmio::runtime::VisionContainer> load(const QString& folder, int threads = 0);

// The photo as an upright thumbnail (longer side at most 512 pixels, transparency on
// white), then the prompt with it as the model's input, checked to be one or two
// 512 × 512 × 3 images with 64 image tokens each. Throws Failure or the runtime's errors.
velmio::runtime::VisionInput prepare(const QString& photo, const QString& prompt,
    const velmio::runtime::VisionContainer& container);

// The photo decoded as prepare() does, straight to the thumbnail's size. Throws Failure,
// also for a photo above ImageFile::pixelLimit, which is not decoded.
velmio::runtime::vision::RgbImage thumbnail(const QString& photo);

}
