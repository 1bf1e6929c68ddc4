#include "KokoroOnnxSession.h"

#include "KokoroOrtApi.h"

#include <array>
#include <cstdio>
#include <vector>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Calls GetApi with standard error captured: the runtime explains a refusal only there.
std::pair<const OrtApi*, std::string> requestTable(std::uint32_t version)
{
    const OrtApiBase* base = OrtGetApiBase();
    std::fflush(stderr);
    const int capture = ::memfd_create("onnxruntime-api", MFD_CLOEXEC);
    const int saved = capture >= 0 ? ::dup(STDERR_FILENO) : -1;
    const bool redirected = saved >= 0 && ::dup2(capture, STDERR_FILENO) >= 0;
    const OrtApi* table = base->GetApi(version);
    std::string explanation;
    if (redirected) {
        std::fflush(stderr);
        ::dup2(saved, STDERR_FILENO);
        std::array<char, 1024> buffer {};
        const ssize_t count = ::pread(capture, buffer.data(), buffer.size(), 0);
        if (count > 0)
            explanation.assign(buffer.data(), std::size_t(count));
        while (!explanation.empty() && (explanation.back() == '\n' || explanation.back() == '\r'))
            explanation.pop_back();
    }
    if (saved >= 0)
        ::close(saved);
    if (capture >= 0)
        ::close(capture);
    if (!table && explanation.empty()) {
        explanation = "ONNX Runtime " + std::string(base->GetVersionString()) + " does not offer API version "
            + std::to_string(version) + ".";
    }
    return { table, explanation };
}

// The table of the API version the engine is written against, asked for once per process.
const OrtApi* api()
{
    static std::once_flag once;
    static std::pair<const OrtApi*, std::string> answer;
    std::call_once(once, [] { answer = requestTable(OrtC::apiVersion); });
    if (!answer.first)
        throw OnnxRuntimeError(answer.second);
    return answer.first;
}

template <typename S>
typename S::Type call()
{
    return OrtC::function<S>(api());
}

// Turns a status into an OnnxRuntimeError with the runtime's message.
void check(OrtStatus* status)
{
    if (!status)
        return;
    const std::string message = call<OrtC::GetErrorMessage>()(status);
    call<OrtC::ReleaseStatus>()(status);
    throw OnnxRuntimeError(message);
}

template <typename T, typename Release>
struct Deleter {
    void operator()(T* handle) const { call<Release>()(handle); }
};
template <typename T, typename Release>
using Owned = std::unique_ptr<T, Deleter<T, Release>>;

using OwnedValue = Owned<OrtValue, OrtC::ReleaseValue>;
using OwnedTypeInfo = Owned<OrtTypeInfo, OrtC::ReleaseTypeInfo>;
using OwnedMemoryInfo = Owned<OrtMemoryInfo, OrtC::ReleaseMemoryInfo>;
using OwnedOptions = Owned<OrtSessionOptions, OrtC::ReleaseSessionOptions>;

// A tensor over `bytes`, which must outlive it.
OwnedValue tensor(const OrtMemoryInfo* memory, const void* bytes, std::size_t byteCount,
    std::initializer_list<std::int64_t> shape, int elementType)
{
    OrtValue* value = nullptr;
    check(call<OrtC::CreateTensorWithDataAsOrtValue>()(memory, const_cast<void*>(bytes), byteCount, shape.begin(),
        shape.size(), elementType, &value));
    return OwnedValue(value);
}

}

// Members are released in reverse order: memory description, session, environment.
struct KokoroOnnxSession::Handles {
    Owned<OrtEnv, OrtC::ReleaseEnv> env;
    Owned<OrtSession, OrtC::ReleaseSession> session;
    OwnedMemoryInfo memory;
};

