/*
 * Turns calls into property notifications for QML: a flag notifies when assignIfChanged() reports
 * a new value, while a request steps its counter up and notifies on every call.
 */
#include "MacNavigation.h"

#include "Observable.h"

void MacNavigation::setModels(bool shown)
{
    if (assignIfChanged(models_, shown))
        emit modelsChanged();
}

void MacNavigation::setVoice(bool shown)
{
    if (assignIfChanged(voice_, shown))
        emit voiceChanged();
}

void MacNavigation::requestNewChat()
{
    ++newChatRequest_;
    emit newChatRequestChanged();
}

void MacNavigation::requestSearch()
{
    ++searchRequest_;
    emit searchRequestChanged();
}

void MacNavigation::requestAttachment()
{
    ++attachmentRequest_;
    emit attachmentRequestChanged();
}
