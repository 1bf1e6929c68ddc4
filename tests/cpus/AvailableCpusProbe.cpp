// Prints "<count> <limit> <default thread pool size>" for the process it runs in.
#include "AvailableCpus.h"
#include "ThreadPool.h"

#include <cstdio>

int main()
{
    const cpus::AvailableCpus found = cpus::availableCpus();
    const velmio::runtime::ThreadPool pool;
    std::printf("%d %d %d\n", found.count, static_cast<int>(found.limit), pool.threadCount());
    return 0;
}