KokoroOnnxSession::KokoroOnnxSession(const std::string& modelPath)
    : handles_(std::make_unique<Handles>())
{
    OrtEnv* env = nullptr;
    check(call<OrtC::CreateEnv>()(OrtC::loggingError, "", &env));
    handles_->env.reset(env);

    OrtSessionOptions* rawOptions = nullptr;
    check(call<OrtC::CreateSessionOptions>()(&rawOptions));
    const OwnedOptions options(rawOptions);
    check(call<OrtC::SetIntraOpNumThreads>()(options.get(), 2));
    check(call<OrtC::SetSessionGraphOptimizationLevel>()(options.get(), OrtC::optimizeAll));

    OrtSession* session = nullptr;
    check(call<OrtC::CreateSession>()(env, modelPath.c_str(), options.get(), &session));
    handles_->session.reset(session);

    OrtMemoryInfo* memory = nullptr;
    check(call<OrtC::CreateCpuMemoryInfo>()(OrtC::deviceAllocator, OrtC::memTypeCpu, &memory));
    handles_->memory.reset(memory);
}

KokoroOnnxSession::~KokoroOnnxSession() = default;

std::optional<KokoroOnnxSession::Audio> KokoroOnnxSession::run(std::span<const std::int64_t> tokens,
    std::span<const float> style, float speed, std::size_t sampleLimit)
{
    // The runtime only reads the input buffers; copies keep the caller's data out of its reach.
    const std::vector<std::int64_t> tokenCopy(tokens.begin(), tokens.end());
    const std::vector<float> styleCopy(style.begin(), style.end());
    const float speedCopy = speed;
    const OrtMemoryInfo* memory = handles_->memory.get();
    const std::array<OwnedValue, 3> inputs {
        tensor(memory, tokenCopy.data(), tokenCopy.size() * sizeof(std::int64_t),
            { 1, std::int64_t(tokenCopy.size()) }, OrtC::elementInt64),
        tensor(memory, styleCopy.data(), styleCopy.size() * sizeof(float), { 1, std::int64_t(styleCopy.size()) },
            OrtC::elementFloat),
        tensor(memory, &speedCopy, sizeof(float), { 1 }, OrtC::elementFloat),
    };
    const std::array<const char*, 3> inputNames { "tokens", "style", "speed" };
    const std::array<const OrtValue*, 3> inputValues { inputs[0].get(), inputs[1].get(), inputs[2].get() };
    const char* outputName = "audio";
    OrtValue* rawOutput = nullptr;
    check(call<OrtC::Run>()(handles_->session.get(), nullptr, inputNames.data(), inputValues.data(),
        inputValues.size(), &outputName, 1, &rawOutput));
    if (!rawOutput)
        return std::nullopt;
    const OwnedValue output(rawOutput);

    OrtTypeInfo* rawType = nullptr;
    check(call<OrtC::GetTypeInfo>()(output.get(), &rawType));
    const OwnedTypeInfo type(rawType);
    const OrtTensorTypeAndShapeInfo* tensorInfo = nullptr;
    check(call<OrtC::CastTypeInfoToTensorInfo>()(type.get(), &tensorInfo));
    Audio audio;
    if (!tensorInfo)
        return audio; // not a tensor: element type stays undefined
    check(call<OrtC::GetTensorElementType>()(tensorInfo, &audio.elementType));
    check(call<OrtC::GetTensorShapeElementCount>()(tensorInfo, &audio.elementCount));
    if (audio.elementType == OrtC::elementFloat && audio.elementCount > 0 && audio.elementCount <= sampleLimit) {
        void* data = nullptr;
        check(call<OrtC::GetTensorMutableData>()(output.get(), &data));
        audio.samples = QByteArray(static_cast<const char*>(data), qsizetype(audio.elementCount * sizeof(float)));
    }
    return audio;
}

std::string KokoroOnnxSession::runtimeVersion()
{
    return OrtGetApiBase()->GetVersionString();
}

void KokoroOnnxSession::requireApi(std::uint32_t version)
{
    const auto [table, explanation] = version == OrtC::apiVersion ? std::pair { api(), std::string() }
                                                                   : requestTable(version);
    if (!table)
        throw OnnxRuntimeError(explanation);
}
