/*
 * Keeps one row per message, with its rich text and attachment list worked out in advance. show()
 * takes a whole conversation: it patches and appends when the shown ids are still the beginning of
 * the new list, and resets the model otherwise. update() replaces one message found by its id.
 * Both go through restate(), which decides whether a row differs, and dataChanged is emitted only
 * when it does.
 */
#include "TranscriptModel.h"

#include "ImageFile.h"
#include "MessageText.h"
#include "Timestamp.h"

#include <QDateTime>
#include <QLocale>
#include <QUrl>

#include <algorithm>

// The callback is kept for the model's lifetime and called for image attachments alone. It must
// hold a target, since calling an empty std::function throws std::bad_function_call.
TranscriptModel::TranscriptModel(AttachmentFile attachmentFile, QObject* parent)
    : QAbstractListModel(parent)
    , attachmentFile_(std::move(attachmentFile))
{
}

int TranscriptModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat, so a valid parent has no children; Qt expects 0 there.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant TranscriptModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    const Message& m = row.message;
    switch (role) {
    case IdRole:
        return m.id.toString(QUuid::WithoutBraces);
    case UserRole:
        return m.role == Message::Role::user;
    case RichTextRole:
        return row.richText;
    case InterruptedRole:
        return m.interrupted;
    case ActionsRole:
        // A reply that has no text yet offers no actions; they appear once update() or show()
        // brings its first text.
        return m.role == Message::Role::assistant && !m.text.isEmpty();
    case LastRole:
        return row.last;
    case TimeRole:
        return timeText(m.created);
    case AttachmentsRole:
        return row.attachments;
    default:
        return {};
    }
}

QHash<int, QByteArray> TranscriptModel::roleNames() const
{
    return { { IdRole, "messageId" }, { UserRole, "fromUser" }, { RichTextRole, "richText" },
        { InterruptedRole, "interrupted" }, { ActionsRole, "showsActions" }, { LastRole, "isLast" },
        { TimeRole, "time" }, { AttachmentsRole, "attachments" } };
}

QString TranscriptModel::timeText(double created)
{
    // The value is in seconds, moved to the Unix epoch by the offset and then turned into whole
    // milliseconds; the cast drops any smaller fraction. QDateTime gives local time by default.
    const auto time = QDateTime::fromMSecsSinceEpoch(qint64((created + Timestamp::unixEpochOffset) * 1000)).time();
    return QLocale().toString(time, QLocale::ShortFormat);
}

TranscriptModel::Row TranscriptModel::makeRow(const Message& message, bool last) const
{
    return { message, MessageText::shownText(message.text), attachments(message), last };
}

bool TranscriptModel::restate(Row& row, const Message& message, bool last) const
{
    // A change in the message counts even if no role shows it, as does a change of `last` alone,
    // which happens when a newer message follows.
    if (row.message == message && row.last == last)
        return false;
    // Rich text and attachments are rebuilt only if their own source changed, so streamed text
    // doesn't look up the photo files again. Both comparisons need the old message, so it is
    // overwritten after them.
    if (row.message.text != message.text)
        row.richText = MessageText::shownText(message.text);
    if (row.message.attachments != message.attachments)
        row.attachments = attachments(message);
    row.message = message;
    row.last = last;
    return true;
}

bool TranscriptModel::update(const Message& message)
{
    const auto found = std::find_if(
        rows_.begin(), rows_.end(), [&message](const Row& row) { return row.message.id == message.id; });
    if (found == rows_.end())
        return false;
    // The row stays where it is, so it keeps its own `last` flag.
    if (restate(*found, message, found->last)) {
        const QModelIndex at = index(static_cast<int>(found - rows_.begin()));
        emit dataChanged(at, at);
    }
    return true;
}

QVariantList TranscriptModel::attachments(const Message& message) const
{
    QVariantList list;
    if (!message.attachments)
        return list;
    for (const ChatAttachment& a : *message.attachments) {
        QString photo;
        if (a.isImage) {
            // A photo whose copy is missing or unreadable shows as a labelled document.
            if (const auto file = attachmentFile_(a); file && ImageFile::uprightSize(*file).isValid())
                photo = QUrl::fromLocalFile(*file).toString();
        }
        list.append(QVariantMap { { QStringLiteral("name"), a.name }, { QStringLiteral("photo"), photo } });
    }
    return list;
}

void TranscriptModel::show(const std::optional<QUuid>& conversation, const std::vector<Message>& messages)
{
    const int oldCount = count();
    const bool sameConversation = conversation == conversation_;
    // The size test comes first because std::equal reads as many messages as there are rows. Rows
    // A, B extend to A, B, C; a shorter list, a changed order or another conversation resets.
    const bool extendsRows = sameConversation && messages.size() >= rows_.size()
        && std::equal(rows_.begin(), rows_.end(), messages.begin(),
            [](const Row& row, const Message& m) { return row.message.id == m.id; });

    if (!extendsRows) {
        beginResetModel();
        conversation_ = conversation;
        rows_.clear();
        for (std::size_t i = 0; i < messages.size(); ++i)
            rows_.push_back(makeRow(messages[i], i + 1 == messages.size()));
        endResetModel();
    } else {
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            // `last` is judged against the new size: going from A, B to A, B, C clears it on B,
            // which is then announced as changed.
            if (!restate(rows_[i], messages[i], i + 1 == messages.size()))
                continue;
            const QModelIndex at = index(static_cast<int>(i));
            emit dataChanged(at, at);
        }
        if (messages.size() > rows_.size()) {
            const int first = static_cast<int>(rows_.size());
            // Qt wants the inclusive range before the rows are added: from two rows to three,
            // first and last are both 2.
            beginInsertRows(QModelIndex(), first, static_cast<int>(messages.size()) - 1);
            for (std::size_t i = rows_.size(); i < messages.size(); ++i)
                rows_.push_back(makeRow(messages[i], i + 1 == messages.size()));
            endInsertRows();
        }
    }
    // Compared after either branch, so a reset to the same number of rows emits no countChanged.
    if (count() != oldCount)
        emit countChanged();
}
