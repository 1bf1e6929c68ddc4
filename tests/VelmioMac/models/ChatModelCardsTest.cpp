/*
 * Checks the cards that list the chat models, first as plain rules and then against a running
 * service. The rule tests call static functions that turn a state and a few flags into a card or a
 * line of text. The fixture tests build the cards over a service whose engine, clock and set of
 * installed models the test controls, press buttons by row and read the result through the model's
 * roles. Work started by a button ends in settle(), so a check before that call sees the state in
 * between and a check after it sees the outcome. Cards are kept as last computed, so a change to
 * the installed set alone shows after a refresh.
 */
#include "ChatModelCards.h"

#include "ServiceFixture.h"

#include <QSignalSpy>

#include <gmock/gmock.h>

#include <algorithm>

using State = LocalModelService::State;
using Card = ChatModelCards::Card;

namespace {

// Timestamps are seconds on the scale of the clock's uptimeSeconds(), which the speed is measured
// against. The detail is fixed because a test compares it with what the cards show.
DownloadUpdate report(qint64 completed, qint64 total, DownloadUpdate::Phase phase, double timestamp,
    qint64 networkBytes = -1)
{
    return { .completed = completed, .total = total, .networkBytes = networkBytes, .phase = phase,
        .detail = QStringLiteral("Downloading model.safetensors"), .timestamp = timestamp };
}

// Rows follow the order of the catalogue. A model that is not in it would give the row count, one
// past the last row.
int rowOf(const ChatModel& model)
{
    const auto& rows = ChatModel::all();
    return static_cast<int>(std::find(rows.begin(), rows.end(), model) - rows.begin());
}

// This is the model of row 0, which is why the tests use the two interchangeably. It has to differ
// from ChatModel::original(), the model the service has selected at the start.
const ChatModel& otherModel() { return ChatModel::all().front(); }

}

TEST(ChatModelCardsRules, TheSelectedCardFollowsEveryStateAndIsDisabledWhileAReplyIsGenerated)
{
    // The state and the installed flag are the input, the rest is the expected card. An empty
    // action means that the card has no button.
    struct Case {
        State state;
        bool installed;
        bool progress, determinate, cancel;
        const char* action;
        bool prominent, remove;
    };
    // The installed flag decides between loading and downloading when nothing is running: even
    // State::installed offers the download if the files are gone, and an error offers whichever is
    // possible. While work runs there is neither an action nor a removal. Cancelling is offered up
    // to verifying but not for loading or unloading, and the bar has a known length only while
    // downloading.
    const Case cases[] = {
        { State::notDownloaded, false, false, false, false, "Download model", true, false },
        { State::notDownloaded, true, false, false, false, "Load model", true, true },
        { State::preparing, true, true, false, true, "", false, false },
        { State::downloading, true, true, true, true, "", false, false },
        { State::verifying, true, true, false, true, "", false, false },
        { State::installed, true, false, false, false, "Load model", true, true },
        { State::installed, false, false, false, false, "Download model", true, false },
        { State::loading, true, true, false, false, "", false, false },
        { State::unloading, true, true, false, false, "", false, false },
        { State::ready, true, false, false, false, "Unload from memory", false, true },
        { State::error, true, false, false, false, "Load model", true, true },
        { State::error, false, false, false, false, "Download model", true, false },
    };
    for (const Case& c : cases) {
        for (const bool generating : { false, true }) {
            SCOPED_TRACE(LocalModelService::label(c.state).toStdString() + (c.installed ? ", installed" : "")
                + (generating ? ", generating" : ""));
            const Card card = ChatModelCards::selectedCard(c.state, generating, c.installed);
            EXPECT_TRUE(card.selected);
            EXPECT_EQ(card.badge, LocalModelService::label(c.state)) << "the badge is the state's label";
            EXPECT_EQ(card.progressShown, c.progress);
            EXPECT_EQ(card.progressDeterminate, c.determinate);
            EXPECT_EQ(card.cancelShown, c.cancel);
            EXPECT_EQ(card.action, QString::fromUtf8(c.action));
            EXPECT_EQ(card.actionProminent, c.prominent);
            // A card without an action must report its button as disabled even when no reply is
            // being generated. A reply disables the buttons but does not hide them, so the label
            // and the removal stay as in the table.
            EXPECT_EQ(card.actionEnabled, *c.action != '\0' && !generating);
            EXPECT_EQ(card.removeShown, c.remove);
            EXPECT_EQ(card.removeEnabled, c.remove && !generating);
        }
    }
}

