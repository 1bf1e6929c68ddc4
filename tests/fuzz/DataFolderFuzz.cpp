// The data folder as a start finds it: the leftovers of killed saves (".personal-data.json.
// <UUID>.tmp", regular files) go and nothing else does; the data file is read as it stands.
#include "FuzzNames.h"
#include "FuzzSupport.h"

#include "AppDataCoding.h"
#include "Files.h"

#include <QRegularExpression>

#include <cstdlib>

namespace {

bool isLeftoverName(const QByteArray& name)
{
    static const QRegularExpression leftover(
        QStringLiteral("^\\.personal-data\\.json\\.[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.tmp$"));
    return leftover.match(QString::fromLatin1(name)).hasMatch();
}

bool exists(const QByteArray& path)
{
    struct stat info {};
    return ::lstat(path.constData(), &info) == 0;
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fuzz::FolderInput input = fuzz::folderInput(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    const QByteArray folder = QByteArray::fromStdString(fuzz::scratchFolder().native()) + "/data";
    std::filesystem::remove_all(folder.toStdString());
    if (::mkdir(folder.constData(), 0700) != 0)
        std::abort();
    const QList<QByteArray> created = fuzz::createEntries(folder, input);
    const QString dataFile = Files::pathFromNative(folder + "/personal-data.json");

    Files::removeAtomicWriteLeftovers(dataFile);
    (void)AppDataCoding::decode(input.content);

    for (const QByteArray& name : created) {
        const bool kept = exists(folder + '/' + (name.endsWith('/') ? name.chopped(1) : name));
        if (kept == (isLeftoverName(name) && !name.endsWith('/')))
            std::abort();
    }
    return 0;
}
