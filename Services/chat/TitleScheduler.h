#pragma once

#include "AIModelEngine.h"

#include "Conversation.h"

#include "MainTask.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <vector>

class AppStore;

// Automatic conversation titles: picks the conversations that are due (the selected one
// first, then the most recently updated, at most five per refresh) and asks the engine for
// a title of each, one after another, while the model may be used for it.
class TitleScheduler : public QObject {
    Q_OBJECT

public:
    static const QString titlePrompt;

    // Whether title work may run now: the model is ready and no reply is generated.
    using MayRun = std::function<bool()>;

    // `engine` must outlive the scheduler: its jobs on the engine's executor use it.
    TitleScheduler(AIModelEngine& engine, MayRun mayRun, QObject* parent = nullptr);
    // Cancels the title work; a job already queued reaches nothing of the scheduler.
    ~TitleScheduler() override;

    // Ends the title work already running, then titles the conversations that are due; ends
    // when that work has ended. Never reports a failure.
    MainTask refresh(AppStore& store);
    // Cancels the running title work and ends when it has ended.
    MainTask stop();

private:
    MainTask titleTask(AppStore& store, std::vector<Conversation> snapshots);

    AIModelEngine& engine_;
    const MayRun mayRun_;
    MainTask titleGeneration_;
    QUuid titleGenerationID_ = QUuid::createUuid();
};
