/*
 * Carries out menu commands and keeps their enabled state in step with the chat model. Changes in
 * the model's signals lead to refresh, which recomputes the flags that the guarded commands check
 * before acting. The other commands go straight to the navigation object.
 */
#include "MacCommands.h"

#include "MacNavigation.h"

#include "LocalModelService.h"

#include "Observable.h"

const QString MacCommands::websiteOrigin = QStringLiteral("https://velmio.app");

// Both references are kept, so the model and the navigation must outlive this object. The final
// refresh sets the flags before any signal arrives.
MacCommands::MacCommands(LocalModelService& model, MacNavigation& navigation, QObject* parent)
    : QObject(parent)
    , model_(model)
    , navigation_(navigation)
{
    connect(&model_, &LocalModelService::isGeneratingChanged, this, &MacCommands::refresh);
    connect(&model_, &LocalModelService::isWorkingChanged, this, &MacCommands::refresh);
    connect(&model_, &LocalModelService::stateChanged, this, &MacCommands::refresh);
    refresh();
}

void MacCommands::refresh()
{
    const bool generating = model_.isGenerating();
    const Enabled enabled { .newChat = !generating,
        .stopReply = generating,
        .unload = !generating && !model_.isWorking() && model_.state() == LocalModelService::State::ready };
    // The flags are compared as one value, so a change in several of them sends one signal.
    if (assignIfChanged(enabled_, enabled))
        emit enabledChanged();
}

void MacCommands::newChat()
{
    if (enabled_.newChat)
        navigation_.requestNewChat();
}

void MacCommands::findChat() { navigation_.requestSearch(); }
void MacCommands::attachFiles() { navigation_.requestAttachment(); }
void MacCommands::manageModels() { navigation_.setModels(true); }
void MacCommands::voiceConversation() { navigation_.setVoice(true); }

void MacCommands::stopReply()
{
    if (enabled_.stopReply)
        model_.stopReply();
}

void MacCommands::unloadChatModel()
{
    if (enabled_.unload)
        model_.unload();
}

QString MacCommands::websiteURL() { return websiteOrigin + u'/'; }
QString MacCommands::privacyPolicyURL() { return websiteOrigin + QStringLiteral("/privacy.html"); }
