#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <vector>

// The sidebar's rows as a list model. Rows are replaced as a whole list; only what differs is
// announced, so a reply streaming into a conversation leaves the list alone.
class ConversationListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The sidebar state owns its rows.")

public:
    enum Role { IdRole = Qt::UserRole + 1, TitleRole, PinnedRole, SelectedRole, ArchivedRole };

    struct Row {
        QUuid id;
        QString title;
        bool pinned = false;
        bool selected = false;
        bool archived = false;
        bool operator==(const Row&) const = default;
    };

    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    void setRows(std::vector<Row> rows);
    [[nodiscard]] const std::vector<Row>& rows() const { return rows_; }

private:
    std::vector<Row> rows_;
};
