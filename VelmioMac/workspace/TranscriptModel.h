#pragma once

#include "ChatAttachment.h"
#include "Message.h"

#include <QAbstractListModel>
#include <QUuid>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>
#include <vector>

// The messages of the selected conversation as rows of the transcript, each with what its row
// draws: the rich text, the interrupted marker, whether it offers the reply actions (and
// regenerate, for the last message), the time, and its attachments as photos or labels.
// Text streaming into the last message changes that row only; rows keep their identity.
// Everything a row draws is made when the row is made or its message changes, so data()
// only reads.
class TranscriptModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The transcript state owns its rows.")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        UserRole,
        RichTextRole,
        InterruptedRole,
        ActionsRole,
        LastRole,
        TimeRole,
        AttachmentsRole,
    };

    // The file of an attachment's copy, when it has one.
    using AttachmentFile = std::function<std::optional<QString>(const ChatAttachment&)>;

    explicit TranscriptModel(AttachmentFile attachmentFile, QObject* parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;
    [[nodiscard]] int count() const { return rowCount(); }

    // The conversation shown and its messages; none shows no rows.
    void show(const std::optional<QUuid>& conversation, const std::vector<Message>& messages);
    // The new state of one shown message: changes its row only. False when no row shows it.
    bool update(const Message& message);

    // The time of a message as the row shows it: hours and minutes in the user's locale.
    static QString timeText(double created);

signals:
    void countChanged();

private:
    struct Row {
        Message message;
        QString richText;
        QVariantList attachments;
        bool last = false;
    };

    Row makeRow(const Message& message, bool last) const;
    // Changes `row` to show `message`; true when anything it draws changed.
    bool restate(Row& row, const Message& message, bool last) const;
    QVariantList attachments(const Message& message) const;

    AttachmentFile attachmentFile_;
    std::optional<QUuid> conversation_;
    std::vector<Row> rows_;
};
