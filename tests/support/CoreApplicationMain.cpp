#include "ProcessExit.h"

#include <QCoreApplication>

#include <gmock/gmock.h>

// Test entry for code that hops to the main actor: the tests run inside a Qt event loop's thread.
int main(int argc, char** argv)
{
    int status = 0;
    {
        QCoreApplication app(argc, argv);
        ::testing::InitGoogleMock(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    endProcess(status);
}
