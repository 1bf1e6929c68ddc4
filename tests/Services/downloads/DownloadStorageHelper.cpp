// Opens a partial file with DownloadStorage as whichever user runs it, so that the tests
// (which run as root in CI) can see permission errors. Usage:
//   DownloadStorageHelper open <path>     open, append "!" at the end, print "repairing=<calls>"
//   DownloadStorageHelper cancel <path>   cancel from the repairing callback, print "cancelled"
// Any failure prints its text and exits with 2.
#include "CancellationError.h"
#include "DownloadStorage.h"

#include <QString>

#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 64;
    const bool cancel = std::strcmp(argv[1], "cancel") == 0;
    std::stop_source stop;
    int repairing = 0;
    try {
        FileHandle handle = DownloadStorage::openPartialForWriting(QString::fromLocal8Bit(argv[2]), [&] {
            ++repairing;
            if (cancel)
                stop.request_stop();
        }, stop.get_token());
        if (::lseek(handle.descriptor(), 0, SEEK_END) < 0 || ::write(handle.descriptor(), "!", 1) != 1) {
            std::puts("couldn't write through the handle");
            return 2;
        }
        std::printf("repairing=%d\n", repairing);
        return 0;
    } catch (const CancellationError&) {
        std::printf("cancelled\n");
        return 0;
    } catch (const std::exception& failure) {
        std::printf("%s\n", failure.what());
        return 2;
    }
}
