#pragma once

#include <cstdio>
#include <cstdlib>
#include <iostream>

#if defined(__SANITIZE_ADDRESS__)
#define VELMIO_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMIO_LEAK_CHECK 1
#endif
#endif
#ifdef VELMIO_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

// Ends the process with `status` once main's own objects, the application object among them,
// are gone, without running the libraries' exit-time destructors. Qt Multimedia 6.4 closes its
// PulseAudio connection in one of them without holding the lock of the PulseAudio thread that
// still dispatches the server's messages, so a reply still on its way (the end of a stream
// closed just before) crashes the process as it exits. Everything the system keeps is written
// before main returns; only the standard streams are flushed here.
[[noreturn]] inline void endProcess(int status)
{
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
#ifdef VELMIO_LEAK_CHECK
    __lsan_do_leak_check();
#endif
    std::_Exit(status);
}
