// The caption rows tell the view what changed: a grown line, rows added at the end, or a reset
// when older rows went or the assistant's name changed.
#include "VoiceCaptionList.h"

#include <QSignalSpy>

#include <gmock/gmock.h>

namespace {

// Each call creates a new id, so two captions with the same text still count as different lines.
VoiceCaption caption(bool isUser, const QString& text)
{
    return { QUuid::createUuid(), isUser, text };
}

struct Spies {
    explicit Spies(VoiceCaptionList& list)
        : changed(&list, &QAbstractItemModel::dataChanged)
        , inserted(&list, &QAbstractItemModel::rowsInserted)
        , reset(&list, &QAbstractItemModel::modelReset)
    {
    }
    // The order is that of Step::reports: dataChanged, rowsInserted, modelReset.
    std::vector<int> counts() const { return { int(changed.count()), int(inserted.count()), int(reset.count()) }; }
    QSignalSpy changed;
    QSignalSpy inserted;
    QSignalSpy reset;
};

}

TEST(VoiceCaptionListTest, EachUpdateReportsOnlyWhatChanged)
{
    VoiceCaptionList list;
    std::vector<VoiceCaption> captions { caption(true, QStringLiteral("hello")) };
    list.update(captions, QStringLiteral("Velmio"));
    ASSERT_EQ(list.rowCount(), 1);
    EXPECT_EQ(list.data(list.index(0), VoiceCaptionList::speakerRole).toString(), QStringLiteral("You"));

    struct Step {
        const char* name;
        // Edits the test's own captions and name; the list learns of it at the next update().
        std::function<void(std::vector<VoiceCaption>&, QString&)> change;
        std::vector<int> reports; // dataChanged, rowsInserted, modelReset
    };
    QString name = QStringLiteral("Velmio");
    // The steps build on each other and cannot be reordered: the row count goes 1, 2, 2, 4, 3, 3,
    // 0. Adding two lines at once is still one rowsInserted, since that signal covers a range of
    // rows.
    const Step steps[] = {
        { "nothing changed", [](auto&, auto&) { }, { 0, 0, 0 } },
        { "assistant line added", [](auto& c, auto&) { c.push_back(caption(false, QStringLiteral("Hi."))); }, { 0, 1, 0 } },
        { "assistant line grew", [](auto& c, auto&) { c.back().text += QStringLiteral(" How are you?"); }, { 1, 0, 0 } },
        { "two lines added", [](auto& c, auto&) {
             c.push_back(caption(true, QStringLiteral("fine")));
             c.push_back(caption(false, QStringLiteral("Good.")));
         }, { 0, 1, 0 } },
        { "oldest line trimmed", [](auto& c, auto&) { c.erase(c.begin()); }, { 0, 0, 1 } },
        { "assistant renamed", [](auto&, auto& n) { n = QStringLiteral("Juniper"); }, { 0, 0, 1 } },
        { "all lines gone", [](auto& c, auto&) { c.clear(); }, { 0, 0, 1 } },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change(captions, name);
        // New spies for each step start at zero, and attaching them just before update() keeps
        // earlier signals out of the counts.
        Spies spies(list);
        list.update(captions, name);
        EXPECT_EQ(spies.counts(), step.reports);
        // The loop indexes captions by row, so differing sizes must stop the test here.
        ASSERT_EQ(list.rowCount(), int(captions.size()));
        for (int row = 0; row < list.rowCount(); ++row) {
            const VoiceCaption& expected = captions[std::size_t(row)];
            EXPECT_EQ(list.data(list.index(row), VoiceCaptionList::textRole).toString(), expected.text);
            // After the rename the older assistant rows must also say "Juniper", not just rows
            // added later.
            EXPECT_EQ(list.data(list.index(row), VoiceCaptionList::speakerRole).toString(),
                expected.isUser ? QStringLiteral("You") : name);
        }
    }
}