TEST(ChatModelCardsRules, OtherCardsShowTheirTierAndOneButtonDisabledWhileTheServiceIsBusy)
{
    // The first model of the catalogue has the tier "Lightweight", which the badge shows in place
    // of a service state.
    const ChatModel& model = otherModel();
    for (const bool installed : { false, true }) {
        for (const bool busy : { false, true }) {
            SCOPED_TRACE(std::string(installed ? "installed" : "not installed") + (busy ? ", busy" : ""));
            const Card card = ChatModelCards::otherCard(model, installed, busy);
            EXPECT_FALSE(card.selected);
            EXPECT_EQ(card.badge, QStringLiteral("Lightweight"));
            EXPECT_EQ(card.action, installed ? QStringLiteral("Use model") : QStringLiteral("Download model"));
            EXPECT_FALSE(card.actionProminent);
            // Being busy changes nothing but this flag; the label depends on the installation
            // alone.
            EXPECT_EQ(card.actionEnabled, !busy);
            EXPECT_FALSE(card.progressShown);
            EXPECT_FALSE(card.cancelShown);
            EXPECT_FALSE(card.removeShown);
        }
    }
}

TEST(ChatModelCardsRules, TheMemoryLineCountsWholeGibibytesRoundedDown)
{
    // One byte less than 16 GiB must read 15, and half a GiB reads 0, which rules out rounding to
    // the nearest number.
    const std::uint64_t gib = std::uint64_t(1) << 30;
    EXPECT_EQ(ChatModelCards::memoryLine(16 * gib), QStringLiteral("16 GB memory \u00b7 Download once, then chat offline."));
    EXPECT_EQ(ChatModelCards::memoryLine(16 * gib - 1), QStringLiteral("15 GB memory \u00b7 Download once, then chat offline."));
    EXPECT_EQ(ChatModelCards::memoryLine(gib / 2), QStringLiteral("0 GB memory \u00b7 Download once, then chat offline."));
}

