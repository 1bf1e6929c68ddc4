/*
 * Holds the visible tab and the removal awaiting an answer, and reads the banner's values straight
 * from the chat-model service. A removal takes two steps: askRemoval() records a name and raises
 * the confirmation, then confirm() looks that name up in the routes and calls the operation found,
 * or removes the chat model. Routes must therefore be registered before their removal is
 * confirmed.
 */
#include "ModelsSheetState.h"

#include "LocalModelService.h"

#include "Observable.h"

using State = LocalModelService::State;

const QStringList ModelsSheetState::tabNames { QStringLiteral("Chat"), QStringLiteral("Photos"), QStringLiteral("Voice") };
const QString ModelsSheetState::photoRemoval = QStringLiteral("Photo understanding");
const QString ModelsSheetState::pocketRemoval = QStringLiteral("Pocket voices");
const QString ModelsSheetState::kokoroRemoval = QStringLiteral("Kokoro voices");
const QString ModelsSheetState::recognitionRemoval = QStringLiteral("Speech recognition");

bool ModelsSheetState::isReservedRemoval(const QString& name)
{
    return name == photoRemoval || name == pocketRemoval || name == kokoroRemoval || name == recognitionRemoval;
}

ModelsSheetState::ModelsSheetState(LocalModelService& model, UrlOpener openUrl, QUrl hubOrigin,
    std::uint64_t physicalBytes, LocalModelService::InstallationCheck othersInstalled, QObject* parent)
    : QObject(parent)
    , model_(model)
    , chat_(model, [this](const QString& name) { askRemoval(name); }, std::move(openUrl), std::move(hubOrigin),
          physicalBytes, std::move(othersInstalled))
{
    for (const auto signal : { &LocalModelService::stateChanged, &LocalModelService::selectedChanged,
             &LocalModelService::downloadDetailChanged, &LocalModelService::progressChanged })
        connect(&model_, signal, this, &ModelsSheetState::bannerChanged);
    // bannerShown() depends on the tab as well as on the service, so a tab change has to make the
    // view read it again.
    connect(this, &ModelsSheetState::tabChanged, this, &ModelsSheetState::bannerChanged);
}

void ModelsSheetState::route(const QString& name, std::function<void()> remove)
{
    // confirm() looks at the routes first, so an unreserved name registered here would take the
    // place of the chat model's removal. Routing the same name again replaces its earlier
    // operation.
    Q_ASSERT(isReservedRemoval(name));
    routes_.insert(name, std::move(remove));
}

void ModelsSheetState::setTab(Tab tab)
{
    if (assignIfChanged(tab_, tab))
        emit tabChanged();
}

QString ModelsSheetState::tabSelection() const
{
    // The enum value is the index into tabNames, so both must keep the same order: Tab::Photos is
    // 1 and gives "Photos".
    return tabNames.at(static_cast<qsizetype>(tab_));
}

void ModelsSheetState::chooseTab(const QString& option)
{
    const qsizetype index = tabNames.indexOf(option);
    // indexOf() gives -1 for an unknown name, which must not reach the cast.
    if (index >= 0)
        setTab(static_cast<Tab>(index));
}

QString ModelsSheetState::removalTitle() const
{
    return QStringLiteral("Remove ") + removal_ + QStringLiteral("?");
}

QString ModelsSheetState::removalMessage()
{
    return QStringLiteral("Your conversations are kept. You can download this model again later.");
}

bool ModelsSheetState::bannerShown() const
{
    return tab_ == Tab::Chat && model_.isWorking();
}

QString ModelsSheetState::bannerTitle() const
{
    return model_.selected().name + QStringLiteral(" \u00b7 ") + model_.stateLabel();
}

QString ModelsSheetState::bannerDetail() const
{
    return model_.downloadDetail();
}

bool ModelsSheetState::bannerDeterminate() const
{
    return model_.state() == State::downloading;
}

double ModelsSheetState::bannerProgress() const
{
    return model_.progress();
}

bool ModelsSheetState::bannerCancelShown() const
{
    const State state = model_.state();
    // Wider than bannerDeterminate(): preparing and verifying can be cancelled too, although they
    // show no measured progress.
    return state == State::preparing || state == State::downloading || state == State::verifying;
}

void ModelsSheetState::opened()
{
    // These setters signal only on a real change, so reopening an untouched sheet emits nothing
    // from them; the cards are refreshed either way.
    setTab(Tab::Chat);
    setRemoval(QString());
    setConfirmRemoval(false);
    chat_.refresh();
}

void ModelsSheetState::askRemoval(const QString& name)
{
    // The name goes first, so that the title is already right when the confirmation appears.
    setRemoval(name);
    setConfirmRemoval(true);
}

void ModelsSheetState::confirm()
{
    // A repeated call finds the flag already cleared, so one question leads to at most one
    // removal.
    if (!confirmRemoval_)
        return;
    setConfirmRemoval(false);
    if (const auto route = routes_.constFind(removal_); route != routes_.cend())
        (*route)();
    else if (!isReservedRemoval(removal_))
        model_.remove(false);
}

void ModelsSheetState::dismissRemoval()
{
    setConfirmRemoval(false);
}

void ModelsSheetState::cancel()
{
    model_.cancel();
}

void ModelsSheetState::setRemoval(const QString& name)
{
    if (assignIfChanged(removal_, name))
        emit removalChanged();
}

void ModelsSheetState::setConfirmRemoval(bool shown)
{
    if (assignIfChanged(confirmRemoval_, shown))
        emit confirmRemovalChanged();
}
