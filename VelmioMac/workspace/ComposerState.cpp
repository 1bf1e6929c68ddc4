/*
 * Holds the unsent message, made of draft text and attachments, and moves it to the model service
 * when sent. Setters signal and act only on a real change, and a change of text or attachments is
 * also offered to the model as the current draft. Picked or dropped files pass through
 * importFiles, which splits them by the places left, and importEach, which loads them in turn. The
 * importing flag spans that whole run and keeps a second one out.
 */
#include "ComposerState.h"

#include "ItemId.h"

#include "LocalModelService.h"

#include "Observable.h"
#include "Files.h"

#include <QDir>
#include <QFileInfo>
#include <QVariantMap>

#include <algorithm>

ComposerState::ComposerState(
    AppStore& store, LocalModelService& model, AttachmentLoader& attachmentLoader, QObject* parent)
    : QObject(parent)
    , store_(store)
    , model_(model)
    , attachmentLoader_(attachmentLoader)
{
}

QVariantList ComposerState::attachmentChips() const
{
    QVariantList chips;
    for (const ChatAttachment& a : attachments_) {
        chips.append(QVariantMap { { QStringLiteral("id"), a.id.toString(QUuid::WithoutBraces) },
            { QStringLiteral("name"), a.name },
            { QStringLiteral("icon"), a.isImage ? QStringLiteral("photo") : QStringLiteral("doc.text") } });
    }
    return chips;
}

void ComposerState::setDraft(const QString& draft)
{
    if (!assignIfChanged(draft_, draft))
        return;
    emit draftChanged();
    offerDraft();
}

void ComposerState::setAttachments(std::vector<ChatAttachment> attachments)
{
    if (!assignIfChanged(attachments_, std::move(attachments)))
        return;
    emit attachmentsChanged();
    offerDraft();
}

// Text and attachments go together, so both setters call this and the model receives the full
// draft whichever half changed.
void ComposerState::offerDraft()
{
    model_.setDraft({ .text = draft_, .attachments = attachments_ });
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

void ComposerState::send()
{
    if (!canSend())
        return;
    // Recorded before the model is asked, so it stays set even if the model then refuses the
    // message.
    store_.editData([](AppData& d) { d.onboardingComplete = true; });
    // On refusal the text and attachments are left in place for another try.
    if (!model_.send({ .text = draft_, .attachments = attachments_ }))
        return;
    setDraft(QString());
    // The list is emptied without discarding the files through the store, unlike in
    // discardAttachments, because the message just sent carries these attachments.
    setAttachments({});
    setAttachmentError(std::nullopt);
    setComposerFocused(true);
}

void ComposerState::attach()
{
    if (canAttach())
        setPicking(true);
}

void ComposerState::removeAttachment(const QString& id)
{
    const auto wanted = itemId(id);
    const auto it = std::find_if(attachments_.begin(), attachments_.end(), [&](const ChatAttachment& a) { return a.id == wanted; });
    if (it == attachments_.end())
        return;
    // Copied because setAttachments replaces the vector that the iterator points into, and the
    // store still needs the attachment afterwards.
    const ChatAttachment removed = *it;
    auto remaining = attachments_;
    std::erase_if(remaining, [&](const ChatAttachment& a) { return a.id == removed.id; });
    // The chip goes before the file is discarded, so attachmentsChanged listeners are not left
    // showing an attachment that has already been given up.
    setAttachments(std::move(remaining));
    store_.discardUnsentAttachment(removed);
}

void ComposerState::discardAttachments()
{
    for (const ChatAttachment& a : attachments_)
        store_.discardUnsentAttachment(a);
    // Cleared after the loop, which walks this very list.
    setAttachments({});
}

void ComposerState::importFiles(const QList<QUrl>& files)
{
    // This test also keeps the subtraction below from wrapping, as both sizes are unsigned.
    if (importing_ || attachments_.size() >= attachmentLimit)
        return;
    setImporting(true);
    const auto freePlaces = static_cast<qsizetype>(attachmentLimit - attachments_.size());
    QStringList paths;
    for (const QUrl& file : files) {
        // Local files only, by their bytes; anything else goes on as written, for the importer to refuse.
        const auto path = Files::localPath(file);
        paths.append(path && path->startsWith(u'/') ? QDir::cleanPath(*path) : file.toString());
    }
    // Files beyond the free places are kept for the notice. With a limit of three, one file
    // attached and four chosen, freePlaces is 2: the first two are loaded and the last two are
    // left. With fewer files than places, mid gives an empty list.
    ImportNotice notice { .failures = {}, .left = paths.mid(freePlaces) };
    // Shown before loading starts; when no file is left over the text is none, which clears an
    // error from an earlier import.
    setAttachmentError(notice.text());
    // The selected conversation is noted now, to be compared after each load.
    importEach(paths.mid(0, freePlaces), std::move(notice), store_.data().selectedConversation);
}

std::optional<QString> ComposerState::ImportNotice::text() const
{
    QStringList lines;
    // File names are put before the sentences only when the notice has more than one entry. One
    // failure alone gives its bare sentence; one failure plus files left over counts as 2, so the
    // failure is prefixed with its name.
    const bool named = failures.size() + (left.isEmpty() ? 0 : 1) > 1;
    for (const auto& [file, sentence] : failures)
        lines.append(named ? QFileInfo(file).fileName() + QStringLiteral(": ") + sentence : sentence);
    if (!left.isEmpty()) {
        QStringList names;
        for (const QString& file : left)
            names.append(QFileInfo(file).fileName());
        lines.append(QStringLiteral("Attach up to three files to a message. Not attached: ") + names.join(QStringLiteral(", "))
            + u'.');
    }
    // None, rather than an empty text, means there is nothing to report.
    return lines.isEmpty() ? std::nullopt : std::optional(lines.join(u'\n'));
}

// One file at a time; the chips and the selection are read afresh after each, so a removed
// chip stays removed and a file finished after a change of conversation is thrown away. Every
// file that is not attached is named in the one notice.
MainTask ComposerState::importEach(QStringList files, ImportNotice notice, std::optional<QUuid> conversation)
{
    for (const QString& file : files) {
        // A fresh outcome for each file, so a result or failure of the previous one cannot be
        // mistaken for this one's.
        auto outcome = std::make_shared<AttachmentLoader::Outcome>();
        const MainTask load = attachmentLoader_.load(file, store_.attachmentDirectory(), outcome);
        co_await load;
        if (!outcome->attachment) {
            notice.failures.emplace_back(file, outcome->failure);
            // The notice is rebuilt in full, so earlier failures and the files left over stay in
            // it and a first failure gains its name when a second arrives.
            setAttachmentError(notice.text());
            continue;
        }
        if (store_.data().selectedConversation != conversation) {
            // The import has already succeeded by now, so the attachment is handed back to the
            // store instead of just being dropped.
            store_.discardUnsentAttachment(*outcome->attachment);
            continue;
        }
        // Copied after the wait, not before the loop, and passed through the setter so that the
        // chips and the offered draft follow.
        auto attachments = attachments_;
        attachments.push_back(std::move(*outcome->attachment));
        setAttachments(std::move(attachments));
    }
    // The branches above use continue rather than return, so refused and discarded files also lead
    // here; otherwise importFiles would turn away later imports.
    setImporting(false);
}
