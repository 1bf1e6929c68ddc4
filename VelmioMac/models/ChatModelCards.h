#pragma once

#include "PeriodicRedraw.h"
#include "UrlOpener.h"

#include "ChatModel.h"
#include "LocalModelService.h"

#include <QAbstractListModel>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <functional>
#include <vector>

// The Chat tab of the models sheet: one card per catalogue row, in catalogue order, with the
// controls that the chat-model service allows now, and above them the heading, the memory
// line and the service's last error. Keeps no state of its own: every card is derived from
// the service whenever it changes, and every control calls one service operation. While
// the service works, the selected card's transfer line is redrawn once a second.
class ChatModelCards : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The models sheet owns its chat cards.")
    Q_PROPERTY(QString heading READ heading CONSTANT)
    Q_PROPERTY(QString memoryLine READ memoryLine CONSTANT)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    // Said when the desktop opened no browser for a card's link.
    Q_PROPERTY(QString openFailure READ openFailure NOTIFY openFailureChanged)
    // Of the selected card, shown while the service works.
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString detail READ detail NOTIFY detailChanged)
    Q_PROPERTY(QString transferLine READ transferLine NOTIFY transferLineChanged)

public:
    using State = LocalModelService::State;

    // What one card shows besides its catalogue texts.
    struct Card {
        bool selected = false;
        QString badge; // the state's label on the selected card, else the tier
        // A progress bar, determinate only while downloading; the detail and the transfer
        // line go with it.
        bool progressShown = false;
        bool progressDeterminate = false;
        bool cancelShown = false;
        // "Download model", "Load model", "Unload from memory" or "Use model"; none while working.
        QString action;
        bool actionProminent = false;
        bool actionEnabled = false;
        bool removeShown = false;
        bool removeEnabled = false;
        bool operator==(const Card&) const = default;
    };

    // The selected model's card in `state`; `installed` is the service's installation check.
    static Card selectedCard(State state, bool generating, bool installed);
    // Any other card; `busy` while the service works or a reply is being generated.
    static Card otherCard(const ChatModel& model, bool installed, bool busy);
    // "<downloaded> of <total> · <speed>/s".
    static QString transferLine(qint64 downloaded, qint64 total, double bytesPerSecond);
    // Whole gibibytes, rounded down, then " GB memory · Download once, then chat offline.".
    static QString memoryLine(std::uint64_t physicalBytes);

    enum Role {
        IdRole = Qt::UserRole + 1,
        NameRole,
        SummaryRole,
        SizeRole,
        RamRole,
        SelectedRole,
        BadgeRole,
        ProgressShownRole,
        ProgressDeterminateRole,
        CancelShownRole,
        ActionRole,
        ActionProminentRole,
        ActionEnabledRole,
        RemoveShownRole,
        RemoveEnabledRole,
    };

    // `othersInstalled` tells whether a card other than the selected one is installed;
    // `askRemoval` passes the selected model's name to the sheet's removal confirmation.
    ChatModelCards(LocalModelService& service, std::function<void(const QString&)> askRemoval,
        UrlOpener openUrl, QUrl hubOrigin, std::uint64_t physicalBytes,
        LocalModelService::InstallationCheck othersInstalled = &LocalModelService::isInstalled,
        QObject* parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] static QString heading();
    [[nodiscard]] QString memoryLine() const { return memoryLine_; }
    [[nodiscard]] QString errorMessage() const { return service_.errorMessageText(); }
    [[nodiscard]] double progress() const { return service_.progress(); }
    [[nodiscard]] QString detail() const { return service_.downloadDetail(); }
    [[nodiscard]] QString transferLine() const { return transferLine_; }
    [[nodiscard]] const std::vector<Card>& cards() const { return cards_; }
    // The hub page of a row's repository.
    [[nodiscard]] QUrl link(int row) const;
    [[nodiscard]] const QString& openFailure() const { return openFailure_; }

    // The card's action: on the selected card "Unload from memory" unloads, and otherwise the
    // installation is checked again: loaded when installed, downloaded when not; on any other
    // card the model becomes the selected one, then loads or downloads.
    Q_INVOKABLE void act(int row);
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void askRemoval(int row);
    Q_INVOKABLE void openLink(int row);
    // Derives every card again (the sheet was opened, or an installation may have changed).
    Q_INVOKABLE void refresh();

signals:
    void errorMessageChanged();
    void openFailureChanged();
    void progressChanged();
    void detailChanged();
    void transferLineChanged();

private:
    void redrawTransferLine();
    [[nodiscard]] bool validRow(int row) const;

    LocalModelService& service_;
    std::function<void(const QString&)> askRemoval_;
    UrlOpener openUrl_;
    QString openFailure_;
    QUrl hubOrigin_;
    QString memoryLine_;
    LocalModelService::InstallationCheck othersInstalled_;
    std::vector<Card> cards_;
    QString transferLine_;
    PeriodicRedraw redraw_;
};
