/*
 * Routes the chosen section to a pane and clears what a section holds unsaved when it is left or
 * the window opens again. Stored settings are untouched by this; it concerns the memory draft, its
 * confirmation and the licences sheet.
 */
#include "SettingsState.h"

#include "Observable.h"

const QStringList SettingsState::sectionNames = {
    QStringLiteral("General"), QStringLiteral("Personality"), QStringLiteral("Memory"), QStringLiteral("About") };

SettingsState::SettingsState(AppStore& store, LocalModelService& model, VoiceService& voice,
    SettingsProfile::FolderOpener openFolder, SettingsAbout::BuildInfo build, QObject* parent)
    : QObject(parent)
    , profile_(store, std::move(openFolder))
    , memory_(store, model, voice)
    , about_(std::move(build))
{
}

void SettingsState::setSection(const QString& section)
{
    // Taken before the assignment, since pane() reads section_ and would afterwards name the new
    // section.
    const QString left = pane();
    if (!assignIfChanged(section_, section))
        return;
    // The state of the section that is left is discarded.
    if (left == QStringLiteral("Memory"))
        memory_.reset();
    if (left == QStringLiteral("About"))
        about_.setLicenses(false);
    emit sectionChanged();
}

QString SettingsState::pane() const
{
    for (const QString& name : sectionNames.first(3)) {
        if (section_ == name)
            return name;
    }
    return sectionNames.last();
}

void SettingsState::opened()
{
    setSection(sectionNames.first());
    // Repeated here because setSection returns early when "General" is already chosen.
    memory_.reset();
    about_.setLicenses(false);
}
