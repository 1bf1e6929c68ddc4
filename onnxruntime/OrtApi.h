#pragma once

// The part of ONNX Runtime's public C API that the engines call (Kokoro, Whisper), declared
// from the runtime's API documentation. The library hands out one table of function pointers
// (OrtApi) for a requested API version; its slots keep their positions across releases,
// so each function is reached by its documented slot number. Every slot used here is
// exercised against the installed library by the engine's tests.

#include <cstddef>
#include <cstdint>

extern "C" {

struct OrtApi;
struct OrtEnv;
struct OrtStatus; // null means success
struct OrtSessionOptions;
struct OrtSession;
struct OrtRunOptions;
struct OrtMemoryInfo;
struct OrtValue;
struct OrtTypeInfo;
struct OrtTensorTypeAndShapeInfo;
struct OrtAllocator;
struct OrtCustomHandleType; // a thread started through the custom thread functions below

struct OrtApiBase {
    // The function table of `version`, or null (after a note on standard error) when this
    // build of the runtime does not offer it.
    const OrtApi* (*GetApi)(std::uint32_t version);
    const char* (*GetVersionString)();
};

const OrtApiBase* OrtGetApiBase();
}

namespace OrtC {

// The API version whose table is requested: the newest that ONNX Runtime 1.24 offers.
inline constexpr std::uint32_t apiVersion = 24;

enum LoggingLevel : int { loggingError = 3 };
enum GraphOptimizationLevel : int { optimizeAll = 99 };
enum AllocatorType : int { deviceAllocator = 0 };
enum MemType : int { memTypeCpu = -1 };
enum ElementType : int { elementUndefined = 0, elementFloat = 1, elementInt64 = 7, elementBool = 9 };

// A slot of the table: its position and the function's type.
template <std::size_t Position, typename Function>
struct Slot {
    static constexpr std::size_t position = Position;
    using Type = Function*;
};

using GetErrorMessage = Slot<2, const char*(const OrtStatus*)>;
using CreateEnv = Slot<3, OrtStatus*(int level, const char* logId, OrtEnv** out)>;
using CreateSession
    = Slot<7, OrtStatus*(const OrtEnv*, const char* modelPath, const OrtSessionOptions*, OrtSession** out)>;
using Run = Slot<9,
    OrtStatus*(OrtSession*, const OrtRunOptions*, const char* const* inputNames, const OrtValue* const* inputs,
        std::size_t inputCount, const char* const* outputNames, std::size_t outputCount, OrtValue** outputs)>;
using CreateSessionOptions = Slot<10, OrtStatus*(OrtSessionOptions** out)>;
// Without the arena, the memory of a run's intermediate tensors goes back when they are freed
// instead of staying with the session at the largest size any run needed.
using DisableCpuMemArena = Slot<19, OrtStatus*(OrtSessionOptions*)>;
using SetSessionGraphOptimizationLevel = Slot<23, OrtStatus*(OrtSessionOptions*, int level)>;
using SetIntraOpNumThreads = Slot<24, OrtStatus*(OrtSessionOptions*, int threads)>;
using SetInterOpNumThreads = Slot<25, OrtStatus*(OrtSessionOptions*, int threads)>;
using SessionGetInputCount = Slot<30, OrtStatus*(const OrtSession*, std::size_t* out)>;
using SessionGetOutputCount = Slot<31, OrtStatus*(const OrtSession*, std::size_t* out)>;
using SessionGetInputTypeInfo = Slot<33, OrtStatus*(const OrtSession*, std::size_t index, OrtTypeInfo** out)>;
using SessionGetOutputTypeInfo = Slot<34, OrtStatus*(const OrtSession*, std::size_t index, OrtTypeInfo** out)>;
// The name is allocated with `allocator`; the caller frees it with AllocatorFree.
using SessionGetInputName
    = Slot<36, OrtStatus*(const OrtSession*, std::size_t index, OrtAllocator* allocator, char** out)>;
using SessionGetOutputName
    = Slot<37, OrtStatus*(const OrtSession*, std::size_t index, OrtAllocator* allocator, char** out)>;
// A tensor whose buffer the runtime allocates with `allocator` and frees with the value.
using CreateTensorAsOrtValue = Slot<48,
    OrtStatus*(OrtAllocator* allocator, const std::int64_t* shape, std::size_t shapeCount, int elementType,
        OrtValue** out)>;
// The tensor reads `p_data` in place; the caller keeps it alive and unchanged until the
// value is released.
using CreateTensorWithDataAsOrtValue = Slot<49,
    OrtStatus*(const OrtMemoryInfo*, void* data, std::size_t dataBytes, const std::int64_t* shape,
        std::size_t shapeCount, int elementType, OrtValue** out)>;
using GetTensorMutableData = Slot<51, OrtStatus*(OrtValue*, void** out)>;
// `out` points into the type info (null for a value that is not a tensor); not released on its own.
using CastTypeInfoToTensorInfo = Slot<55, OrtStatus*(const OrtTypeInfo*, const OrtTensorTypeAndShapeInfo** out)>;
using GetTensorElementType = Slot<60, OrtStatus*(const OrtTensorTypeAndShapeInfo*, int* out)>;
using GetDimensionsCount = Slot<61, OrtStatus*(const OrtTensorTypeAndShapeInfo*, std::size_t* out)>;
// Symbolic dimensions read as -1.
using GetDimensions
    = Slot<62, OrtStatus*(const OrtTensorTypeAndShapeInfo*, std::int64_t* values, std::size_t valueCount)>;
using GetTensorShapeElementCount = Slot<64, OrtStatus*(const OrtTensorTypeAndShapeInfo*, std::size_t* out)>;
using GetTypeInfo = Slot<66, OrtStatus*(const OrtValue*, OrtTypeInfo** out)>;
using CreateCpuMemoryInfo = Slot<69, OrtStatus*(int allocatorType, int memType, OrtMemoryInfo** out)>;
using AllocatorFree = Slot<76, OrtStatus*(OrtAllocator*, void* pointer)>;
// The process's default CPU allocator; never released.
using GetAllocatorWithDefaultOptions = Slot<78, OrtStatus*(OrtAllocator** out)>;
using ReleaseEnv = Slot<92, void(OrtEnv*)>;
using ReleaseStatus = Slot<93, void(OrtStatus*)>;
using ReleaseMemoryInfo = Slot<94, void(OrtMemoryInfo*)>;
using ReleaseSession = Slot<95, void(OrtSession*)>;
using ReleaseValue = Slot<96, void(OrtValue*)>;
using ReleaseTypeInfo = Slot<98, void(OrtTypeInfo*)>;
using ReleaseSessionOptions = Slot<100, void(OrtSessionOptions*)>;
// A worker of the runtime's thread pools starts through `create` (given `worker` and its `parameter`,
// it starts a thread that calls worker(parameter) and returns that thread's handle, or null) and ends
// through `join`, which waits for that thread and releases it. Both are set or neither.
using ThreadWorker = void(void* parameter);
using CreateThread = const OrtCustomHandleType*(void* creationOptions, ThreadWorker* worker, void* parameter);
using JoinThread = void(const OrtCustomHandleType* thread);
using SessionOptionsSetCustomCreateThreadFn = Slot<196, OrtStatus*(OrtSessionOptions*, CreateThread* create)>;
using SessionOptionsSetCustomJoinThreadFn = Slot<198, OrtStatus*(OrtSessionOptions*, JoinThread* join)>;

// The function in `table`'s slot `S`. The table is an array of function pointers.
template <typename S>
typename S::Type function(const OrtApi* table)
{
    return reinterpret_cast<const typename S::Type*>(table)[S::position];
}

}
