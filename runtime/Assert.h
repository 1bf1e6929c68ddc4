#pragma once

#include <cstdio>
#include <cstdlib>

// Guards contracts between the runtime's own parts (shapes, indices). Stays on in
// release builds: every check here is cheap next to the work it guards. Input from
// outside (files, configs) is never checked with this; it gets a LoadError instead.
#define VELMIO_ASSERT(condition)                                                             \
    do {                                                                                     \
        if (!(condition)) {                                                                  \
            std::fprintf(stderr, "%s:%d: runtime contract broken: %s\n", __FILE__, __LINE__, \
                #condition);                                                                 \
            std::abort();                                                                    \
        }                                                                                    \
    } while (false)
