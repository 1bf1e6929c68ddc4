#pragma once

#include "ModelAsset.h"

#include <QString>

// The tiny photo model of tests/runtime/vision/make_tiny_smolvlm.py as the installer sees it.
namespace PhotoModelFixture {

// Worker threads for the tiny model.
inline constexpr int threads = 2;

// Writes the model's files into `folder` (created when missing).
void write(const QString& folder);

// Lays out the model under `hubRoot` as the loopback hub serves `asset` at its revision.
void serve(const QString& hubRoot, const ModelAsset& asset);

// Writes the model into the asset's install folder and marks it verified.
void install(const ModelAsset& asset);

// A PNG photo of `width` × `height` pixels at `path`, a smooth gradient.
void writePhoto(const QString& path, int width = 320, int height = 240);

}
