#pragma once

#include <QByteArray>
#include <QList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Folder contents written from fuzz input: the input's lines up to one that is "--" are the
// names of the folder's entries, as bytes (a name that ends in "/" is a folder); what follows
// is the content of every file.
namespace fuzz {

struct FolderInput {
    QList<QByteArray> names;
    QByteArray content;
};

inline FolderInput folderInput(const QByteArray& input)
{
    FolderInput parsed;
    qsizetype at = 0;
    while (at < input.size()) {
        const qsizetype end = input.indexOf('\n', at);
        const QByteArray line = input.mid(at, end < 0 ? -1 : end - at);
        at = end < 0 ? input.size() : end + 1;
        if (line == "--")
            break;
        parsed.names.append(line);
    }
    parsed.content = input.mid(at);
    return parsed;
}

// Whether `name` can be one entry of a folder (one piece, not "." or "..").
inline bool isEntryName(const QByteArray& name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\0');
}

// Creates the entries in the existing `folder` (as bytes); returns the names created, folders
// with their "/".
inline QList<QByteArray> createEntries(const QByteArray& folder, const FolderInput& input)
{
    QList<QByteArray> created;
    for (const QByteArray& given : input.names) {
        const bool isFolder = given.endsWith('/');
        const QByteArray name = isFolder ? given.chopped(1) : given;
        if (!isEntryName(name) || created.contains(name) || created.contains(name + '/'))
            continue;
        const QByteArray path = folder + '/' + name;
        if (isFolder) {
            if (::mkdir(path.constData(), 0700) == 0)
                created.append(name + '/');
            continue;
        }
        const int descriptor = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (descriptor < 0)
            continue;
        if (::write(descriptor, input.content.constData(), static_cast<size_t>(input.content.size())) == input.content.size())
            created.append(name);
        ::close(descriptor);
    }
    return created;
}

} // namespace fuzz
