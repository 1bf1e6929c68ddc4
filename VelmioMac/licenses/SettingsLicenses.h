#pragma once

#include "MacNotice.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

// The licences sheet: the notices read from the notices file off the main thread, a search
// over their titles and the selected notice.
class SettingsLicenses : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The About section opens the licences sheet.")
    // The titles that pass the search, in file order.
    Q_PROPERTY(QStringList titles READ titles NOTIFY listChanged)
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY listChanged)
    Q_PROPERTY(QString selected READ selected WRITE setSelected NOTIFY selectionChanged)
    // The selected notice: the first with the selected title, whether or not it passes the search.
    Q_PROPERTY(bool showsNotice READ showsNotice NOTIFY selectionChanged)
    Q_PROPERTY(QString noticeTitle READ noticeTitle NOTIFY selectionChanged)
    Q_PROPERTY(QString noticeText READ noticeText NOTIFY selectionChanged)
    // The source when it forms a valid address, else empty (no link).
    Q_PROPERTY(QString noticeLink READ noticeLink NOTIFY selectionChanged)
    // The detail pane's note when no notice is shown.
    Q_PROPERTY(QString note READ note NOTIFY selectionChanged)
    Q_PROPERTY(bool failed READ failed NOTIFY selectionChanged)

public:
    static const QString resourceFile; // ":/VelmioMac/ThirdPartyNotices.json"
    static const QString failedText; // "Notices couldn't be opened."
    static const QString chooseText; // "Select a license to read it."

    using QObject::QObject;

    // Reads and decodes `file` off the main thread; the result is shown when it arrives, unless
    // this sheet is gone by then. Every sheet's loads end one at a time, in the order they began.
    // A missing, unreadable, malformed or empty file fails.
    void load(const QString& file);
    // The load's result, on the main thread.
    void show(std::vector<MacNotice> notices);
    // The whole of loading, synchronously.
    static std::vector<MacNotice> read(const QString& file);

    // Whether `title` contains `search`, case-insensitively under the rules of the current locale.
    static bool titleMatches(const QString& title, const QString& search);

    [[nodiscard]] QStringList titles() const;
    [[nodiscard]] QString search() const { return search_; }
    void setSearch(const QString& search);
    [[nodiscard]] QString selected() const { return selected_.value_or(QString()); }
    void setSelected(const QString& title);
    [[nodiscard]] bool showsNotice() const { return notice() != nullptr; }
    [[nodiscard]] QString noticeTitle() const;
    [[nodiscard]] QString noticeText() const;
    [[nodiscard]] QString noticeLink() const;
    [[nodiscard]] QString note() const;
    [[nodiscard]] bool failed() const { return failed_; }
    [[nodiscard]] bool loaded() const { return loaded_; }
    [[nodiscard]] const std::vector<MacNotice>& notices() const { return notices_; }

signals:
    void listChanged();
    void selectionChanged();

private:
    [[nodiscard]] const MacNotice* notice() const;

    std::vector<MacNotice> notices_;
    QString search_;
    std::optional<QString> selected_;
    bool failed_ = false;
    bool loaded_ = false;
};
