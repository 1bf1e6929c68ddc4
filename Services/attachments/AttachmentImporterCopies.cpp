/*
 * Deletes attachment copies that messages don't use: a sweep of the whole folder against the
 * store's conversations, and a direct discard of given attachments through the store. The sweep
 * gathers the referenced ids first, then removes a file when its name reads back as an id outside
 * that set, so other files in the folder stay.
 */
#include "AttachmentImporter.h"

#include "AppStore.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QUuid>

namespace {

// The attachment id that names a copy ("<ID>.<extension>", the id in upper case, the
// extension of ASCII letters and digits), or none for any other file, such as the folder's
// backup-exclusion tag.
std::optional<QUuid> copyID(const QString& fileName)
{
    const qsizetype dot = fileName.indexOf(u'.');
    if (dot < 0)
        return std::nullopt;
    const QStringView extension = QStringView(fileName).sliced(dot + 1);
    if (!AttachmentImporter::isStorableExtension(extension))
        return std::nullopt;
    const QString idText = fileName.first(dot);
    const QUuid id(idText);
    // QUuid also parses other spellings, such as lower case or braces, so the id is written out
    // again and compared: a name counts as a copy in exactly the form an import gives it.
    if (id.isNull() || id.toString(QUuid::WithoutBraces).toUpper() != idText)
        return std::nullopt;
    return id;
}

}

void AttachmentImporter::removeUnreferencedCopies(const AppStore& store)
{
    if (store.storageError())
        return;
    QSet<QUuid> referenced;
    for (const Conversation& conversation : store.data().conversations) {
        for (const Message& message : conversation.messages) {
            if (!message.attachments)
                continue;
            for (const ChatAttachment& attachment : *message.attachments)
                referenced.insert(attachment.id);
        }
    }
    const QDir folder(store.attachmentDirectory());
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString& name : names) {
        const std::optional<QUuid> id = copyID(name);
        if (id && !referenced.contains(*id))
            QFile::remove(folder.filePath(name));
    }
}

void AttachmentImporter::discardUnsent(AppStore& store, const std::vector<ChatAttachment>& attachments)
{
    for (const ChatAttachment& attachment : attachments)
        store.discardUnsentAttachment(attachment);
}
