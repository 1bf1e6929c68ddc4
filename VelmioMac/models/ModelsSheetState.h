#pragma once

#include "ChatModelCards.h"
#include "UrlOpener.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <functional>

class LocalModelService;

// The models sheet's state: the visible tab, the chat activity banner and the removal
// confirmation through which every tab's "Remove…" goes. A confirmed removal calls the
// operation routed to its name; any name not reserved for another asset removes the selected
// chat model. Each operation returns at once, and a busy service ignores it.
class ModelsSheetState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application owns the models sheet's state.")
    Q_PROPERTY(QStringList tabs READ tabs CONSTANT)
    Q_PROPERTY(Tab tab READ tab WRITE setTab NOTIFY tabChanged)
    // The visible tab's name in `tabs`, for the tab control.
    Q_PROPERTY(QString tabSelection READ tabSelection NOTIFY tabChanged)
    Q_PROPERTY(QString removal READ removal NOTIFY removalChanged)
    Q_PROPERTY(bool confirmRemoval READ confirmRemoval NOTIFY confirmRemovalChanged)
    Q_PROPERTY(QString removalTitle READ removalTitle NOTIFY removalChanged)
    Q_PROPERTY(QString removalMessage READ removalMessage CONSTANT)
    // The chat activity banner: shown on the Chat tab while the chat-model service works.
    Q_PROPERTY(bool bannerShown READ bannerShown NOTIFY bannerChanged)
    Q_PROPERTY(QString bannerTitle READ bannerTitle NOTIFY bannerChanged)
    Q_PROPERTY(QString bannerDetail READ bannerDetail NOTIFY bannerChanged)
    Q_PROPERTY(bool bannerDeterminate READ bannerDeterminate NOTIFY bannerChanged)
    Q_PROPERTY(double bannerProgress READ bannerProgress NOTIFY bannerChanged)
    Q_PROPERTY(bool bannerCancelShown READ bannerCancelShown NOTIFY bannerChanged)
    Q_PROPERTY(ChatModelCards* chat READ chat CONSTANT)

public:
    // In the order of tabNames.
    enum class Tab { Chat, Photos, Voice };
    Q_ENUM(Tab)

    static const QStringList tabNames; // "Chat", "Photos", "Voice"
    // The removal names of the assets other than chat models.
    static const QString photoRemoval;  // "Photo understanding"
    static const QString pocketRemoval; // "Pocket voices"
    static const QString kokoroRemoval; // "Kokoro voices"
    static const QString recognitionRemoval; // "Speech recognition"
    [[nodiscard]] static bool isReservedRemoval(const QString& name);

    ModelsSheetState(LocalModelService& model, UrlOpener openUrl, QUrl hubOrigin, std::uint64_t physicalBytes,
        LocalModelService::InstallationCheck othersInstalled = &LocalModelService::isInstalled,
        QObject* parent = nullptr);

    // The operation a confirmed removal of `name` calls; for the reserved names only (a
    // reserved name with no route removes nothing).
    void route(const QString& name, std::function<void()> remove);

    [[nodiscard]] static QStringList tabs() { return tabNames; }
    [[nodiscard]] Tab tab() const { return tab_; }
    void setTab(Tab tab);
    [[nodiscard]] QString tabSelection() const;
    // The tab control's choice: the tab named `option`; nothing for any other name.
    Q_INVOKABLE void chooseTab(const QString& option);
    [[nodiscard]] QString removal() const { return removal_; }
    [[nodiscard]] bool confirmRemoval() const { return confirmRemoval_; }
    [[nodiscard]] QString removalTitle() const;
    [[nodiscard]] static QString removalMessage();

    [[nodiscard]] bool bannerShown() const;
    [[nodiscard]] QString bannerTitle() const;
    [[nodiscard]] QString bannerDetail() const;
    [[nodiscard]] bool bannerDeterminate() const;
    [[nodiscard]] double bannerProgress() const;
    [[nodiscard]] bool bannerCancelShown() const;

    [[nodiscard]] ChatModelCards* chat() { return &chat_; }

    // The sheet is shown: it starts on "Chat" with no removal asked for.
    Q_INVOKABLE void opened();
    // A tab's "Remove…": sets the removal name, then shows the confirmation.
    Q_INVOKABLE void askRemoval(const QString& name);
    // "Remove downloaded model": the routed operation, then the confirmation closes.
    Q_INVOKABLE void confirm();
    // The confirmation closed by any other way; removes nothing. The removal name stays.
    Q_INVOKABLE void dismissRemoval();
    // The banner's "Cancel".
    Q_INVOKABLE void cancel();

signals:
    void tabChanged();
    void removalChanged();
    void confirmRemovalChanged();
    void bannerChanged();

private:
    void setRemoval(const QString& name);
    void setConfirmRemoval(bool shown);

    LocalModelService& model_;
    Tab tab_ = Tab::Chat;
    QString removal_;
    bool confirmRemoval_ = false;
    QHash<QString, std::function<void()>> routes_;
    ChatModelCards chat_;
};
