/*
 * A list model of one folder for a file picker: subfolders first, then the regular files that pass
 * the name filters, each group sorted by name. Every change of folder or filters ends in list(),
 * which reads the directory again and drops the selection. choose() and selectAll() instead build
 * a value for each row and hand them to setSelected(), which notifies for the rows that differ.
 * Entries keep the name that leads back to the file; the displayed form serves for showing,
 * filtering and sorting.
 */
#include "FilePickerFolder.h"

#include "Files.h"

#include <QCollator>
#include <QDir>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

int FilePickerFolder::rowCount(const QModelIndex& parent) const
{
    // The list is flat, so a valid parent, which is a row, has no children.
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant FilePickerFolder::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Entry& entry = entries_[static_cast<size_t>(index.row())];
    switch (role) {
    case NameRole:
        return Files::displayedPath(entry.name);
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

QUrl FilePickerFolder::folder() const
{
    return Files::fileUrl(folder_);
}

void FilePickerFolder::setFolder(const QUrl& folder)
{
    // A URL without an absolute local path is ignored and the current folder stays. Cleaning turns
    // "/home/a/../b/" into "/home/b", so that atTop() and list() can compare paths as text.
    if (const auto path = Files::localPath(folder); path && path->startsWith(u'/'))
        list(QDir::cleanPath(*path));
}

QString FilePickerFolder::folderPath() const
{
    return Files::displayedPath(folder_);
}

bool FilePickerFolder::atTop() const
{
    return folder_ == u"/";
}

void FilePickerFolder::setNameFilters(const QStringList& patterns)
{
    if (patterns == nameFilters_)
        return;
    nameFilters_ = patterns;
    emit nameFiltersChanged();
    // Before the first folder is set there is nothing to read again.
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
    // A folder is never selected. Chosen plainly, it clears the selection and the anchor; with
    // toggle it changes nothing. It goes on from here only as the end of an extended range.
    if (isFolder(row) && !(extend && anchor_ >= 0)) {
        if (!toggle) {
            anchor_ = -1;
            setSelected(selected);
        }
        return;
    }
    if (toggle)
        std::transform(entries_.begin(), entries_.end(), selected.begin(), [](const Entry& e) { return e.selected; });
    // With the anchor at row 5 and row 2 chosen, the files in rows 2 to 5 are selected. anchor_
    // stays at 5, so the next extension starts there again. With toggle as well, files selected
    // outside the range stay selected.
    if (extend && anchor_ >= 0) {
        const auto [first, last] = std::minmax(anchor_, row);
        for (int r = first; r <= last; ++r)
            selected[static_cast<size_t>(r)] = !isFolder(r);
    } else {
        // With toggle a selected file is deselected, yet it still becomes the anchor.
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
        list(childPath(entries_[static_cast<size_t>(row)].name));
}

void FilePickerFolder::goUp()
{
    // Works on the text of the path: "/a/b/.." becomes "/a", so a folder entered through a
    // symbolic link leads back to the one holding the link.
    if (!atTop())
        list(QDir::cleanPath(folder_ + QStringLiteral("/..")));
}

QList<QUrl> FilePickerFolder::selectedFiles() const
{
    QList<QUrl> files;
    for (const Entry& entry : entries_) {
        if (entry.selected)
            files.append(Files::fileUrl(childPath(entry.name)));
    }
    return files;
}

QString FilePickerFolder::childPath(const QString& name) const
{
    // Joined as text: QDir would take a name that begins with ":" for a Qt resource.
    return QDir::cleanPath(folder_ + u'/' + name);
}

// A folder that can't be read still becomes the current one, with no rows and readable_ false.
void FilePickerFolder::list(const QString& folder)
{
    beginResetModel();
    entries_.clear();
    anchor_ = -1;
    const bool nowReadable = read(folder, entries_);
    endResetModel();
    const bool wasReadable = readable_;
    readable_ = nowReadable;
    // setNameFilters() passes folder_ itself; then this is false, and folderChanged is sent only
    // if readability changed.
    const bool moved = folder != folder_;
    folder_ = folder;
    if (moved || wasReadable != readable_)
        emit folderChanged();
    emit selectionChanged();
}

// Needs one value for each row, in row order.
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

bool FilePickerFolder::read(const QString& folder, std::vector<Entry>& entries) const
{
    // Read by bytes: QDir leaves out names that are not UTF-8.
    const std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(Files::nativePath(folder).constData()), ::closedir);
    if (!directory)
        return false;
    std::vector<Entry> folders;
    std::vector<Entry> files;
    while (const dirent* item = ::readdir(directory.get())) {
        if (item->d_name[0] == '.') // hidden, and "." and ".."
            continue;
        struct stat info {};
        // Flag 0 follows symbolic links, so a link to a folder counts as a folder. A broken link,
        // or an item deleted since it was listed, fails here and is skipped.
        if (::fstatat(::dirfd(directory.get()), item->d_name, &info, 0) != 0)
            continue;
        const QString name = Files::pathFromNative(QByteArray(item->d_name));
        if (S_ISDIR(info.st_mode))
            folders.push_back({ .name = name, .folder = true });
        else if (S_ISREG(info.st_mode) && (nameFilters_.isEmpty() || QDir::match(nameFilters_, Files::displayedPath(name))))
            files.push_back({ .name = name, .folder = false });
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    const auto byName = [&collator](const Entry& a, const Entry& b) {
        return collator.compare(Files::displayedPath(a.name), Files::displayedPath(b.name)) < 0;
    };
    std::sort(folders.begin(), folders.end(), byName);
    std::sort(files.begin(), files.end(), byName);
    entries = std::move(folders);
    entries.insert(entries.end(), files.begin(), files.end());
    return true;
}
