#pragma once

#include "SettingsLicenses.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

// The About section: the product's texts, the version and build of this build, and the
// licences sheet, made afresh each time it opens.
class SettingsAbout : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The settings window's state owns its sections.")
    Q_PROPERTY(QString tagline READ tagline CONSTANT)
    Q_PROPERTY(QString versionLine READ versionLine CONSTANT)
    Q_PROPERTY(QString copyright READ copyright CONSTANT)
    Q_PROPERTY(QString websiteURL READ websiteURL CONSTANT)
    Q_PROPERTY(QString privacyPolicyURL READ privacyPolicyURL CONSTANT)
    Q_PROPERTY(bool licenses READ licenses WRITE setLicenses NOTIFY licensesChanged)
    // The open sheet's state; none while it is closed.
    Q_PROPERTY(SettingsLicenses* sheet READ sheet NOTIFY licensesChanged)

public:
    // The version and build identifier (the source revision) the build was made with; none when
    // the build gave none.
    struct BuildInfo {
        std::optional<QString> version;
        std::optional<QString> build;
        QString architecture;
    };
    static BuildInfo thisBuild();

    static const QString taglineText; // "A personal AI, at home on your computer."

    explicit SettingsAbout(BuildInfo build, QString noticesFile = SettingsLicenses::resourceFile,
        QObject* parent = nullptr);
    ~SettingsAbout() override;

    [[nodiscard]] static QString tagline() { return taglineText; }
    // "Version 2.1 (14) · x86_64", an em dash standing in for a missing version or build.
    [[nodiscard]] QString versionLine() const;
    [[nodiscard]] static QString copyright();
    [[nodiscard]] static QString websiteURL();
    [[nodiscard]] static QString privacyPolicyURL();
    [[nodiscard]] bool licenses() const { return sheet_ != nullptr; }
    void setLicenses(bool shown);
    [[nodiscard]] SettingsLicenses* sheet() { return sheet_.get(); }

signals:
    void licensesChanged();

private:
    BuildInfo build_;
    QString noticesFile_;
    std::unique_ptr<SettingsLicenses> sheet_;
};
