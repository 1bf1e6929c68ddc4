/*
 * Loads the notices on a serial queue, hands them back to the main thread and serves the list, the
 * search and the detail pane from them. load() queues read(), whose result goes to show(), which
 * replaces the notices, selects the first and announces both changes. The visible titles and the
 * selected notice are worked out anew from the stored notices, search and selection, so no derived
 * copy can go stale. A failed read and an empty list end the same way: no notices.
 */
#include "SettingsLicenses.h"

#include "MainActor.h"
#include "Observable.h"
#include "SerialExecutor.h"

#include <QFile>
#include <QLocale>
#include <QPointer>
#include <QUrl>

#include <unicode/ucol.h>
#include <unicode/usearch.h>

#include <memory>

const QString SettingsLicenses::resourceFile = QStringLiteral(":/VelmioMac/ThirdPartyNotices.json");
const QString SettingsLicenses::failedText = QStringLiteral("Notices couldn't be opened.");
const QString SettingsLicenses::chooseText = QStringLiteral("Select a license to read it.");

namespace {

// Larger files are not a notices file.
constexpr qint64 fileLimit = 16 * 1024 * 1024;

// ICU has its own UTF-16 character type. The pointer leads into the string's buffer, so the string
// must stay alive and unchanged while ICU uses it.
const UChar* utf16(const QString& text) { return reinterpret_cast<const UChar*>(text.utf16()); }

// Every sheet's reading, one at a time; a read still queued at exit runs and its result is dropped.
SerialExecutor& readingQueue()
{
    static SerialExecutor executor("com.velmio.notices");
    return executor;
}

}

std::vector<MacNotice> SettingsLicenses::read(const QString& file)
{
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly) || input.size() > fileLimit)
        return {};
    // Asks for one byte beyond the limit, so a file that grew after the size check still shows
    // itself as too large: 16777216 bytes are accepted, 16777217 are not.
    const QByteArray json = input.read(fileLimit + 1);
    if (input.error() != QFileDevice::NoError || json.size() > fileLimit)
        return {};
    return MacNotice::decodeAll(json);
}

void SettingsLicenses::load(const QString& file)
{
    // Taken on the calling thread, as the sheet may be destroyed while the read waits its turn;
    // read() is static, so the worker never touches the sheet.
    const QPointer<QObject> sheet(this);
    readingQueue().async([this, sheet, file] {
        MainActor::post(sheet, [this, notices = read(file)]() mutable { show(std::move(notices)); });
    });
}

void SettingsLicenses::show(std::vector<MacNotice> notices)
{
    notices_ = std::move(notices);
    loaded_ = true;
    failed_ = notices_.empty();
    selected_ = notices_.empty() ? std::nullopt : std::optional<QString>(notices_.front().title);
    // Both signals come after every field is set, so a handler that reads back finds the new list
    // with its own selection.
    emit listChanged();
    emit selectionChanged();
}

bool SettingsLicenses::titleMatches(const QString& title, const QString& search)
{
    // ICU refuses an empty pattern or text, so both cases are answered before it is asked.
    if (search.isEmpty())
        return true;
    if (title.isEmpty())
        return false;
    UErrorCode status = U_ZERO_ERROR;
    const QByteArray locale = QLocale().name().toUtf8();
    std::unique_ptr<UCollator, decltype(&ucol_close)> collator(ucol_open(locale.constData(), &status), ucol_close);
    if (U_FAILURE(status))
        return title.contains(search, Qt::CaseInsensitive);
    // Secondary strength: letters and accents count, case does not.
    ucol_setStrength(collator.get(), UCOL_SECONDARY);
    // Declared after the collator and so closed before it: the search uses the collator without
    // owning it.
    std::unique_ptr<UStringSearch, decltype(&usearch_close)> finder(
        usearch_openFromCollator(utf16(search), static_cast<int32_t>(search.size()), utf16(title),
            static_cast<int32_t>(title.size()), collator.get(), nullptr, &status),
        usearch_close);
    if (U_FAILURE(status))
        return title.contains(search, Qt::CaseInsensitive);
    // A match at the start of the title has offset 0, so only USEARCH_DONE means none.
    const int32_t found = usearch_first(finder.get(), &status);
    return U_SUCCESS(status) && found != USEARCH_DONE;
}

QStringList SettingsLicenses::titles() const
{
    QStringList shown;
    for (const MacNotice& notice : notices_) {
        if (titleMatches(notice.title, search_))
            shown.append(notice.title);
    }
    return shown;
}

void SettingsLicenses::setSearch(const QString& search)
{
    if (assignIfChanged(search_, search))
        emit listChanged();
}

void SettingsLicenses::setSelected(const QString& title)
{
    if (assignIfChanged(selected_, std::optional<QString>(title)))
        emit selectionChanged();
}

// The pointer leads into notices_ and is good only until show() replaces them.
const MacNotice* SettingsLicenses::notice() const
{
    if (!selected_)
        return nullptr;
    for (const MacNotice& notice : notices_) {
        if (notice.title == *selected_)
            return &notice;
    }
    return nullptr;
}

QString SettingsLicenses::noticeTitle() const { return notice() ? notice()->title : QString(); }

QString SettingsLicenses::noticeText() const { return notice() ? notice()->text : QString(); }

QString SettingsLicenses::noticeLink() const
{
    if (!notice())
        return {};
    // A bare word such as "MIT" is a valid relative URL, so a scheme and a host are required as
    // well.
    const QUrl url(notice()->source, QUrl::StrictMode);
    return url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty() ? notice()->source : QString();
}

QString SettingsLicenses::note() const
{
    if (notice())
        return {};
    return failed_ ? failedText : chooseText;
}
