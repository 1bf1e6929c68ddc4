/*
 * Gives QML one object to bind to: a row model behind a constant pointer, and two small value
 * groups read through getters. The groups are replaced whole by show(), and each has a single
 * change signal shared by its properties. Message rows travel separately, through the model's own
 * signals.
 */
#pragma once

#include "TranscriptModel.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The transcript's state: the selected conversation's messages as rows, the empty state shown
// before the first message, and which reply actions are offered. MacWorkspace derives it.
class TranscriptState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("MacWorkspace owns its transcript state.")
    Q_PROPERTY(TranscriptModel* messages READ messages CONSTANT)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY emptyStateChanged)
    Q_PROPERTY(QString greeting READ greeting NOTIFY emptyStateChanged)
    Q_PROPERTY(bool onboardingShown READ onboardingShown NOTIFY emptyStateChanged)
    Q_PROPERTY(bool writing READ writing NOTIFY actionsChanged)
    Q_PROPERTY(bool canRegenerate READ canRegenerate NOTIFY actionsChanged)
    Q_PROPERTY(bool canReadAloud READ canReadAloud NOTIFY actionsChanged)
    Q_PROPERTY(bool readAloudShown READ readAloudShown NOTIFY actionsChanged)

public:
    struct EmptyState {
        QString title;
        QString greeting;
        bool onboarding = false;
        // The defaulted comparison covers every field, so a field added here takes part in it
        // without further work.
        bool operator==(const EmptyState&) const = default;
    };
    struct Actions {
        bool writing = false;
        bool canRegenerate = false;
        bool canReadAloud = false;
        bool readAloudShown = false;
        bool operator==(const Actions&) const = default;
    };

    explicit TranscriptState(TranscriptModel::AttachmentFile attachmentFile, QObject* parent = nullptr);

    // Points at a member, so it stays the same for this object's lifetime and ends with it; this
    // is why the property can be CONSTANT.
    [[nodiscard]] TranscriptModel* messages() { return &messages_; }
    [[nodiscard]] QString emptyTitle() const { return emptyState_.title; }
    [[nodiscard]] QString greeting() const { return emptyState_.greeting; }
    [[nodiscard]] bool onboardingShown() const { return emptyState_.onboarding; }
    [[nodiscard]] bool writing() const { return actions_.writing; }
    [[nodiscard]] bool canRegenerate() const { return actions_.canRegenerate; }
    [[nodiscard]] bool canReadAloud() const { return actions_.canReadAloud; }
    [[nodiscard]] bool readAloudShown() const { return actions_.readAloudShown; }

    // Changes the two groups only. Rows are set through messages(), so a caller that changes both
    // makes two calls.
    void show(EmptyState emptyState, Actions actions);

signals:
    // Makes bindings to the title, the greeting and the onboarding flag read again, even if just
    // one of them changed.
    void emptyStateChanged();
    void actionsChanged();

private:
    TranscriptModel messages_;
    EmptyState emptyState_;
    Actions actions_;
};
