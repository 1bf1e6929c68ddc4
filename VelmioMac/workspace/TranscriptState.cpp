/*
 * Stores a newly derived empty state and set of actions, emitting each group's signal only if
 * assignIfChanged returns true for that group.
 */
#include "TranscriptState.h"

#include "Observable.h"

TranscriptState::TranscriptState(TranscriptModel::AttachmentFile attachmentFile, QObject* parent)
    : QObject(parent)
    , messages_(std::move(attachmentFile))
{
}

void TranscriptState::show(EmptyState emptyState, Actions actions)
{
    if (assignIfChanged(emptyState_, std::move(emptyState)))
        emit emptyStateChanged();
    if (assignIfChanged(actions_, actions))
        emit actionsChanged();
}
