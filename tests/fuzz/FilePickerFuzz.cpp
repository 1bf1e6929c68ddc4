// The file picker over a folder of hostile names: every entry but the hidden ones is listed,
// shown as valid text, opens (a folder) or is handed on (a file) as the very entry it names,
// and the way back up leads to the folder it came from.
#include "FuzzNames.h"
#include "FuzzSupport.h"

#include "FilePickerFolder.h"
#include "Files.h"

#include <cstdlib>

namespace {

void require(bool holds)
{
    if (!holds)
        std::abort();
}

bool isShown(const QByteArray& created) { return !created.startsWith('.'); }

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fuzz::FolderInput input = fuzz::folderInput(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    const QByteArray folder = QByteArray::fromStdString(fuzz::scratchFolder().native()) + "/:picked";
    std::filesystem::remove_all(folder.toStdString());
    require(::mkdir(folder.constData(), 0700) == 0);
    const QList<QByteArray> created = fuzz::createEntries(folder, input);

    FilePickerFolder picker;
    picker.setFolder(Files::fileUrl(Files::pathFromNative(folder)));
    const auto listed = Files::localPath(picker.folder());
    require(picker.readable() && listed && Files::nativePath(*listed) == folder);
    const auto shown = std::count_if(created.begin(), created.end(), isShown);
    require(picker.rowCount() == shown);

    for (int row = 0; row < picker.rowCount(); ++row) {
        const QString name = picker.data(picker.index(row), FilePickerFolder::NameRole).toString();
        require(QString::fromUtf8(name.toUtf8()) == name);
        if (picker.isFolder(row)) {
            picker.openFolder(row);
            const QByteArray opened = Files::nativePath(*Files::localPath(picker.folder()));
            require(opened.startsWith(folder + '/') && created.contains(opened.mid(folder.size() + 1) + '/'));
            require(picker.readable() && picker.rowCount() == 0);
            picker.goUp();
            require(Files::nativePath(*Files::localPath(picker.folder())) == folder);
            continue;
        }
        picker.choose(row, false, false);
        const QList<QUrl> files = picker.selectedFiles();
        require(files.size() == 1);
        const auto path = Files::localPath(files.front());
        require(path.has_value());
        const QByteArray bytes = Files::nativePath(*path);
        require(bytes.startsWith(folder + '/') && created.contains(bytes.mid(folder.size() + 1)));
        struct stat info {};
        require(::stat(bytes.constData(), &info) == 0 && S_ISREG(info.st_mode));
    }
    return 0;
}