TEST(ChatModelCardsRules, TheTransferLineWritesBothCountsAndTheSpeedCutToWholeBytes)
{
    // Counts use decimal units, with one decimal for megabytes and two for gigabytes: 1,560,000
    // becomes 1.6 MB and 4,623,782,544 becomes 4.62 GB. The speed of 999.9 is cut to 999; rounding
    // it would give 1000 and move it to the next unit.
    EXPECT_EQ(ChatModelCards::transferLine(1'560'000, 4'623'782'544, 999.9),
        QStringLiteral("1.6 MB of 4.62 GB \u00b7 999 bytes/s"));
    EXPECT_EQ(ChatModelCards::transferLine(0, 0, 0), QStringLiteral("Zero KB of Zero KB \u00b7 Zero KB/s"));
}

class ChatModelCardsTest : public ServiceFixture {
protected:
    // The callbacks stand in for the removal question, the browser and the check for installed
    // files, and write into the fixture's members or read them. Memory is set to 24 GiB so that
    // the memory line does not depend on the computer. A second call would destroy the earlier
    // cards and leave the first reference dangling.
    ChatModelCards& makeCards(LocalModelService& chatService)
    {
        cards = std::make_unique<ChatModelCards>(
            chatService, [this](const QString& name) { removals.push_back(name); },
            [this](const QUrl& url) {
                // The address is recorded even when opening is then reported as failed.
                opened.push_back(url);
                return browserExists;
            },
            QUrl(QStringLiteral("https://hub.example/")),
            std::uint64_t(24) << 30, [this](const ChatModel& model) { return installed.count(model.id) > 0; });
        return *cards;
    }

    // Reads through data() as a view would, so it returns the card as last computed. makeCards()
    // must have been called before.
    QVariant shown(int row, ChatModelCards::Role role) const { return cards->data(cards->index(row), role); }

    // As a member of the derived fixture this is destroyed before the service in the base class,
    // which the cards refer to.
    std::unique_ptr<ChatModelCards> cards;
    std::vector<QString> removals;
    std::vector<QUrl> opened;
    bool browserExists = true;
};

TEST_F(ChatModelCardsTest, CardsListTheCatalogueInOrderWithTheSelectedCardShowingTheServiceState)
{
    // The model is installed before the cards are made, so their first computation already counts
    // it. Row 0 then offers "Use model", while row 1 is not installed and offers the download.
    installed.insert(otherModel().id);
    ChatModelCards& chat = makeCards(readyService());
    const auto& rows = ChatModel::all();
    ASSERT_EQ(chat.rowCount(), static_cast<int>(rows.size()));
    const int selected = rowOf(ChatModel::original());
    for (int row = 0; row < chat.rowCount(); ++row) {
        SCOPED_TRACE(row);
        const ChatModel& model = rows[static_cast<std::size_t>(row)];
        EXPECT_EQ(shown(row, ChatModelCards::NameRole), model.name);
        EXPECT_EQ(shown(row, ChatModelCards::SelectedRole), row == selected);
        // The selected card gives up its tier for the state of the service.
        EXPECT_EQ(shown(row, ChatModelCards::BadgeRole), row == selected ? QStringLiteral("Ready") : model.tier);
        EXPECT_EQ(shown(row, ChatModelCards::RamRole), model.ramDescription());
    }
    EXPECT_EQ(shown(0, ChatModelCards::SizeRole), QStringLiteral("351.4 MB"));
    EXPECT_EQ(shown(0, ChatModelCards::ActionRole), QStringLiteral("Use model"));
    EXPECT_EQ(shown(1, ChatModelCards::ActionRole), QStringLiteral("Download model"));
    EXPECT_EQ(shown(selected, ChatModelCards::ActionRole), QStringLiteral("Unload from memory"));
    EXPECT_EQ(chat.memoryLine(), QStringLiteral("24 GB memory \u00b7 Download once, then chat offline."));
    EXPECT_EQ(chat.heading(), QStringLiteral("Choose the right fit for your computer."));

    chat.openLink(1);
    ASSERT_EQ(opened.size(), 1U);
    // The link is the base address followed by the model's repository.
    EXPECT_EQ(opened.front().toString(), QStringLiteral("https://hub.example/mlx-community/Qwen3-1.7B-4bit"));
    EXPECT_EQ(chat.openFailure(), QString());
    // Without a browser the tab says so, until a link opens.
    browserExists = false;
    chat.openLink(1);
    EXPECT_EQ(chat.openFailure(), QStringLiteral("No web browser is set up on this computer to open this link."));
    browserExists = true;
    chat.openLink(0);
    EXPECT_EQ(chat.openFailure(), QString());
    chat.askRemoval(1);
    EXPECT_TRUE(removals.empty()) << "only the selected card removes";
    // Asking passes the model's name to the callback and leaves the decision there.
    chat.askRemoval(selected);
    EXPECT_THAT(removals, ::testing::ElementsAre(QStringLiteral("Qwen3 \u00b7 8B")));
}

TEST_F(ChatModelCardsTest, AGeneratedReplyDisablesEveryButtonAndOnlyTheChangedCardsAreAnnounced)
{
    ChatModelCards& chat = makeCards(readyService());
    // The spy is attached after the cards are made, so it counts just what the reply causes.
    QSignalSpy changed(&chat, &QAbstractItemModel::dataChanged);
    ASSERT_TRUE(service->send({ .text = QStringLiteral("Hello") }));
    // Changes are announced row by row, so the number of signals equals the number of changed
    // cards.
    EXPECT_EQ(changed.count(), chat.rowCount()) << "every card's button turned disabled";
    for (int row = 0; row < chat.rowCount(); ++row) {
        SCOPED_TRACE(row);
        EXPECT_FALSE(shown(row, ChatModelCards::ActionEnabledRole).toBool());
        EXPECT_FALSE(shown(row, ChatModelCards::RemoveEnabledRole).toBool());
    }
    const int selected = rowOf(ChatModel::original());
    // Pressing is tried although the buttons are disabled, because act() itself has to refuse and
    // not rely on the view.
    chat.act(selected);
    chat.act(0);
    EXPECT_EQ(service->state(), State::ready) << "unload and select are refused while generating";
    EXPECT_EQ(service->selected(), ChatModel::original());
    engine.end();
    settle();
    // The end of the reply enabled the buttons again and announced that; those signals are dropped
    // so that the refresh is counted alone.
    changed.clear();
    chat.refresh();
    EXPECT_EQ(changed.count(), 0) << "nothing changed, nothing announced";
}

TEST_F(ChatModelCardsTest, ActionsCallTheOperationOfTheCard)
{
    ChatModelCards& chat = makeCards(readyService());
    const int selected = rowOf(ChatModel::original());
    chat.act(selected);
    // Unloading has begun but not ended, as nothing has settled yet. The other cards are disabled
    // for that time.
    EXPECT_EQ(service->state(), State::unloading);
    EXPECT_EQ(shown(selected, ChatModelCards::ActionRole), QString()) << "no button while working";
    EXPECT_FALSE(shown(0, ChatModelCards::ActionEnabledRole).toBool());
    settle();
    EXPECT_EQ(service->state(), State::installed);
    EXPECT_EQ(shown(selected, ChatModelCards::ActionRole), QStringLiteral("Load model"));

    // The installation is checked again when pressed: gone files are downloaded, not loaded.
    installed.clear();
    EXPECT_EQ(shown(selected, ChatModelCards::ActionRole), QStringLiteral("Load model")) << "not redrawn yet";
    service->cancel();
    // The card still reads "Load model", yet the press starts a download because the files are
    // looked up at that moment.
    chat.act(selected);
    EXPECT_EQ(service->state(), State::preparing) << "the download began";
    service->cancel();
    settle();

    installed.insert(ChatModel::original().id);
    // Changing the set sends no signal, so the cards have to be told to look again.
    chat.refresh();
    chat.act(selected);
    settle();
    EXPECT_EQ(service->state(), State::ready);

    // Another card makes its model the selected one, which then loads when installed.
    installed.insert(otherModel().id);
    // One press both selects the model and loads it, and settle() carries it through to ready. The
    // former model is still installed, so its card changes to "Use model".
    chat.act(0);
    settle();
    EXPECT_EQ(service->selected(), otherModel());
    EXPECT_EQ(service->state(), State::ready);
    EXPECT_TRUE(shown(0, ChatModelCards::SelectedRole).toBool());
    EXPECT_EQ(shown(selected, ChatModelCards::ActionRole), QStringLiteral("Use model"));
}

TEST_F(ChatModelCardsTest, AStalledTransferReadsZeroBytesPerSecondWithinThreeSeconds)
{
    LocalModelService& chat = makeService();
    ChatModelCards& modelCards = makeCards(chat);
    // A removal enters the preparing state, in which the service takes download reports.
    chat.remove(false);
    const double start = clock.uptimeSeconds();
    // Reports are handed straight to the service, so no real download is needed. Their timestamps
    // keep step with the manual clock, otherwise the speed would be wrong.
    LocalModelServiceTestAccess::apply(chat, report(0, 4'000'000, DownloadUpdate::Phase::downloading, start, 0));
    clock.advance(std::chrono::seconds(1));
    // Two million bytes in one second give 2 MB/s, and half of the four million gives a progress
    // of 0.5.
    LocalModelServiceTestAccess::apply(
        chat, report(2'000'000, 4'000'000, DownloadUpdate::Phase::downloading, start + 1, 2'000'000));
    const int selected = rowOf(ChatModel::original());
    EXPECT_TRUE(shown(selected, ChatModelCards::ProgressShownRole).toBool());
    EXPECT_TRUE(shown(selected, ChatModelCards::ProgressDeterminateRole).toBool());
    EXPECT_TRUE(shown(selected, ChatModelCards::CancelShownRole).toBool());
    EXPECT_DOUBLE_EQ(modelCards.progress(), 0.5);
    EXPECT_EQ(modelCards.detail(), QStringLiteral("Downloading model.safetensors"));
    EXPECT_EQ(modelCards.transferLine(), QStringLiteral("2 MB of 4 MB \u00b7 2 MB/s"));

    // No report arrives any more: the line is redrawn every second and the speed falls.
    QStringList lines;
    // Connected after the reports, so the list holds just the lines redrawn by the passing of
    // time.
    QObject::connect(&modelCards, &ChatModelCards::transferLineChanged, [&] { lines.append(modelCards.transferLine()); });
    clock.advance(std::chrono::seconds(3));
    // The same 2 MB are spread over a growing time: over two seconds 1 MB/s, over three 667 KB/s.
    // Three seconds after the newest report the speed is zero instead of a quarter of 2 MB/s.
    EXPECT_EQ(lines,
        (QStringList { QStringLiteral("2 MB of 4 MB \u00b7 1 MB/s"), QStringLiteral("2 MB of 4 MB \u00b7 667 KB/s"),
            QStringLiteral("2 MB of 4 MB \u00b7 Zero KB/s") }));

    // The clock now stands at start + 4. All bytes are there, but the bar does not stay full,
    // since the length of verifying is not known.
    LocalModelServiceTestAccess::apply(
        chat, report(4'000'000, 4'000'000, DownloadUpdate::Phase::verifying, start + 4));
    EXPECT_FALSE(shown(selected, ChatModelCards::ProgressDeterminateRole).toBool()) << "verifying is indeterminate";
    EXPECT_TRUE(shown(selected, ChatModelCards::CancelShownRole).toBool());
    // Lets the work begun by the removal end before the fixture is taken down.
    settle();
}

TEST_F(ChatModelCardsTest, AFailedLoadShowsTheServicesSentenceAndOffersLoadingAgainAndRemoval)
{
    // With the files installed the press loads the model; without them it would start a download
    // and the load failure would not occur.
    installed.insert(ChatModel::original().id);
    ChatModelCards& chat = makeCards(makeService());
    QSignalSpy error(&chat, &ChatModelCards::errorMessageChanged);
    engine.setLoadFailure(QStringLiteral("The model files are damaged."));
    const int selected = rowOf(ChatModel::original());
    chat.act(selected);
    settle();
    ASSERT_EQ(service->state(), State::error);
    EXPECT_EQ(chat.errorMessage(), QStringLiteral("The model files are damaged."));
    // The number of signals is left open; what matters is that the change is announced at all.
    EXPECT_GE(error.count(), 1);
    EXPECT_EQ(shown(selected, ChatModelCards::BadgeRole), QStringLiteral("Needs attention"));
    EXPECT_EQ(shown(selected, ChatModelCards::ActionRole), QStringLiteral("Load model"));
    EXPECT_TRUE(shown(selected, ChatModelCards::RemoveShownRole).toBool());

    engine.setLoadFailure(std::nullopt);
    chat.act(selected);
    // Read before settle(), so this shows that the message goes when the attempt starts and not
    // when it succeeds.
    EXPECT_EQ(chat.errorMessage(), QString()) << "a new attempt clears the message";
    settle();
    EXPECT_EQ(service->state(), State::ready);
}
