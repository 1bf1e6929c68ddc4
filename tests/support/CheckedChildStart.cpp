// Linked into every test of a ThreadSanitizer build. Qt starts a child process (QProcess) with
// clone(CLONE_VM | CLONE_VFORK): the child runs on the parent's memory until it runs its program.
// The checker's fork handling then runs its child half on the parent's own state: the calling
// thread is left unchecked (its locks unseen, its reports dropped) and, when other threads exist,
// so is every thread from then on. Here the child gets a copy of the memory instead; the parent
// still waits until it runs its program. Each start is then followed by a probe thread, which the
// checker refuses once it is blind (die_after_fork, on by default): the test fails where the
// child was started, should any start still leave the checker blind.
#include <sanitizer/common_interface_defs.h>

#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>
#include <cstdio>
#include <thread>

namespace {

using Clone = int (*)(int (*)(void*), void*, int, void*, pid_t*, void*, pid_t*);

void explainBlindStart()
{
    fputs("A child process was started in a way after which ThreadSanitizer checks no thread. "
          "Started here:\n",
        stderr);
    __sanitizer_print_stack_trace();
}

}

extern "C" int clone(int (*function)(void*), void* stack, int flags, void* argument, ...)
{
    va_list rest;
    va_start(rest, argument);
    auto* parentTid = va_arg(rest, pid_t*);
    void* tls = va_arg(rest, void*);
    auto* childTid = va_arg(rest, pid_t*);
    va_end(rest);
    static const auto next = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
    const bool sharesMemory = (flags & CLONE_VM) != 0;
    const int child = next(function, stack, flags & ~CLONE_VM, argument, parentTid, tls, childTid);
    if (child > 0 && sharesMemory) {
        __sanitizer_set_death_callback(explainBlindStart);
        std::thread([] { }).join();
        __sanitizer_set_death_callback(nullptr);
    }
    return child;
}
