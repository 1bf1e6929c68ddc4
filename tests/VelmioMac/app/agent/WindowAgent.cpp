// A stand-in for a person at the main window, loaded into the application's own executable with
// LD_PRELOAD by HubEndpointEndToEndTest. Once the window is up it opens the models sheet from
// the first-run prompt, downloads there the chat model whose id VELMIO_AGENT_MODEL names,
// waits until its card shows it ready, says so on the standard error ("agent: ready", or
// "agent: failed: <the sheet's error>") and quits the application in order.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

QQuickItem* findShown(QQuickItem* item, const QString& name, const std::function<bool(QQuickItem*)>& accept)
{
    if (!item || !item->isVisible())
        return nullptr;
    if (item->objectName() == name && accept(item))
        return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = findShown(child, name, accept))
            return found;
    }
    return nullptr;
}

QQuickItem* findShown(const QString& name, const std::function<bool(QQuickItem*)>& accept = [](QQuickItem*) { return true; })
{
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (auto* quick = qobject_cast<QQuickWindow*>(window)) {
            if (QQuickItem* found = findShown(quick->contentItem(), name, accept))
                return found;
        }
    }
    return nullptr;
}

QString text(QQuickItem* item) { return item ? item->property("text").toString() : QString(); }

void finish(const QString& outcome)
{
    std::fprintf(stderr, "agent: %s\n", outcome.toUtf8().constData());
    QCoreApplication::quit();
}

// One step of the walk through the window, run until the window is where it ends.
void step(int& stage)
{
    const QString model = qEnvironmentVariable("VELMIO_AGENT_MODEL");
    const auto modelCard = [&] {
        return findShown(QStringLiteral("chatCard"), [&](QQuickItem* card) { return card->property("modelId").toString() == model; });
    };
    const auto cardControl = [&](const char* name) {
        QQuickItem* card = modelCard();
        return card ? findShown(card, QString::fromLatin1(name), [](QQuickItem*) { return true; }) : nullptr;
    };
    switch (stage) {
    case 0:
        if (QQuickItem* choose = findShown(QStringLiteral("chooseModel"))) {
            QMetaObject::invokeMethod(choose, "clicked");
            stage = 1;
        }
        return;
    case 1:
        if (QQuickItem* action = cardControl("cardAction"); action && text(action) == QStringLiteral("Download model")) {
            QMetaObject::invokeMethod(action, "clicked");
            stage = 2;
        }
        return;
    default:
        if (text(cardControl("cardBadge")) == QStringLiteral("Ready"))
            finish(QStringLiteral("ready"));
        else if (QQuickItem* error = findShown(QStringLiteral("chatError")))
            finish(QStringLiteral("failed: ") + text(error));
    }
}

void startAgent()
{
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, [] {
        static int stage = 0;
        step(stage);
    });
    timer->start(50);
}

}

Q_COREAPP_STARTUP_FUNCTION(startAgent)
