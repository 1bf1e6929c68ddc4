/*
 * Decides which hub address downloads use. parse() refuses a query or fragment as well as a
 * missing host, because callers append paths to the origin's text. standard() runs its lambda
 * once, so changing HF_ENDPOINT later in the process has no effect.
 */
#include "HubOrigin.h"

#include <cstdio>

namespace {

const QString publicHub = QStringLiteral("https://huggingface.co");

}

std::optional<QUrl> HubOrigin::parse(const QString& value)
{
    const QUrl url(value.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || url.isRelative() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https")
        || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    return url;
}

const QUrl& HubOrigin::standard()
{
    static const QUrl origin = [] {
        const QString value = qEnvironmentVariable("HF_ENDPOINT");
        if (value.isEmpty())
            return QUrl(publicHub);
        if (auto parsed = parse(value))
            return *parsed;
        std::fprintf(stderr, "Velmio: HF_ENDPOINT=%s is not an absolute http or https URL; it is ignored\n",
            qPrintable(value));
        return QUrl(publicHub);
    }();
    return origin;
}
