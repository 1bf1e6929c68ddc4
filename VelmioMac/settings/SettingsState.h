#pragma once

#include "SettingsAbout.h"
#include "SettingsMemory.h"
#include "SettingsProfile.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class AppStore;
class LocalModelService;
class VoiceService;

// The settings window's state: the chosen section and one state object per section.
// Every section edits the store's data in place; the window keeps no copy of it.
class SettingsState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application owns the settings window's state.")
    Q_PROPERTY(QStringList sections READ sections CONSTANT)
    Q_PROPERTY(QString section READ section WRITE setSection NOTIFY sectionChanged)
    // The pane the section shows: "General", "Personality", "Memory", or "About" for any other value.
    Q_PROPERTY(QString pane READ pane NOTIFY sectionChanged)
    Q_PROPERTY(SettingsProfile* profile READ profile CONSTANT)
    Q_PROPERTY(SettingsMemory* memory READ memory CONSTANT)
    Q_PROPERTY(SettingsAbout* about READ about CONSTANT)

public:
    static const QStringList sectionNames; // "General", "Personality", "Memory", "About"

    SettingsState(AppStore& store, LocalModelService& model, VoiceService& voice,
        SettingsProfile::FolderOpener openFolder = SettingsProfile::desktopOpener(),
        SettingsAbout::BuildInfo build = SettingsAbout::thisBuild(), QObject* parent = nullptr);

    [[nodiscard]] static QStringList sections() { return sectionNames; }
    [[nodiscard]] QString section() const { return section_; }
    void setSection(const QString& section);
    [[nodiscard]] QString pane() const;
    [[nodiscard]] SettingsProfile* profile() { return &profile_; }
    [[nodiscard]] SettingsMemory* memory() { return &memory_; }
    [[nodiscard]] SettingsAbout* about() { return &about_; }

    // The window was opened afresh: it starts on "General" with every section's own state reset.
    Q_INVOKABLE void opened();

signals:
    void sectionChanged();

private:
    QString section_ = sectionNames.first();
    SettingsProfile profile_;
    SettingsMemory memory_;
    SettingsAbout about_;
};
