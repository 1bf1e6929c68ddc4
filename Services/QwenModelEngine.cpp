/*
 * Checks a model folder and loads it, then turns chat messages into a prompt and passes the
 * generated text on. load() goes from catalogue lookup through verification and weight size to
 * free memory, and sets container_ last, so a refusal leaves nothing loaded. generate() needs that
 * container and throws without it; unload() drops it. Stop requests surface as TaskCancelled.
 */
#include "QwenModelEngine.h"

#include "ChatModel.h"
#include "FileError.h"
#include "ModelDownload.h"
#include "ModelFailure.h"
#include "OfflineTokenizerLoader.h"

#include "MainTask.h"
#include "PlatformMemory.h"

#include "BufferCache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

using namespace velmio::runtime;

// Used both for a folder name that is not in the catalogue and for an installation that fails
// verification.
const QString incompleteDownload
    = QStringLiteral("The model download is incomplete. Retry the download to continue from saved progress.");

void checkCancellation(const std::stop_token& stop)
{
    if (stop.stop_requested())
        throw TaskCancelled();
}

// Bytes of the files directly in `folder` whose extension is exactly "safetensors";
// a size that cannot be read counts 0. Throws FileError when the folder cannot be listed.
std::uint64_t topLevelWeightBytes(const QString& folder)
{
    const std::filesystem::path path(QFile::encodeName(folder).toStdString());
    std::error_code error;
    std::filesystem::directory_iterator children(path, error);
    if (error)
        throw FileError::system(error.value(), QStringLiteral("list"), folder);
    std::uint64_t total = 0;
    for (const std::filesystem::directory_entry& child : children) {
        if (child.path().extension() != ".safetensors")
            continue;
        // A new error code for each file, so one unreadable file does not spoil the count of the
        // next.
        std::error_code sizeError;
        const std::uintmax_t size = child.is_regular_file(sizeError) ? child.file_size(sizeError) : 0;
        // On an error file_size() returns the largest possible number, and adding that would make
        // the total wrap around.
        total += sizeError ? 0 : size;
    }
    return total;
}

jinja::Value chatMessage(const char* role, const QString& content)
{
    return jinja::Value::object({ { "role", role }, { "content", content.toStdString() } });
}

}

// An empty function is replaced by the platform's reading, so load() can call the member without
// testing it.
QwenModelEngine::QwenModelEngine(std::function<std::uint64_t()> availableMemory, int threads)
    : availableMemory_(availableMemory ? std::move(availableMemory)
                                       : std::function<std::uint64_t()>([] { return PlatformMemory::availableBytes(); }))
    , threads_(threads)
{
}

QwenModelEngine::~QwenModelEngine() = default;

GenerationParameters QwenModelEngine::parameters(int maxTokens)
{
    // Only the token limit varies: replies pass 256, 512 or 1024, and titles pass 32.
    return {
        .maxTokens = maxTokens,
        .maxKVSize = 4096,
        .kvBits = std::nullopt,
        .kvGroupSize = 64,
        .quantizedKVStart = 0,
        .kvScheme = std::nullopt,
        .temperature = 0.6f,
        .topP = 0.95f,
        .topK = 0,
        .minP = 0.0f,
        .repetitionPenalty = 1.05f,
        .repetitionContextSize = 20,
        .presencePenalty = std::nullopt,
        .presenceContextSize = 20,
        .frequencyPenalty = std::nullopt,
        .frequencyContextSize = 20,
        .prefillStepSize = 256,
        .seed = std::nullopt,
    };
}

void QwenModelEngine::load(const QString& directory)
{
    // The directory is not compared: to switch to another model, call unload() first.
    if (container_)
        return;
    // Removes a trailing slash. Without this, "models/a/" would give an empty file name and match
    // no catalogue row.
    const QString folder = QDir::cleanPath(directory);
    const QString id = QFileInfo(folder).fileName();
    const auto& rows = ChatModel::all();
    const auto row = std::find_if(rows.begin(), rows.end(), [&id](const ChatModel& model) { return model.id == id; });
    if (row == rows.end())
        throw ModelFailure::message(incompleteDownload);
    if (!ModelDownload::verifiedInstallation(directory, row->revision))
        throw ModelFailure::message(incompleteDownload);

    const std::uint64_t weightBytes = topLevelWeightBytes(folder);
    if (weightBytes == 0)
        throw ModelFailure::message(QStringLiteral("The model weights are missing. Retry the download."));
    // The comparison is strict. Weights of 1 GiB plus the 512 MiB headroom need more than 1.5 GiB;
    // exactly 1.5 GiB is refused.
    if (!(weightBytes + memoryHeadroomBytes < availableMemory_()))
        throw ModelFailure::message(QStringLiteral("There isn't enough available app memory to load ") + row->name
            + QStringLiteral(" right now. Your download is safe. Choose a smaller model or close other apps and retry."));

    BufferCache::shared().setLimit(bufferCacheLimitBytes);
    // If loading throws, the member stays empty and a later load() starts again from the checks.
    container_ = ModelContainer::load(
        QFile::encodeName(folder).toStdString(), OfflineTokenizerLoader(), { .threads = threads_ });
}

void QwenModelEngine::unload()
{
    // The model goes first, so that buffers it gives back while being destroyed are cleared too.
    container_.reset();
    BufferCache::shared().clear();
}

void QwenModelEngine::generate(const QString& instructions, const std::vector<Message>& messages, int maxTokens,
    const Receive& receive, std::stop_token stop)
{
    if (!container_)
        throw ModelFailure::message(QStringLiteral("Load your AI before sending a message."));

    ChatInput input;
    input.messages.push_back(chatMessage("system", instructions));
    // Messages keep the order they were given in, after the system prompt; a role other than
    // assistant is sent as user.
    for (const Message& message : messages)
        input.messages.push_back(chatMessage(message.role == Message::Role::assistant ? "assistant" : "user", message.text));
    input.additionalContext = jinja::Object { { "enable_thinking", false } };

    std::vector<std::int32_t> prompt = container_->prepare(input);
    // The preparation gets no stop token, so a stop requested during it is noticed here, before
    // generation begins.
    checkCancellation(stop);
    // 4096 tokens pass and 4097 are refused; the prompt is not cut to fit.
    if (prompt.size() > promptTokenLimit)
        throw ModelFailure::message(
            QStringLiteral("This message and its context are too long. Start a fresh chat or shorten your message."));

    ChatStream stream = container_->generate(std::move(prompt), parameters(maxTokens));
    while (const std::optional<ChatEvent> event = stream.next(stop)) {
        checkCancellation(stop);
        // Events of other kinds carry no reply text and are passed over.
        if (const auto* chunk = std::get_if<TextChunk>(&*event))
            receive(QString::fromStdString(chunk->text));
    }
    // Catches a stop that ended the stream or came after its last event; otherwise a cancelled
    // reply would return like a finished one.
    checkCancellation(stop);
}
