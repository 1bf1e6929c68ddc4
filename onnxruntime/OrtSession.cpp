/*
 * Wraps ONNX Runtime's C function table in owning C++ types. A session loads a model and records
 * its declared inputs and outputs; a run then takes borrowed tensors and returns new ones that own
 * their values. Functions are picked from one table, fetched on first use and kept for the
 * process, and a status they return goes through one check that turns a failure into RuntimeError.
 * Handles are given an owner as soon as they have been received, so that a later throw still
 * releases them.
 */
#include "OrtSession.h"

#include "OrtApi.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#include <thread>
#endif

#include <sys/mman.h>
#include <unistd.h>

namespace ort {
namespace {

// Calls GetApi with standard error captured: the runtime explains a refusal only there.
std::pair<const OrtApi*, std::string> requestTable(std::uint32_t version)
{
    const OrtApiBase* base = OrtGetApiBase();
    // Text already buffered for standard error has to leave first, or it would end up in the
    // capture and be taken for the runtime's explanation.
    std::fflush(stderr);
    const int capture = ::memfd_create("onnxruntime-api", MFD_CLOEXEC);
    const int saved = capture >= 0 ? ::dup(STDERR_FILENO) : -1;
    // When the memory file or the duplicate cannot be made, nothing is redirected and the table is
    // still requested; only the runtime's own wording is lost.
    const bool redirected = saved >= 0 && ::dup2(capture, STDERR_FILENO) >= 0;
    const OrtApi* table = base->GetApi(version);
    std::string explanation;
    if (redirected) {
        // Pushes what the runtime buffered into the capture before descriptor 2 points back at the
        // real standard error.
        std::fflush(stderr);
        ::dup2(saved, STDERR_FILENO);
        std::array<char, 1024> buffer {};
        // Reads from offset 0 explicitly: the writes moved the file offset that both descriptors
        // share to the end, where a plain read would find nothing. Text beyond 1024 bytes is cut.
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
    // A refusal always carries a message, even when the capture failed or the runtime wrote
    // nothing.
    if (!table && explanation.empty()) {
        explanation = "ONNX Runtime " + std::string(base->GetVersionString()) + " does not offer API version "
            + std::to_string(version) + ".";
    }
    return { table, explanation };
}

// The table of the API version the engines are written against, asked for once per process.
const OrtApi* api()
{
    static std::once_flag once;
    static std::pair<const OrtApi*, std::string> answer;
    // A refusal is remembered like a success: later calls throw the same message without asking
    // the runtime again.
    std::call_once(once, [] { answer = requestTable(OrtC::apiVersion); });
    if (!answer.first)
        throw RuntimeError(answer.second);
    return answer.first;
}

// The function of slot `S`, ready to be called: in `call<OrtC::Run>()(...)` the first parentheses
// fetch the pointer and the second call it. Throws RuntimeError when the runtime refused the
// table.
template <typename S>
typename S::Type call()
{
    return OrtC::function<S>(api());
}

void check(OrtStatus* status)
{
    if (!status)
        return;
    // The message belongs to the status, so it is copied before the status is released.
    const std::string message = call<OrtC::GetErrorMessage>()(status);
    call<OrtC::ReleaseStatus>()(status);
    throw RuntimeError(message);
}

// Names the release slot as a type, so an Owned handle stores no function pointer and the slot is
// looked up when the handle is released. unique_ptr skips the call for null.
template <typename T, typename Release>
struct Deleter {
    void operator()(T* handle) const { call<Release>()(handle); }
};
template <typename T, typename Release>
using Owned = std::unique_ptr<T, Deleter<T, Release>>;

// Names are both allocated and freed through this one allocator; takeName relies on that match.
OrtAllocator* allocator()
{
    OrtAllocator* allocator = nullptr;
    check(call<OrtC::GetAllocatorWithDefaultOptions>()(&allocator));
    return allocator;
}

// Asks for the number of dimensions first, since the caller supplies the array that the second
// call fills. A scalar has none and gives an empty vector.
std::vector<std::int64_t> dimensions(const OrtTensorTypeAndShapeInfo* info)
{
    std::size_t count = 0;
    check(call<OrtC::GetDimensionsCount>()(info, &count));
    std::vector<std::int64_t> shape(count);
    check(call<OrtC::GetDimensions>()(info, shape.data(), count));
    return shape;
}

// Calls `read` with the value's tensor description, or with null for a value that is not a tensor.
template <typename Read>
auto readTensorInfo(const OrtValue* value, Read read)
{
    OrtTypeInfo* raw = nullptr;
    check(call<OrtC::GetTypeInfo>()(value, &raw));
    const Owned<OrtTypeInfo, OrtC::ReleaseTypeInfo> type(raw);
    const OrtTensorTypeAndShapeInfo* info = nullptr;
    check(call<OrtC::CastTypeInfoToTensorInfo>()(type.get(), &info));
    // `info` points into `type`, which is released on return, so `read` must return copies and not
    // the pointer.
    return read(info);
}

// Takes ownership of `rawType` and releases it on each path, a throw from a check included.
TensorInfo describe(OrtTypeInfo* rawType, std::string name)
{
    const Owned<OrtTypeInfo, OrtC::ReleaseTypeInfo> type(rawType);
    TensorInfo info { std::move(name), 0, {} };
    const OrtTensorTypeAndShapeInfo* tensor = nullptr;
    check(call<OrtC::CastTypeInfoToTensorInfo>()(type.get(), &tensor));
    if (!tensor)
        return info; // not a tensor: element type stays undefined
    check(call<OrtC::GetTensorElementType>()(tensor, &info.elementType));
    info.shape = dimensions(tensor);
    return info;
}

// Copies a name allocated by the runtime and frees the original, which must not be used
// afterwards.
std::string takeName(char* name)
{
    std::string text(name);
    check(call<OrtC::AllocatorFree>()(allocator(), name));
    return text;
}

// The session's inputs or outputs, read through the count, name and type slots of either.
template <typename Count, typename Name, typename Type>
std::vector<TensorInfo> declared(const OrtSession* session)
{
    std::size_t count = 0;
    check(call<Count>()(session, &count));
    std::vector<TensorInfo> infos;
    for (std::size_t i = 0; i < count; ++i) {
        char* name = nullptr;
        check(call<Name>()(session, i, allocator(), &name));
        // The name is given back before the type is requested, so a failure there leaves no name
        // allocated.
        std::string text = takeName(name);
        OrtTypeInfo* type = nullptr;
        check(call<Type>()(session, i, &type));
        infos.push_back(describe(type, std::move(text)));
    }
    return infos;
}

// The runtime sizes the buffer from `shape` and `elementType`, and `bytes` must agree with it:
// floats of shape {2, 3} need 6 × 4 = 24.
Tensor make(const void* data, std::size_t bytes, std::span<const std::int64_t> shape, int elementType)
{
    OrtValue* value = nullptr;
    check(call<OrtC::CreateTensorAsOrtValue>()(allocator(), shape.data(), shape.size(), elementType, &value));
    // Owns the value from here on, so a failure in the next call releases it.
    Tensor tensor(value);
    void* target = nullptr;
    check(call<OrtC::GetTensorMutableData>()(value, &target));
    // An empty span may have a null pointer, which memcpy does not accept even for zero bytes.
    if (bytes > 0)
        std::memcpy(target, data, bytes);
    return tensor;
}

#if defined(__SANITIZE_THREAD__)
// Under ThreadSanitizer the runtime's worker threads start here rather than inside the runtime, so
// that each of them runs below onnxRuntimeWorkerThread: the checker names a frame by the function it
// was called from, and the threads pass's suppressions name that function to leave out what those
// threads do on the runtime's own memory, ordered by atomics the checker cannot see.
[[gnu::noinline]] void runWorker(OrtC::ThreadWorker* worker, void* parameter)
{
    worker(parameter);
}

[[gnu::noinline]] void onnxRuntimeWorkerThread(OrtC::ThreadWorker* worker, void* parameter)
{
    runWorker(worker, parameter);
}

// The handle given to the runtime is the heap-allocated std::thread itself, which joinWorker casts
// back and deletes.
const OrtCustomHandleType* startWorker(void*, OrtC::ThreadWorker* worker, void* parameter)
{
    // A C++ exception must not travel through the runtime's C interface, so a failed start is
    // reported as null.
    try {
        return reinterpret_cast<const OrtCustomHandleType*>(new std::thread(onnxRuntimeWorkerThread, worker, parameter));
    } catch (const std::exception&) {
        return nullptr; // the runtime refuses the session
    }
}

void joinWorker(const OrtCustomHandleType* handle)
{
    const std::unique_ptr<std::thread> thread(reinterpret_cast<std::thread*>(const_cast<OrtCustomHandleType*>(handle)));
    // Joins before the owner deletes the object: destroying a std::thread that is still joinable
    // ends the process.
    thread->join();
}

void startWorkersHere(OrtSessionOptions* options)
{
    check(call<OrtC::SessionOptionsSetCustomCreateThreadFn>()(options, startWorker));
    check(call<OrtC::SessionOptionsSetCustomJoinThreadFn>()(options, joinWorker));
}
#endif

}

std::string runtimeVersion()
{
    return OrtGetApiBase()->GetVersionString();
}

void requireApi(std::uint32_t version)
{
    // For the engines' own version the remembered table is used, and api() throws the explanation
    // itself, so the empty string here is not reported. Another version is requested anew on each
    // call.
    const auto [table, explanation] = version == OrtC::apiVersion ? std::pair { api(), std::string() }
                                                                   : requestTable(version);
    if (!table)
        throw RuntimeError(explanation);
}

Tensor::Tensor(OrtValue* value)
    : value_(value)
{
}

// Leaves `other` empty, so the value is released once.
Tensor::Tensor(Tensor&& other) noexcept
    : value_(std::exchange(other.value_, nullptr))
{
}

Tensor& Tensor::operator=(Tensor&& other) noexcept
{
    // Without this test a self-move would release the value and then keep the dangling pointer.
    if (this != &other) {
        if (value_)
            call<OrtC::ReleaseValue>()(value_);
        value_ = std::exchange(other.value_, nullptr);
    }
    return *this;
}

Tensor::~Tensor()
{
    // An empty or moved-from tensor does not touch the function table.
    if (value_)
        call<OrtC::ReleaseValue>()(value_);
}

Tensor Tensor::floats(std::span<const float> data, std::span<const std::int64_t> shape)
{
    return make(data.data(), data.size_bytes(), shape, OrtC::elementFloat);
}

Tensor Tensor::int64s(std::span<const std::int64_t> data, std::span<const std::int64_t> shape)
{
    return make(data.data(), data.size_bytes(), shape, OrtC::elementInt64);
}

Tensor Tensor::booleans(std::span<const bool> data, std::span<const std::int64_t> shape)
{
    return make(data.data(), data.size_bytes(), shape, OrtC::elementBool);
}

int Tensor::elementType() const
{
    return readTensorInfo(value_, [](const OrtTensorTypeAndShapeInfo* info) {
        int element = 0;
        if (info)
            check(call<OrtC::GetTensorElementType>()(info, &element));
        return element;
    });
}

std::vector<std::int64_t> Tensor::shape() const
{
    return readTensorInfo(value_, [](const OrtTensorTypeAndShapeInfo* info) {
        return info ? dimensions(info) : std::vector<std::int64_t> {};
    });
}

std::size_t Tensor::elementCount() const
{
    return readTensorInfo(value_, [](const OrtTensorTypeAndShapeInfo* info) {
        std::size_t count = 0;
        if (info)
            check(call<OrtC::GetTensorShapeElementCount>()(info, &count));
        return count;
    });
}

std::span<const float> Tensor::floatData() const
{
    // Checked before the cast below, which would otherwise reinterpret other elements as floats.
    if (elementType() != OrtC::elementFloat)
        throw RuntimeError("a tensor holds another element type than 32-bit floats");
    void* data = nullptr;
    check(call<OrtC::GetTensorMutableData>()(value_, &data));
    // The span views the runtime's buffer without copying, so it is valid only while this value
    // lives.
    return { static_cast<const float*>(data), elementCount() };
}

// Members are destroyed in reverse order, so the session goes before the environment it was
// created in. Keep `env` declared first.
struct Session::Handles {
    Owned<OrtEnv, OrtC::ReleaseEnv> env;
    Owned<OrtSession, OrtC::ReleaseSession> session;
};

Session::Session(const std::string& modelPath, Options settings)
    : handles_(std::make_unique<Handles>())
{
    OrtEnv* env = nullptr;
    check(call<OrtC::CreateEnv>()(OrtC::loggingError, "", &env));
    handles_->env.reset(env);
    OrtSessionOptions* rawOptions = nullptr;
    check(call<OrtC::CreateSessionOptions>()(&rawOptions));
    const Owned<OrtSessionOptions, OrtC::ReleaseSessionOptions> options(rawOptions);
    check(call<OrtC::SetIntraOpNumThreads>()(options.get(), settings.threads));
    if (!settings.memoryArena)
        check(call<OrtC::DisableCpuMemArena>()(options.get()));
    // `settings.threads` sets only the parallelism within an operator; this pool stays at one
    // thread.
    check(call<OrtC::SetInterOpNumThreads>()(options.get(), 1));
    check(call<OrtC::SetSessionGraphOptimizationLevel>()(options.get(), OrtC::optimizeAll));
#if defined(__SANITIZE_THREAD__)
    // Has to come before CreateSession, which starts the worker threads.
    startWorkersHere(options.get());
#endif
    OrtSession* session = nullptr;
    check(call<OrtC::CreateSession>()(env, modelPath.c_str(), options.get(), &session));
    // Stored before the descriptions are read: if that throws, ~Session does not run, but the
    // already built `handles_` still releases both handles.
    handles_->session.reset(session);

    inputs_ = declared<OrtC::SessionGetInputCount, OrtC::SessionGetInputName, OrtC::SessionGetInputTypeInfo>(session);
    outputs_ = declared<OrtC::SessionGetOutputCount, OrtC::SessionGetOutputName, OrtC::SessionGetOutputTypeInfo>(session);
}

// Defined here because deleting `handles_` needs the complete Handles type, which the header only
// declares.
Session::~Session() = default;

std::vector<Tensor> Session::run(std::span<const std::string> inputNames, std::span<const Tensor* const> inputs,
    std::span<const std::string> outputNames)
{
    // The loop below indexes both spans by the size of `inputs`, so the counts have to match.
    if (inputNames.size() != inputs.size())
        throw RuntimeError("a run names " + std::to_string(inputNames.size()) + " inputs but gives "
            + std::to_string(inputs.size()));
    // These arrays borrow the callers' strings and tensors, which only need to outlive the Run
    // call.
    std::vector<const char*> inNames;
    std::vector<const OrtValue*> inValues;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        inNames.push_back(inputNames[i].c_str());
        inValues.push_back(inputs[i]->get());
    }
    std::vector<const char*> outNames;
    for (const std::string& name : outputNames)
        outNames.push_back(name.c_str());
    // A null entry asks the runtime to allocate that output itself.
    std::vector<OrtValue*> outValues(outNames.size(), nullptr);
    check(call<OrtC::Run>()(handles_->session.get(), nullptr, inNames.data(), inValues.data(), inValues.size(),
        outNames.data(), outNames.size(), outValues.data()));
    // Each output value gets its owner here, in the order of `outputNames`.
    std::vector<Tensor> results;
    for (OrtValue* value : outValues)
        results.emplace_back(value);
    return results;
}

}
