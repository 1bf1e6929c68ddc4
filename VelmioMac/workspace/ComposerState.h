#pragma once

#include "AttachmentLoader.h"

#include "AppStore.h"
#include "ChatAttachment.h"

#include "MainTask.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

class LocalModelService;

// The composer's state: the draft and its unsent attachments, the import and picker flags,
// focus, and what the composer shows (send or stop, the status line, the error line), with
// the composer's operations: send, attach, import and remove attachments. The fields QML
// edits have setters; MacWorkspace decides what is shown and calls show().
class ComposerState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("MacWorkspace owns its composer state.")
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
    Q_PROPERTY(QVariantList attachments READ attachmentChips NOTIFY attachmentsChanged)
    Q_PROPERTY(bool importing READ importing NOTIFY importingChanged)
    Q_PROPERTY(bool picking READ picking WRITE setPicking NOTIFY pickingChanged)
    Q_PROPERTY(bool dropTarget READ dropTarget WRITE setDropTarget NOTIFY dropTargetChanged)
    Q_PROPERTY(QString attachmentError READ attachmentErrorText NOTIFY attachmentErrorChanged)
    Q_PROPERTY(bool composerFocused READ composerFocused WRITE setComposerFocused NOTIFY composerFocusedChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY changed)
    Q_PROPERTY(ActionButton actionButton READ actionButton NOTIFY changed)
    Q_PROPERTY(bool canAttach READ canAttach NOTIFY changed)
    Q_PROPERTY(bool statusShown READ statusShown NOTIFY changed)
    Q_PROPERTY(bool statusBusy READ statusBusy NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QString errorLine READ errorLine NOTIFY changed)
    Q_PROPERTY(QString placeholder READ placeholder NOTIFY changed)

public:
    // The input row's one action button.
    enum class ActionButton { Stop, Send, Voice };
    Q_ENUM(ActionButton)

    struct Shown {
        bool canSend = false;
        ActionButton actionButton = ActionButton::Voice;
        bool canAttach = false;
        bool statusShown = false;
        bool statusBusy = false;
        QString statusText;
        QString errorLine;
        QString placeholder;
        bool operator==(const Shown&) const = default;
    };

    // Unsent attachments per message.
    static constexpr std::size_t attachmentLimit = 3;

    ComposerState(AppStore& store, LocalModelService& model, AttachmentLoader& attachmentLoader,
        QObject* parent = nullptr);

    [[nodiscard]] const QString& draft() const { return draft_; }
    [[nodiscard]] const std::vector<ChatAttachment>& attachments() const { return attachments_; }
    [[nodiscard]] QVariantList attachmentChips() const;
    [[nodiscard]] bool importing() const { return importing_; }
    [[nodiscard]] bool picking() const { return picking_; }
    [[nodiscard]] bool dropTarget() const { return dropTarget_; }
    [[nodiscard]] const std::optional<QString>& attachmentError() const { return attachmentError_; }
    [[nodiscard]] QString attachmentErrorText() const { return attachmentError_.value_or(QString()); }
    [[nodiscard]] bool composerFocused() const { return composerFocused_; }
    // Text or attachments to send.
    [[nodiscard]] bool hasContent() const { return !draft_.trimmed().isEmpty() || !attachments_.empty(); }

    [[nodiscard]] bool canSend() const { return shown_.canSend; }
    // Stop while a reply is generated, else Send with text or attachments, else Voice.
    [[nodiscard]] ActionButton actionButton() const { return shown_.actionButton; }
    [[nodiscard]] bool canAttach() const { return shown_.canAttach; }
    [[nodiscard]] bool statusShown() const { return shown_.statusShown; }
    [[nodiscard]] bool statusBusy() const { return shown_.statusBusy; }
    [[nodiscard]] QString statusText() const { return shown_.statusText; }
    [[nodiscard]] QString errorLine() const { return shown_.errorLine; }
    [[nodiscard]] QString placeholder() const { return shown_.placeholder; }

    void setDraft(const QString& draft);
    // Unsent attachments; the import of files adds them.
    void setAttachments(std::vector<ChatAttachment> attachments);
    void setImporting(bool importing);
    void setPicking(bool picking);
    void setDropTarget(bool dropTarget);
    void setAttachmentError(std::optional<QString> error);
    void setComposerFocused(bool focused);
    void show(Shown shown);

    // While canSend holds: completes the onboarding and hands the draft and the attachments to
    // the chat service; an accepted message empties the draft, the chips and the attachment
    // error and focuses the message field again.
    Q_INVOKABLE void send();
    // Opens the file picker while canAttach holds.
    Q_INVOKABLE void attach();
    Q_INVOKABLE void removeAttachment(const QString& id);
    // Imports picked or dropped local files as unsent attachments, as many as there are free chip
    // places, in their order; does nothing while an import runs or with every place taken.
    // The attachment error names every file that is not attached, and why.
    Q_INVOKABLE void importFiles(const QList<QUrl>& files);
    // Deletes every unsent attachment's copy and empties the chips.
    void discardAttachments();

signals:
    void draftChanged();
    void attachmentsChanged();
    void importingChanged();
    void pickingChanged();
    void dropTargetChanged();
    void attachmentErrorChanged();
    void composerFocusedChanged();
    void changed();

private:
    // What one import could not attach: the files refused with their sentences, and those
    // past the free chip places.
    struct ImportNotice {
        std::vector<std::pair<QString, QString>> failures;
        QStringList left;
        // A lone refusal is its sentence; several name their files, one a line.
        [[nodiscard]] std::optional<QString> text() const;
    };

    // Hands the draft and its attachments to the chat service, which prefills their send.
    void offerDraft();
    MainTask importEach(QStringList files, ImportNotice notice, std::optional<QUuid> conversation);

    AppStore& store_;
    LocalModelService& model_;
    AttachmentLoader& attachmentLoader_;
    QString draft_;
    std::vector<ChatAttachment> attachments_;
    bool importing_ = false;
    bool picking_ = false;
    bool dropTarget_ = false;
    std::optional<QString> attachmentError_;
    bool composerFocused_ = false;
    Shown shown_;
};
