#include "FilePickerFolder.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

int FilePickerFolder::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant FilePickerFolder::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Entry& entry = entries_[static_cast<size_t>(index.row())];
    switch (role) {
    case NameRole:
        return entry.name;
    case IsFolderRole:
        return entry.folder;
    case SelectedRole:
        return entry.selected;
    default:
        return {};
    }
}

QHash<int, QByteArray> FilePickerFolder::roleNames() const
{
    return { { NameRole, "name" }, { IsFolderRole, "isFolder" }, { SelectedRole, "selected" } };
}

void FilePickerFolder::setFolder(const QUrl& folder)
{
    list(QDir::cleanPath(folder.toLocalFile()));
}

bool FilePickerFolder::atTop() const
{
    return QDir(folder_).isRoot();
}

void FilePickerFolder::setNameFilters(const QStringList& patterns)
{
    if (patterns == nameFilters_)
        return;
    nameFilters_ = patterns;
    emit nameFiltersChanged();
    if (!folder_.isEmpty())
        list(folder_);
}

int FilePickerFolder::selectionCount() const
{
    return static_cast<int>(std::ranges::count_if(entries_, [](const Entry& e) { return e.selected; }));
}

bool FilePickerFolder::isFolder(int row) const
{
    return row >= 0 && row < rowCount() && entries_[static_cast<size_t>(row)].folder;
}

void FilePickerFolder::choose(int row, bool extend, bool toggle)
{
    if (row < 0 || row >= rowCount())
        return;
    std::vector<bool> selected(entries_.size(), false);
    if (isFolder(row) && !(extend && anchor_ >= 0)) {
        if (!toggle) {
            anchor_ = -1;
            setSelected(selected);
        }
        return;
    }
    if (toggle)
        std::transform(entries_.begin(), entries_.end(), selected.begin(), [](const Entry& e) { return e.selected; });
    if (extend && anchor_ >= 0) {
        const auto [first, last] = std::minmax(anchor_, row);
        for (int r = first; r <= last; ++r)
            selected[static_cast<size_t>(r)] = !isFolder(r);
    } else {
        selected[static_cast<size_t>(row)] = !(toggle && entries_[static_cast<size_t>(row)].selected);
        anchor_ = row;
    }
    setSelected(selected);
}

void FilePickerFolder::selectAll()
{
    std::vector<bool> selected(entries_.size());
    std::transform(entries_.begin(), entries_.end(), selected.begin(), [](const Entry& e) { return !e.folder; });
    setSelected(selected);
}

void FilePickerFolder::openFolder(int row)
{
    if (isFolder(row))
        list(QDir(folder_).filePath(entries_[static_cast<size_t>(row)].name));
}

void FilePickerFolder::goUp()
{
    if (!atTop())
        list(QFileInfo(folder_).absolutePath());
}

QList<QUrl> FilePickerFolder::selectedFiles() const
{
    QList<QUrl> files;
    const QDir folder(folder_);
    for (const Entry& entry : entries_) {
        if (entry.selected)
            files.append(QUrl::fromLocalFile(folder.filePath(entry.name)));
    }
    return files;
}

void FilePickerFolder::list(const QString& folder)
{
    const QDir dir(folder);
    const QDir::SortFlags order = QDir::Name | QDir::IgnoreCase | QDir::LocaleAware;
    beginResetModel();
    entries_.clear();
    anchor_ = -1;
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, order))
        entries_.push_back({ .name = name, .folder = true });
    for (const QString& name : dir.entryList(nameFilters_, QDir::Files, order))
        entries_.push_back({ .name = name, .folder = false });
    endResetModel();
    const bool wasReadable = readable_;
    readable_ = dir.isReadable();
    const bool moved = folder != folder_;
    folder_ = folder;
    if (moved || wasReadable != readable_)
        emit folderChanged();
    emit selectionChanged();
}

void FilePickerFolder::setSelected(const std::vector<bool>& selected)
{
    bool changed = false;
    for (size_t row = 0; row < entries_.size(); ++row) {
        if (entries_[row].selected == selected[row])
            continue;
        entries_[row].selected = selected[row];
        changed = true;
        const QModelIndex at = index(static_cast<int>(row));
        emit dataChanged(at, at, { SelectedRole });
    }
    if (changed)
        emit selectionChanged();
}
