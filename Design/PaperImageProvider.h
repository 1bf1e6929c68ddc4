#pragma once

#include <QQuickImageProvider>

// Images the windows draw in the theme's colours, rendered on request at the size asked for:
//   image://paper/icon/<symbol>?ink=<#rrggbb>&knockout=<#rrggbb>&weight=<regular|semibold>
//   image://paper/logo/<accentName>/<light|dark>
//   image://paper/photo?file=<path>: a photo attachment as its message row shows it
class PaperImageProvider : public QQuickImageProvider {
public:
    PaperImageProvider();

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    // The SVG of our own symbol set with its ink, knockout and stroke filled in.
    static QByteArray symbolDocument(const QString& resource, const QString& ink, const QString& knockout, bool semibold);
};
