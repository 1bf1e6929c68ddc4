#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <vector>

// The rows of the paper file picker: one folder's subfolders, then its files that match the
// name patterns (case aside), each group by name, hidden entries left out; and the files
// selected among them. Only files can be selected; a folder is opened. Paths are local file
// paths only, held byte for byte (see Files::pathFromNative): a name that is not UTF-8 is
// shown with replacement characters and still opens as itself.
class FilePickerFolder : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl folder READ folder WRITE setFolder NOTIFY folderChanged)
    Q_PROPERTY(QString folderPath READ folderPath NOTIFY folderChanged)
    Q_PROPERTY(bool atTop READ atTop NOTIFY folderChanged)
    Q_PROPERTY(bool readable READ readable NOTIFY folderChanged)
    Q_PROPERTY(QStringList nameFilters READ nameFilters WRITE setNameFilters NOTIFY nameFiltersChanged)
    Q_PROPERTY(int selectionCount READ selectionCount NOTIFY selectionChanged)

public:
    enum Role { NameRole = Qt::UserRole + 1, IsFolderRole, SelectedRole };

    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] QUrl folder() const;
    // Lists the folder afresh, the same one included, with nothing selected. Anything but
    // the URL of an absolute local path is ignored.
    void setFolder(const QUrl& folder);
    [[nodiscard]] QString folderPath() const;
    [[nodiscard]] bool atTop() const;
    [[nodiscard]] bool readable() const { return readable_; }
    [[nodiscard]] QStringList nameFilters() const { return nameFilters_; }
    void setNameFilters(const QStringList& patterns);
    [[nodiscard]] int selectionCount() const;

    [[nodiscard]] Q_INVOKABLE bool isFolder(int row) const;
    // A click on a row: a file alone, or with `toggle` (Ctrl) in or out of the selection, or
    // with `extend` (Shift) every file from the last clicked one to it. A plain click on a folder
    // clears the selection; a Ctrl-click on one changes nothing.
    Q_INVOKABLE void choose(int row, bool extend, bool toggle);
    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void openFolder(int row);
    Q_INVOKABLE void goUp();
    // The selected files in the rows' order.
    [[nodiscard]] Q_INVOKABLE QList<QUrl> selectedFiles() const;

signals:
    void folderChanged();
    void nameFiltersChanged();
    void selectionChanged();

private:
    struct Entry {
        QString name;
        bool folder = false;
        bool selected = false;
    };

    void list(const QString& folder);
    // The folder's entries in the rows' order; false when it can't be read.
    bool read(const QString& folder, std::vector<Entry>& entries) const;
    [[nodiscard]] QString childPath(const QString& name) const;
    void setSelected(const std::vector<bool>& selected);

    QString folder_;
    bool readable_ = true;
    QStringList nameFilters_;
    std::vector<Entry> entries_;
    int anchor_ = -1; // the row a Shift-click extends from
};
