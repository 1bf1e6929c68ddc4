/*
 * Binds the profile, look and personality controls to the store, which holds the values; getters
 * read them there on each call. A setter edits one field and returns without signalling. The
 * store's dataChanged then reaches storeChanged, which compares a snapshot of the fields shown
 * here and sends the one changed signal they share. The failure text for opening the data folder
 * is separate state with its own signal.
 */
#include "SettingsProfile.h"

#include "AppStore.h"
#include "PaperTheme.h"

#include "Files.h"
#include "Observable.h"


const QStringList SettingsProfile::accentNames = { QStringLiteral("Oat"), QStringLiteral("Sage"),
    QStringLiteral("Lilac"), QStringLiteral("Blue"), QStringLiteral("Rose") };
const QStringList SettingsProfile::responseLengthNames = {
    QStringLiteral("Brief"), QStringLiteral("Balanced"), QStringLiteral("Detailed") };

// The snapshot is read through store_, so store_ must stay declared before shown_ in the class:
// members are initialised in declaration order.
SettingsProfile::SettingsProfile(AppStore& store, FolderOpener openFolder, QObject* parent)
    : QObject(parent)
    , store_(store)
    , openFolder_(std::move(openFolder))
    , shown_(current())
{
    connect(&store_, &AppStore::dataChanged, this, &SettingsProfile::storeChanged);
}

SettingsProfile::FolderOpener SettingsProfile::desktopOpener()
{
    return desktopUrlOpener();
}

const AIProfile& SettingsProfile::ai() const { return store_.data().ai; }

// Must include each stored field that has a property here. One left out could change in the store
// without changed being sent, and its control would keep the old value.
SettingsProfile::Shown SettingsProfile::current() const
{
    const AppData& data = store_.data();
    return { data.user.name, data.user.about, data.accent, data.lightAppearance, data.ai };
}

void SettingsProfile::storeChanged()
{
    // The store also reports changes to other data, such as chats or memories; those leave the
    // snapshot equal and wake no binding here.
    if (assignIfChanged(shown_, current()))
        emit changed();
}

QString SettingsProfile::userName() const { return store_.data().user.name; }
QString SettingsProfile::userAbout() const { return store_.data().user.about; }
bool SettingsProfile::lightPaper() const { return store_.data().lightAppearance; }
QString SettingsProfile::accent() const { return store_.data().accent; }

void SettingsProfile::setUserName(const QString& name)
{
    store_.editData([&](AppData& data) { data.user.name = name; });
}

void SettingsProfile::setUserAbout(const QString& about)
{
    store_.editData([&](AppData& data) { data.user.about = about; });
}

void SettingsProfile::setLightPaper(bool light)
{
    store_.editData([&](AppData& data) { data.lightAppearance = light; });
}

void SettingsProfile::setAccent(const QString& accent)
{
    store_.editData([&](AppData& data) { data.accent = accent; });
}

// The personality setters share this path, so the change function gets the store's own profile by
// reference and must not keep it after returning.
void SettingsProfile::editAI(const std::function<void(AIProfile&)>& change)
{
    store_.editData([&](AppData& data) { change(data.ai); });
}

void SettingsProfile::setAiName(const QString& name)
{
    editAI([&](AIProfile& ai) { ai.name = name; });
}

void SettingsProfile::setFormality(double value)
{
    editAI([&](AIProfile& ai) { ai.formality = value; });
}

void SettingsProfile::setHumor(double value)
{
    editAI([&](AIProfile& ai) { ai.humor = value; });
}

void SettingsProfile::setExpressiveness(double value)
{
    editAI([&](AIProfile& ai) { ai.expressiveness = value; });
}

void SettingsProfile::setTalkativeness(double value)
{
    editAI([&](AIProfile& ai) { ai.talkativeness = value; });
}

void SettingsProfile::setResponseLength(const QString& length)
{
    editAI([&](AIProfile& ai) { ai.responseLength = length; });
}

void SettingsProfile::setEmoji(bool on)
{
    editAI([&](AIProfile& ai) { ai.emoji = on; });
}

void SettingsProfile::setSlang(bool on)
{
    editAI([&](AIProfile& ai) { ai.slang = on; });
}

void SettingsProfile::setInstructions(const QString& instructions)
{
    editAI([&](AIProfile& ai) { ai.instructions = instructions; });
}

bool SettingsProfile::accentChecked(const QString& name) const
{
    // Both conditions count: if the stored accent is a name outside the list, asking for that very
    // name still gives false and no listed button is checked.
    return accentNames.contains(name) && store_.data().accent == name;
}

QColor SettingsProfile::swatch(const QString& name)
{
    // The theme is built just for this answer; false picks the dark paper, so the stored
    // appearance has no influence.
    return PaperTheme { false, name }.accentColor();
}

void SettingsProfile::showLocalFiles()
{
    // The result replaces the former text whatever the outcome, and a second failure with the same
    // sentence sends no second signal.
    if (assignIfChanged(openFailure_,
            openOrSay(openFolder_, QUrl::fromLocalFile(Files::applicationDataFolder()), OpenFailure::folder)))
        emit openFailureChanged();
}
