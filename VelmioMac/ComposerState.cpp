/*
 * Holds what the composer edits and shows. A setter emits its signal only when assignIfChanged
 * reports a difference, so writing the same value again causes no further updates. The derived
 * texts and enabled states arrive together through show() and share one signal, separate from
 * those of the editable fields.
 */
#include "ComposerState.h"

#include "Observable.h"

#include <QVariantMap>

QVariantList ComposerState::attachmentChips() const
{
    QVariantList chips;
    for (const ChatAttachment& a : attachments_) {
        // The id travels to the controls as text and comes back through removeAttachment, where
        // QUuid parses it without braces too.
        chips.append(QVariantMap { { QStringLiteral("id"), a.id.toString(QUuid::WithoutBraces) },
            { QStringLiteral("name"), a.name },
            { QStringLiteral("icon"), a.isImage ? QStringLiteral("photo") : QStringLiteral("doc.text") } });
    }
    return chips;
}

void ComposerState::setDraft(const QString& draft)
{
    if (assignIfChanged(draft_, draft))
        emit draftChanged();
}

void ComposerState::setAttachments(std::vector<ChatAttachment> attachments)
{
    if (assignIfChanged(attachments_, std::move(attachments)))
        emit attachmentsChanged();
}

void ComposerState::setImporting(bool importing)
{
    if (assignIfChanged(importing_, importing))
        emit importingChanged();
}

void ComposerState::setPicking(bool picking)
{
    if (assignIfChanged(picking_, picking))
        emit pickingChanged();
}

void ComposerState::setDropTarget(bool dropTarget)
{
    if (assignIfChanged(dropTarget_, dropTarget))
        emit dropTargetChanged();
}

void ComposerState::setAttachmentError(std::optional<QString> error)
{
    if (assignIfChanged(attachmentError_, std::move(error)))
        emit attachmentErrorChanged();
}

void ComposerState::setComposerFocused(bool focused)
{
    if (assignIfChanged(composerFocused_, focused))
        emit composerFocusedChanged();
}

void ComposerState::show(Shown shown)
{
    if (assignIfChanged(shown_, std::move(shown)))
        emit changed();
}
