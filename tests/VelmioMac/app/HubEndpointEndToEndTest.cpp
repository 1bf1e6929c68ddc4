// The application's own executable, started with HF_ENDPOINT naming a hub on loopback: a
// person at its window (the window agent, loaded with LD_PRELOAD) downloads a chat model from
// the models sheet, and every request goes to that hub.
#include "AppProcess.h"
#include "LoopbackHub.h"
#include "TinyChatModel.h"

#include "LocalModelService.h"
#include "ModelDownload.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int patience = AppProcess::patience;

class HubEndpointEndToEndTest : public ::testing::Test {
protected:
    HubEndpointEndToEndTest()
        : previousHome_(qgetenv("XDG_DATA_HOME"))
    {
        // This process finds the installation where the application makes it.
        qputenv("XDG_DATA_HOME", QFile::encodeName(home_.filePath(QStringLiteral("data"))));
    }

    ~HubEndpointEndToEndTest() override { qputenv("XDG_DATA_HOME", previousHome_); }

    // The application with the window agent, which downloads `model` from the models sheet.
    std::unique_ptr<AppProcess> startWithAgent(const QString& endpoint, const ChatModel& model)
    {
        // An executable built with AddressSanitizer wants its runtime loaded first; the agent is
        // loaded before it.
        QString sanitizer = qEnvironmentVariable("ASAN_OPTIONS");
        if (!sanitizer.isEmpty())
            sanitizer += u':';
        sanitizer += QStringLiteral("verify_asan_link_order=0");
        return std::make_unique<AppProcess>(home_.path(),
            std::vector<std::pair<QString, QString>> { { QStringLiteral("HF_ENDPOINT"), endpoint },
                { QStringLiteral("LD_PRELOAD"), QStringLiteral(VELMIO_WINDOW_AGENT) },
                { QStringLiteral("VELMIO_AGENT_MODEL"), model.id }, { QStringLiteral("ASAN_OPTIONS"), sanitizer } });
    }

    QTemporaryDir home_;
    QByteArray previousHome_;
    QTemporaryDir hubRoot_;
    LoopbackHub hub_ { hubRoot_.path() };
};

TEST_F(HubEndpointEndToEndTest, TheApplicationDownloadsAChatModelFromTheHubThatHfEndpointNames)
{
    const ChatModel& model = ChatModel::original();
    TinyChatModel::serve(hubRoot_.path(), model);

    auto app = startWithAgent(hub_.origin(), model);
    ASSERT_TRUE(app->process().waitForFinished(patience)) << app->errors().toStdString();
    EXPECT_EQ(app->process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app->process().exitCode(), 0) << app->errors().toStdString();
    EXPECT_TRUE(app->errors().contains(QStringLiteral("agent: ready"))) << app->errors().toStdString();

    EXPECT_TRUE(ModelDownload::verifiedInstallation(LocalModelService::asset(model).directory(), model.revision));
    QStringList paths;
    for (const auto& request : hub_.requests())
        paths.append(request.toObject().value("path").toString());
    EXPECT_TRUE(paths.contains(QStringLiteral("/api/models/") + model.repository + QStringLiteral("/revision/") + model.revision))
        << paths.join(u' ').toStdString();
    EXPECT_TRUE(paths.contains(
        QStringLiteral("/") + model.repository + QStringLiteral("/resolve/") + model.revision + QStringLiteral("/config.json")));
}

TEST_F(HubEndpointEndToEndTest, AnEndpointThatIsNoHttpUrlIsIgnoredWithOneLine)
{
    AppProcess app(home_.path(), { { QStringLiteral("HF_ENDPOINT"), QStringLiteral("ftp://mirror.example") } });
    const QString line = QStringLiteral("HF_ENDPOINT=ftp://mirror.example is not an absolute http or https URL; it is ignored");
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.errors().contains(line) || !app.running(); }, patience))
        << app.errors().toStdString();
    EXPECT_EQ(app.errors().count(line), 1);
    EXPECT_TRUE(app.terminate());
}

}
