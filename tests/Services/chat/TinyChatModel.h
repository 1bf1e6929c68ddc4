#pragma once

#include "ChatModel.h"
#include "ModelManifest.h"

#include <QString>
#include <QStringList>

// The tiny random chat model of fixtures/make_tiny_chat_model.py, written into a folder.
namespace TinyChatModel {

// Worker threads for the tiny model: enough to run its kernels in parallel, few enough
// that tests running side by side don't starve each other.
inline constexpr int threads = 2;

// Writes the model files into `folder` (created when missing); asserts that the generator ran.
void write(const QString& folder, const QStringList& options = {});

// The manifest of the files directly in `folder` at `revision`: git blob ids for small
// files, LFS records for .safetensors files.
ModelManifest manifest(const QString& folder, const QString& revision);

// Writes `manifest` under `hubRoot` where the loopback hub answers the revision request of
// `repository` at the manifest's revision (api/models/).
void publishManifest(const QString& hubRoot, const QString& repository, const ModelManifest& manifest);

// Lays out the model under `hubRoot` as the loopback hub serves `model`'s repository at
// its revision: the files under resolve/ and the revision manifest under api/models/.
void serve(const QString& hubRoot, const ChatModel& model);

// Marks `folder` as a verified installation of `model`, as the installer's last step does.
void markVerified(const QString& folder, const ChatModel& model);

}
