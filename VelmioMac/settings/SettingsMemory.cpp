/*
 * Edits the memory settings straight in the store and keeps a snapshot of what was last announced,
 * to tell which store changes concern this section. Setters for stored values send no signal
 * themselves: the store's dataChanged leads to storeChanged, which compares and then announces.
 * The draft and the open confirmation are held here, outside the store, and their setters announce
 * them directly.
 */
#include "SettingsMemory.h"

#include "AppStore.h"
#include "LocalModelService.h"
#include "VoiceService.h"

#include "Observable.h"

#include <QVariantMap>

#include <algorithm>

// The snapshot is taken from the store at once, so a first unrelated store change announces
// nothing. canApprove_ can start false because the draft starts empty.
SettingsMemory::SettingsMemory(AppStore& store, LocalModelService& model, VoiceService& voice, QObject* parent)
    : QObject(parent)
    , store_(store)
    , model_(model)
    , voice_(voice)
    , shown_(current())
{
    connect(&store_, &AppStore::dataChanged, this, &SettingsMemory::storeChanged);
    connect(&model_, &LocalModelService::isGeneratingChanged, this, &SettingsMemory::canDeleteChatsChanged);
}

SettingsMemory::Shown SettingsMemory::current() const
{
    return { store_.data().memoryEnabled, store_.data().memories };
}

void SettingsMemory::storeChanged()
{
    // Compared in place: a keystroke elsewhere copies no memories.
    const AppData& data = store_.data();
    if (shown_.enabled != data.memoryEnabled || shown_.memories != data.memories) {
        // Replaced before the signal, so a handler that edits the store again is compared with the
        // new values.
        shown_ = current();
        emit changed();
    }
    // Run even when the draft is untouched: switching memory off must also withdraw the approval
    // of a draft already written.
    updateCanApprove();
}

bool SettingsMemory::enabled() const { return store_.data().memoryEnabled; }

void SettingsMemory::setEnabled(bool enabled)
{
    store_.editData([&](AppData& data) { data.memoryEnabled = enabled; });
}

QVariantList SettingsMemory::memories() const
{
    QVariantList rows;
    for (const SavedMemory& memory : store_.data().memories)
        rows.append(QVariantMap { { QStringLiteral("id"), memory.id.toString(QUuid::WithoutBraces) },
            { QStringLiteral("text"), memory.text } });
    return rows;
}

void SettingsMemory::setDraft(const QString& draft)
{
    if (assignIfChanged(draft_, draft)) {
        emit draftChanged();
        updateCanApprove();
    }
}

bool SettingsMemory::canApprove() const
{
    return store_.data().memoryEnabled && !draft_.trimmed().isEmpty();
}

// canApprove_ is the answer last announced. With memory on, typing "ab" into an empty draft
// signals once, at the "a".
void SettingsMemory::updateCanApprove()
{
    if (assignIfChanged(canApprove_, canApprove()))
        emit canApproveChanged();
}

bool SettingsMemory::canDeleteChats() const { return !model_.isGenerating(); }

void SettingsMemory::setConfirming(bool confirming)
{
    if (assignIfChanged(confirming_, confirming))
        emit confirmingChanged();
}

void SettingsMemory::remove(const QString& id)
{
    // Text that is no UUID parses to the null id, so it matches no memory that has a real one.
    const QUuid uuid(id);
    store_.editData([&](AppData& data) {
        std::erase_if(data.memories, [&](const SavedMemory& memory) { return memory.id == uuid; });
    });
}

void SettingsMemory::approve()
{
    store_.approveMemory(draft_);
    setDraft(QString());
}

void SettingsMemory::deleteAllChats()
{
    if (model_.isGenerating())
        model_.stopReply();
    voice_.end(true);
    store_.deleteAllConversations();
}

void SettingsMemory::reset()
{
    setDraft(QString());
    setConfirming(false);
}
