/*
 * Serves rows to QML by role and replaces them through setRows, which picks the smallest
 * announcement that is still correct. A changed id sequence resets the model, while the same ids
 * in the same order announce only the rows whose content differs.
 */
#include "ConversationListModel.h"

#include <algorithm>

int ConversationListModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat, so a row asked for its children has none.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ConversationListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case IdRole:
        return row.id.toString(QUuid::WithoutBraces);
    case TitleRole:
        return row.title;
    case PinnedRole:
        return row.pinned;
    case SelectedRole:
        return row.selected;
    case ArchivedRole:
        return row.archived;
    default:
        return {};
    }
}

QHash<int, QByteArray> ConversationListModel::roleNames() const
{
    return { { IdRole, "conversationId" }, { TitleRole, "title" }, { PinnedRole, "pinned" }, { SelectedRole, "selected" },
        { ArchivedRole, "archived" } };
}

void ConversationListModel::setRows(std::vector<Row> rows)
{
    if (rows == rows_)
        return;
    const bool sameIds = rows.size() == rows_.size()
        && std::equal(rows.begin(), rows.end(), rows_.begin(), [](const Row& a, const Row& b) { return a.id == b.id; });
    // Moved, added or removed rows all end here; swapping two chats is a reset too.
    if (!sameIds) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
        return;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i] == rows_[i])
            continue;
        // Stored before the signal, since views read the row back when it arrives.
        rows_[i] = rows[i];
        const QModelIndex at = index(static_cast<int>(i));
        emit dataChanged(at, at);
    }
}
