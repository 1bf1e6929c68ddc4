/*
 * Raises SIGTERM inside a running event loop and expects exec to return 0 after aboutToQuit. If
 * the signal does not end the loop, the five-second failsafe exits with 2 and the test fails
 * instead of hanging.
 */
#include "TerminationSignals.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <csignal>

TEST(TerminationSignals, SigtermEndsTheEventLoopThroughAnOrderlyQuit)
{
    TerminationSignals::quitOnTermination();
    bool aboutToQuit = false;
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [&] { aboutToQuit = true; });
    QTimer::singleShot(0, [] { ::raise(SIGTERM); });
    QTimer failsafe;
    failsafe.setSingleShot(true);
    QObject::connect(&failsafe, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    failsafe.start(5000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(aboutToQuit);
}
