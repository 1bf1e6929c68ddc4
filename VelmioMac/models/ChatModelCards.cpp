/*
 * Turns the chat-model service's state into one card per catalogue row and passes clicks back to
 * the service. Service signals lead to refresh(), which builds the cards through selectedCard()
 * and otherCard() and reports only the rows that differ; a click reaches act(), which picks one
 * service operation. Card and catalogue row share the same index, so a row checked against the
 * cards serves for both. The transfer line is kept apart from the cards, redrawn on service
 * signals and by a timer, so its frequent changes don't touch the rows.
 */
#include "ChatModelCards.h"

#include "ByteCount.h"

#include "Observable.h"

namespace {

bool cancellable(LocalModelService::State state)
{
    using State = LocalModelService::State;
    return state == State::preparing || state == State::downloading || state == State::verifying;
}

// A superset of cancellable(): loading and unloading show progress too but offer no cancelling.
bool working(LocalModelService::State state)
{
    using State = LocalModelService::State;
    return cancellable(state) || state == State::loading || state == State::unloading;
}

}

ChatModelCards::Card ChatModelCards::selectedCard(State state, bool generating, bool installed)
{
    Card card;
    card.selected = true;
    card.badge = LocalModelService::label(state);
    // A working card returns early, so its action text stays empty and removal stays hidden.
    // Verifying, for example, gives an indeterminate bar with cancelling, loading the same bar
    // without it.
    if (working(state)) {
        card.progressShown = true;
        card.progressDeterminate = state == State::downloading;
        card.cancelShown = cancellable(state);
        return card;
    }
    if (state == State::ready) {
        card.action = QStringLiteral("Unload from memory");
    } else {
        // Whatever state is neither working nor ready ends here, so the wording rests on the
        // installation alone, the same choice that act() makes.
        card.action = installed ? QStringLiteral("Load model") : QStringLiteral("Download model");
        card.actionProminent = true;
    }
    card.actionEnabled = !generating;
    // During a reply removal stays visible but disabled, so the card keeps its layout.
    card.removeShown = installed;
    card.removeEnabled = installed && !generating;
    return card;
}

// Progress, cancelling and removal keep their false defaults, since the service's state concerns
// the selected model only.
ChatModelCards::Card ChatModelCards::otherCard(const ChatModel& model, bool installed, bool busy)
{
    Card card;
    card.badge = model.tier;
    card.action = installed ? QStringLiteral("Use model") : QStringLiteral("Download model");
    card.actionEnabled = !busy;
    return card;
}

QString ChatModelCards::transferLine(qint64 downloaded, qint64 total, double bytesPerSecond)
{
    return QString::fromStdString(ByteCount::file(downloaded)) + QStringLiteral(" of ")
        + QString::fromStdString(ByteCount::file(total)) + QStringLiteral(" \u00b7 ")
        + QString::fromStdString(ByteCount::perSecond(bytesPerSecond));
}

QString ChatModelCards::memoryLine(std::uint64_t physicalBytes)
{
    // Shifting by 30 bits divides by 1073741824 and drops the remainder: 16700000000 bytes give
    // 15, not 16.
    return QString::number(physicalBytes >> 30) + QStringLiteral(" GB memory \u00b7 Download once, then chat offline.");
}

QString ChatModelCards::heading()
{
    return QStringLiteral("Choose the right fit for your computer.");
}

ChatModelCards::ChatModelCards(LocalModelService& service, std::function<void(const QString&)> askRemoval,
    UrlOpener openUrl, QUrl hubOrigin, std::uint64_t physicalBytes,
    LocalModelService::InstallationCheck othersInstalled, QObject* parent)
    : QAbstractListModel(parent)
    , service_(service)
    , askRemoval_(std::move(askRemoval))
    , openUrl_(std::move(openUrl))
    , hubOrigin_(std::move(hubOrigin))
    , memoryLine_(memoryLine(physicalBytes))
    , othersInstalled_(std::move(othersInstalled))
    , redraw_(service.clock(), [this] { redrawTransferLine(); })
{
    // Cards and transfer line are filled before the signals are connected, so the first reader
    // needn't wait for a change in the service.
    refresh();
    redrawTransferLine();
    for (const auto signal : { &LocalModelService::selectedChanged, &LocalModelService::stateChanged,
             &LocalModelService::isGeneratingChanged })
        connect(&service_, signal, this, &ChatModelCards::refresh);
    // These values are read straight from the service, so its signals are passed on as they are
    // and no copy needs updating.
    connect(&service_, &LocalModelService::errorMessageChanged, this, &ChatModelCards::errorMessageChanged);
    connect(&service_, &LocalModelService::progressChanged, this, &ChatModelCards::progressChanged);
    connect(&service_, &LocalModelService::downloadDetailChanged, this, &ChatModelCards::detailChanged);
    // stateChanged is in both lists, because a new state can alter the cards and the transfer
    // line, which are compared and announced separately.
    for (const auto signal : { &LocalModelService::downloadedChanged, &LocalModelService::totalChanged,
             &LocalModelService::downloadRateChanged, &LocalModelService::stateChanged })
        connect(&service_, signal, this, &ChatModelCards::redrawTransferLine);
}

int ChatModelCards::rowCount(const QModelIndex& parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(cards_.size());
}

