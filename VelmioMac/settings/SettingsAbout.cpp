/*
 * Supplies the About texts from build facts fixed at construction, and owns the licenses sheet
 * while it is shown. Opening creates and loads a new sheet; closing gives up ownership and defers
 * its deletion. A request for the state already in force does nothing.
 */
#include "SettingsAbout.h"

#include "BuildRevision.h"
#include "MacCommands.h"

const QString SettingsAbout::taglineText = QStringLiteral("A personal AI, at home on your computer.");

namespace {

std::optional<QString> given(const char* value)
{
    // fromUtf8() makes an empty string of a null pointer as well as of "", so both count as not
    // given.
    const QString text = QString::fromUtf8(value);
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

}

SettingsAbout::BuildInfo SettingsAbout::thisBuild()
{
    return { given(VELMIO_VERSION), given(buildRevision()), QStringLiteral(VELMIO_ARCHITECTURE) };
}

SettingsAbout::SettingsAbout(BuildInfo build, QString noticesFile, QObject* parent)
    : QObject(parent)
    , build_(std::move(build))
    , noticesFile_(std::move(noticesFile))
{
}

SettingsAbout::~SettingsAbout() = default;

QString SettingsAbout::versionLine() const
{
    const QString missing = QStringLiteral("\u2014");
    // A version of 1.2 with no build on arm64 reads "Version 1.2 (—) · arm64". Passing all three
    // values in one arg() call keeps a "%1" inside a value from being replaced in turn.
    return QStringLiteral("Version %1 (%2) \u00b7 %3")
        .arg(build_.version.value_or(missing), build_.build.value_or(missing), build_.architecture);
}

QString SettingsAbout::copyright() { return QStringLiteral("\u00a9 2026 Velmio. All rights reserved."); }

QString SettingsAbout::websiteURL() { return MacCommands::websiteURL(); }

QString SettingsAbout::privacyPolicyURL() { return MacCommands::privacyPolicyURL(); }

void SettingsAbout::setLicenses(bool shown)
{
    if (shown == licenses())
        return;
    if (shown) {
        sheet_ = std::make_unique<SettingsLicenses>();
        sheet_->load(noticesFile_);
    } else {
        // QML may still hold the closing sheet during this signal; it goes once control returns.
        sheet_.release()->deleteLater();
    }
    // Comes after the pointer has changed, so handlers find either a loaded sheet or none.
    emit licensesChanged();
}
