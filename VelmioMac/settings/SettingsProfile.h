#pragma once

#include "UrlOpener.h"

#include "AIProfile.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>

class AppStore;

// The General and Personality sections: two-way bindings to the user's profile, the look and
// the assistant's profile in the store's data. Each write changes the one field in place
// through the store, which notifies every window and saves 350 ms after the last change.
class SettingsProfile : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The settings window's state owns its sections.")
    Q_PROPERTY(QStringList accents READ accents CONSTANT)
    Q_PROPERTY(QStringList responseLengths READ responseLengths CONSTANT)
    // General.
    Q_PROPERTY(QString userName READ userName WRITE setUserName NOTIFY changed)
    Q_PROPERTY(QString userAbout READ userAbout WRITE setUserAbout NOTIFY changed)
    Q_PROPERTY(bool lightPaper READ lightPaper WRITE setLightPaper NOTIFY changed)
    Q_PROPERTY(QString accent READ accent WRITE setAccent NOTIFY changed)
    // Personality.
    Q_PROPERTY(QString aiName READ aiName WRITE setAiName NOTIFY changed)
    Q_PROPERTY(double formality READ formality WRITE setFormality NOTIFY changed)
    Q_PROPERTY(double humor READ humor WRITE setHumor NOTIFY changed)
    Q_PROPERTY(double expressiveness READ expressiveness WRITE setExpressiveness NOTIFY changed)
    Q_PROPERTY(double talkativeness READ talkativeness WRITE setTalkativeness NOTIFY changed)
    Q_PROPERTY(QString responseLength READ responseLength WRITE setResponseLength NOTIFY changed)
    Q_PROPERTY(bool emoji READ emoji WRITE setEmoji NOTIFY changed)
    Q_PROPERTY(bool slang READ slang WRITE setSlang NOTIFY changed)
    Q_PROPERTY(QString instructions READ instructions WRITE setInstructions NOTIFY changed)
    // Said when the desktop opened no file manager for the local files.
    Q_PROPERTY(QString openFailure READ openFailure NOTIFY openFailureChanged)

public:
    // Shows a folder in the desktop's file manager; false when there is none.
    using FolderOpener = UrlOpener;

    static const QStringList accentNames; // "Oat", "Sage", "Lilac", "Blue", "Rose"
    static const QStringList responseLengthNames; // "Brief", "Balanced", "Detailed"

    // `openFolder` shows a folder in the desktop's file manager.
    SettingsProfile(AppStore& store, FolderOpener openFolder, QObject* parent = nullptr);

    // Opens through QDesktopServices.
    static FolderOpener desktopOpener();

    [[nodiscard]] static QStringList accents() { return accentNames; }
    [[nodiscard]] static QStringList responseLengths() { return responseLengthNames; }

    [[nodiscard]] QString userName() const;
    void setUserName(const QString& name);
    [[nodiscard]] QString userAbout() const;
    void setUserAbout(const QString& about);
    [[nodiscard]] bool lightPaper() const;
    void setLightPaper(bool light);
    [[nodiscard]] QString accent() const;
    void setAccent(const QString& accent);

    [[nodiscard]] QString aiName() const { return ai().name; }
    void setAiName(const QString& name);
    [[nodiscard]] double formality() const { return ai().formality; }
    void setFormality(double value);
    [[nodiscard]] double humor() const { return ai().humor; }
    void setHumor(double value);
    [[nodiscard]] double expressiveness() const { return ai().expressiveness; }
    void setExpressiveness(double value);
    [[nodiscard]] double talkativeness() const { return ai().talkativeness; }
    void setTalkativeness(double value);
    [[nodiscard]] QString responseLength() const { return ai().responseLength; }
    void setResponseLength(const QString& length);
    [[nodiscard]] bool emoji() const { return ai().emoji; }
    void setEmoji(bool on);
    [[nodiscard]] bool slang() const { return ai().slang; }
    void setSlang(bool on);
    [[nodiscard]] QString instructions() const { return ai().instructions; }
    void setInstructions(const QString& instructions);

    // The accent button that carries the checkmark: true only for the stored accent's exact name.
    Q_INVOKABLE [[nodiscard]] bool accentChecked(const QString& name) const;
    // An accent's swatch: its colour on dark paper, whatever the current paper.
    Q_INVOKABLE [[nodiscard]] static QColor swatch(const QString& name);
    // Shows the application's data folder; creates nothing.
    Q_INVOKABLE void showLocalFiles();
    [[nodiscard]] const QString& openFailure() const { return openFailure_; }

signals:
    void changed();
    void openFailureChanged();

private:
    struct Shown {
        QString userName, userAbout, accent;
        bool lightPaper = false;
        AIProfile ai;
        bool operator==(const Shown&) const = default;
    };
    [[nodiscard]] const AIProfile& ai() const;
    [[nodiscard]] Shown current() const;
    void storeChanged();
    void editAI(const std::function<void(AIProfile&)>& change);

    AppStore& store_;
    FolderOpener openFolder_;
    QString openFailure_;
    Shown shown_;
};
