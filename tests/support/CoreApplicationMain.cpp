#include <QCoreApplication>

#include <gmock/gmock.h>

// Test entry for code that hops to the main actor: the tests run inside a Qt event loop's thread.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