QVariant ChatModelCards::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !validRow(index.row()))
        return {};
    const ChatModel& model = ChatModel::all()[static_cast<std::size_t>(index.row())];
    const Card& card = cards_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case IdRole:
        return model.id;
    case NameRole:
        return model.name;
    case SummaryRole:
        return model.summary;
    case SizeRole:
        return QString::fromStdString(ByteCount::file(model.downloadBytes));
    case RamRole:
        return model.ramDescription();
    case SelectedRole:
        return card.selected;
    case BadgeRole:
        return card.badge;
    case ProgressShownRole:
        return card.progressShown;
    case ProgressDeterminateRole:
        return card.progressDeterminate;
    case CancelShownRole:
        return card.cancelShown;
    case ActionRole:
        return card.action;
    case ActionProminentRole:
        return card.actionProminent;
    case ActionEnabledRole:
        return card.actionEnabled;
    case RemoveShownRole:
        return card.removeShown;
    case RemoveEnabledRole:
        return card.removeEnabled;
    default:
        return {};
    }
}

QHash<int, QByteArray> ChatModelCards::roleNames() const
{
    return {
        { IdRole, "modelId" },
        { NameRole, "name" },
        { SummaryRole, "summary" },
        { SizeRole, "downloadSize" },
        { RamRole, "ramDescription" },
        { SelectedRole, "selected" },
        { BadgeRole, "badge" },
        { ProgressShownRole, "progressShown" },
        { ProgressDeterminateRole, "progressDeterminate" },
        { CancelShownRole, "cancelShown" },
        { ActionRole, "action" },
        { ActionProminentRole, "actionProminent" },
        { ActionEnabledRole, "actionEnabled" },
        { RemoveShownRole, "removeShown" },
        { RemoveEnabledRole, "removeEnabled" },
    };
}

QUrl ChatModelCards::link(int row) const
{
    if (!validRow(row))
        return {};
    QUrl page = hubOrigin_;
    // Replaces whatever path the origin had. The leading slash is needed because a URL with a host
    // must have an absolute path: repository "a/b" becomes "/a/b".
    page.setPath(QLatin1Char('/') + ChatModel::all()[static_cast<std::size_t>(row)].repository);
    return page;
}

void ChatModelCards::refresh()
{
    const auto& rows = ChatModel::all();
    // Work on the selected model or a running reply disables the action on every other card, so
    // the selection can't be switched from there meanwhile.
    const bool busy = service_.isWorking() || service_.isGenerating();
    std::vector<Card> cards;
    cards.reserve(rows.size());
    for (const ChatModel& row : rows) {
        // The selected row uses the service's own installation check, the others the function
        // given to the constructor.
        if (row == service_.selected())
            cards.push_back(selectedCard(service_.state(), service_.isGenerating(), service_.installationCheck(row)));
        else
            cards.push_back(otherCard(row, othersInstalled_(row), busy));
    }
    // The sizes differ on the first fill, when the views need a full reset. After that rows are
    // compared one by one, so an unchanged card causes no update and the views keep their place.
    if (cards_.size() != cards.size()) {
        beginResetModel();
        cards_ = std::move(cards);
        endResetModel();
    } else {
        for (std::size_t row = 0; row < cards.size(); ++row) {
            if (cards_[row] == cards[row])
                continue;
            cards_[row] = std::move(cards[row]);
            const QModelIndex changed = index(static_cast<int>(row));
            // No roles are named, which tells the views that any of the row's roles may have
            // changed.
            emit dataChanged(changed, changed);
        }
    }
    // The timer runs only while the service works; as this is set at the end of each refresh, the
    // change of state that ends the work also stops it.
    redraw_.setRunning(service_.isWorking());
}

void ChatModelCards::redrawTransferLine()
{
    // The speed is asked for at the present uptime, so the text can change without a service
    // signal, which is why the timer is needed. Equal text is dropped before anything is emitted.
    QString line = transferLine(service_.downloaded(), service_.total(), service_.speed(service_.clock().uptimeSeconds()));
    if (line == transferLine_)
        return;
    transferLine_ = std::move(line);
    emit transferLineChanged();
}

bool ChatModelCards::validRow(int row) const
{
    return row >= 0 && static_cast<std::size_t>(row) < cards_.size();
}

void ChatModelCards::act(int row)
{
    if (!validRow(row))
        return;
    const ChatModel& model = ChatModel::all()[static_cast<std::size_t>(row)];
    // This test comes first because the service's state describes the selected model: "ready" says
    // nothing about another row.
    if (!cards_[static_cast<std::size_t>(row)].selected) {
        service_.select(model, true);
    } else if (service_.state() == State::ready) {
        // Installation is asked for anew instead of trusting the card's text: if the files went
        // away after "Load model" was drawn, the click downloads.
        service_.unload();
    } else if (service_.installationCheck(model)) {
        service_.load();
    } else {
        service_.download();
    }
}

void ChatModelCards::cancel()
{
    service_.cancel();
}

void ChatModelCards::askRemoval(int row)
{
    // Only the selected card can ask for removal, matching otherCard(), which never shows it.
    if (validRow(row) && cards_[static_cast<std::size_t>(row)].selected)
        askRemoval_(ChatModel::all()[static_cast<std::size_t>(row)].name);
}

void ChatModelCards::openLink(int row)
{
    // The row is checked first, so an invalid one opens nothing. Success gives empty text, which
    // clears an earlier failure; the same failure twice in a row signals only once.
    if (validRow(row) && assignIfChanged(openFailure_, openOrSay(openUrl_, link(row), OpenFailure::link)))
        emit openFailureChanged();
}
