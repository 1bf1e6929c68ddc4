#pragma once

#include "MacNavigation.h"
#include "MacWorkspace.h"

#include "ServiceFixture.h"
#include "VoiceService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <memory>

// A main window's state over a ready or idle chat service with the fake engine, the stand-in
// voice service and a store in a temporary folder.
class WorkspaceFixture : public ServiceFixture {
protected:
    MacWorkspace& makeWorkspace()
    {
        if (!service)
            makeService();
        workspace = std::make_unique<MacWorkspace>(*store, *service, voice, navigation);
        return *workspace;
    }

    // An unsent attachment with a real copy in the attachments folder.
    ChatAttachment attachmentWithCopy(const char* name)
    {
        ChatAttachment attachment;
        attachment.name = QString::fromUtf8(name);
        attachment.fileExtension = QStringLiteral("txt");
        QDir().mkpath(store->attachmentDirectory());
        QFile copy(*store->attachmentURL(attachment));
        EXPECT_TRUE(copy.open(QIODevice::WriteOnly));
        copy.write("notes");
        return attachment;
    }

    bool copyExists(const ChatAttachment& attachment) const { return QFile::exists(*store->attachmentURL(attachment)); }

    // Lets the reactions queued after an operation run.
    static void react() { QCoreApplication::processEvents(); }

    ~WorkspaceFixture() override { workspace.reset(); }

    VoiceService voice { QStringLiteral("pocket"), QStringLiteral("kokoro") };
    MacNavigation navigation;
    std::unique_ptr<MacWorkspace> workspace;
};
