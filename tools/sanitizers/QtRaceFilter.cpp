// Linked into every program of a ThreadSanitizer build, in place of the checker's own report hook.
// Qt is not built with the checker, so the checker sees none of the atomics and futexes by which
// Qt orders what its threads do on Qt's own memory; it sees only the calls Qt makes into the C
// library (malloc, free, memcpy), and those stay checked. A race is dropped here only when it
// cannot show our code at fault:
// - each side is made inside Qt, or is atomic (the count of Qt's implicitly shared data, which
//   Qt's headers run in our code and Qt's library in its own, seen on our side only);
// - one side is Qt allocating the block: the block is Qt's, and reached our code through Qt
//   (a posted event, a signal's arguments), as any hand-over of our own is checked;
// - one side's stack is lost (an access long past), and the other side is inside Qt, or the block
//   is one that Qt made on the lost side's thread.
// A race with ordinary code of ours on a side is reported: our buffer copied by Qt while we
// write it, Qt's buffer reallocated while we read it.
//
// The checker calls this hook in the middle of a report, holding its own locks: the file is built
// without the checker's instrumentation, and it calls only into the checker and the C library
// (no interceptor, no lock, no guarded static), so that nothing here starts another report.
#include <sanitizer/common_interface_defs.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

// The checker's report interface (compiler-rt's tsan_debugging.cpp), which no header declares.
extern "C" {
int __tsan_get_report_data(void* report, const char** description, int* count, int* stackCount,
    int* mopCount, int* locationCount, int* mutexCount, int* threadCount, int* uniqueTidCount,
    void** sleepTrace, std::uintptr_t traceSize);
int __tsan_get_report_mop(void* report, std::uintptr_t index, int* tid, void** address, int* size,
    int* write, int* atomic, void** trace, std::uintptr_t traceSize);
int __tsan_get_report_loc(void* report, std::uintptr_t index, const char** type, void** address,
    std::uintptr_t* start, std::uintptr_t* size, int* tid, int* fd, int* suppressable, void** trace,
    std::uintptr_t traceSize);
}

namespace {

using Trace = std::array<void*, 64>;

using Name = std::array<char, 512>;

// The file name of the module that holds `pc`, from the checker's own list of modules.
std::string_view moduleOf(void* pc, Name& path)
{
    void* offset = nullptr;
    if (__sanitizer_get_module_and_offset_for_pc(pc, path.data(), path.size(), &offset) == 0)
        return {};
    const std::string_view whole(path.data());
    return whole.substr(whole.rfind('/') + 1);
}

// Whether the code that made an access, its first frame outside the checker, is Qt's. A stack
// the checker could not restore is not.
bool madeInsideQt(const Trace& trace)
{
    Name path;
    for (void* pc : trace) {
        if (pc == nullptr)
            return false;
        const std::string_view module = moduleOf(pc, path);
        if (!module.starts_with("libtsan.so"))
            return module.starts_with("libQt6");
    }
    return false;
}

struct Access {
    int tid = 0;
    bool atomic = false;
    Trace trace {};
    bool insideQt = false;

    [[nodiscard]] bool lost() const { return trace.front() == nullptr; }
};

struct Block {
    int tid = 0;
    Trace allocation {};
    bool madeByQt = false;
};

// malloc, calloc or operator new: a call that only makes a block (realloc also frees one).
bool makesABlock(void* pc)
{
    Name function {};
    __sanitizer_symbolize_pc(pc, "%f", function.data(), function.size());
    const std::string_view name(function.data());
    return name.starts_with("malloc") || name.starts_with("calloc") || name.starts_with("operator new");
}

// The access by which Qt made the block: a call of malloc or operator new, or the one that
// the report gives as the block's allocation (a realloc, say).
bool isAllocationInsideQt(const Access& access, const std::optional<Block>& block)
{
    if (!access.insideQt)
        return false;
    return makesABlock(access.trace.front())
        || (block && access.tid == block->tid && access.trace == block->allocation);
}

std::optional<Block> heapBlockOf(void* report, int locations)
{
    for (int index = 0; index < locations; ++index) {
        const char* type = nullptr;
        void* address = nullptr;
        std::uintptr_t start = 0, size = 0;
        int fd = 0, suppressable = 0;
        Block block;
        if (__tsan_get_report_loc(report, index, &type, &address, &start, &size, &block.tid, &fd,
                &suppressable, block.allocation.data(), block.allocation.size())
                != 0
            && std::string_view(type) == "heap") {
            block.madeByQt = madeInsideQt(block.allocation);
            return block;
        }
    }
    return std::nullopt;
}

bool cannotShowOurFault(void* report)
{
    const char* description = nullptr;
    int count = 0, stacks = 0, mops = 0, locations = 0, mutexes = 0, threads = 0, uniqueTids = 0;
    std::array<void*, 1> sleepTrace {};
    if (__tsan_get_report_data(report, &description, &count, &stacks, &mops, &locations, &mutexes,
            &threads, &uniqueTids, sleepTrace.data(), sleepTrace.size())
            == 0
        || std::string_view(description) != "data-race" || mops != 2)
        return false;
    std::array<Access, 2> accesses;
    for (int mop = 0; mop < mops; ++mop) {
        Access& access = accesses[mop];
        int size = 0, write = 0, atomic = 0;
        void* address = nullptr;
        if (__tsan_get_report_mop(report, mop, &access.tid, &address, &size, &write, &atomic,
                access.trace.data(), access.trace.size())
            == 0)
            return false;
        access.atomic = atomic != 0;
        access.insideQt = madeInsideQt(access.trace);
    }
    // Both sides inside Qt, or one of them the count of Qt's shared data.
    const auto qtOrAtomic = [](const Access& access) { return access.atomic || access.insideQt; };
    if (qtOrAtomic(accesses[0]) && qtOrAtomic(accesses[1]))
        return true;
    const std::optional<Block> block = heapBlockOf(report, locations);
    // Our code on a block that Qt made and handed over (a posted event, a signal's arguments),
    // against nothing but its allocation.
    if (isAllocationInsideQt(accesses[0], block) || isAllocationInsideQt(accesses[1], block))
        return true;
    // An access whose stack the checker no longer holds (one long past, on a thread that has done
    // much since), against Qt, or on a block that Qt made on that access's own thread.
    const auto lostBesideQt = [&](const Access& lost, const Access& other) {
        return lost.lost() && (other.insideQt || (block && block->tid == lost.tid && block->madeByQt));
    };
    return lostBesideQt(accesses[0], accesses[1]) || lostBesideQt(accesses[1], accesses[0]);
}

}

// The checker's hook for each report, found by name: true drops the report. With
// VELMIO_SHOW_DROPPED_RACES set, each race dropped here says so on the standard error.
namespace __tsan {
struct ReportDesc;
bool OnReport(const ReportDesc* report, bool suppressed)
{
    if (suppressed)
        return true;
    if (!cannotShowOurFault(const_cast<ReportDesc*>(report)))
        return false;
    if (std::getenv("VELMIO_SHOW_DROPPED_RACES") != nullptr) {
        constexpr std::string_view notice = "ThreadSanitizer: dropped a data race that cannot show our code at fault\n";
        syscall(SYS_write, STDERR_FILENO, notice.data(), notice.size());
    }
    return true;
}
}
