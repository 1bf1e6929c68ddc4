#pragma once

#include "PaperTheme.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

class AppStore;
class MotionPreference;

// The QML face of the design system for one window: the theme the store's appearance settings
// give (dark paper with Oat until a store says otherwise), its palette, the fonts, and the
// drawing of icons, logo and writing dots. Every colour changes with the theme, in one signal
// that fires only when the theme itself changes.
class PaperAppearance : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool light READ light NOTIFY themeChanged)
    Q_PROPERTY(QString accentName READ accentName NOTIFY themeChanged)
    Q_PROPERTY(QColor ink READ ink NOTIFY themeChanged)
    Q_PROPERTY(QColor mutedInk READ mutedInk NOTIFY themeChanged)
    Q_PROPERTY(QColor onAccent READ onAccent NOTIFY themeChanged)
    Q_PROPERTY(QColor accent READ accent NOTIFY themeChanged)
    Q_PROPERTY(QColor paper READ paper NOTIFY themeChanged)
    Q_PROPERTY(QColor card READ card NOTIFY themeChanged)
    Q_PROPERTY(QColor line READ line NOTIFY themeChanged)
    Q_PROPERTY(QColor bubble READ bubble NOTIFY themeChanged)
    Q_PROPERTY(QColor destructive READ destructive NOTIFY themeChanged)
    Q_PROPERTY(QString logoSource READ logoSource NOTIFY themeChanged)
    // The desktop asks for stillness: the writing dots stand still.
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)
    // TypeStyle's roles: the windows' default font, captions and large titles.
    Q_PROPERTY(QFont body READ body CONSTANT)
    Q_PROPERTY(QFont caption READ caption CONSTANT)
    Q_PROPERTY(QFont title READ title CONSTANT)
    Q_PROPERTY(QFont figures READ figures CONSTANT)
    // Pixels per point of the photos photoSource() draws.
    Q_PROPERTY(int photoScale READ photoScale CONSTANT)

public:
    // Follows `store`'s lightAppearance and accent (without a store, the default theme) and the
    // desktop's `motion` preference (without one, animations run).
    explicit PaperAppearance(AppStore* store = nullptr, MotionPreference* motion = nullptr, QObject* parent = nullptr);

    [[nodiscard]] const PaperTheme& theme() const { return theme_; }
    [[nodiscard]] bool light() const { return theme_.light; }
    [[nodiscard]] QString accentName() const { return theme_.accentName; }
    [[nodiscard]] QColor ink() const { return theme_.inkColor(); }
    [[nodiscard]] QColor mutedInk() const { return theme_.mutedInkColor(); }
    [[nodiscard]] QColor onAccent() const { return theme_.onAccentColor(); }
    [[nodiscard]] QColor accent() const { return theme_.accentColor(); }
    [[nodiscard]] QColor paper() const { return theme_.paperColor(); }
    [[nodiscard]] QColor card() const { return theme_.cardColor(); }
    [[nodiscard]] QColor line() const { return theme_.lineColor(); }
    [[nodiscard]] QColor bubble() const { return theme_.bubbleColor(); }
    [[nodiscard]] QColor destructive() const { return theme_.destructiveColor(); }
    [[nodiscard]] QString logoSource() const;
    [[nodiscard]] bool reduceMotion() const;
    [[nodiscard]] static QFont body();
    [[nodiscard]] static QFont caption();
    [[nodiscard]] static QFont title();
    [[nodiscard]] static QFont figures();
    // The Light face at `pixelSize`, for texts outside the roles.
    Q_INVOKABLE static QFont lightFont(int pixelSize);

    // {mark: "plus" | "close" | "sidebar" | "", symbol, pointSize, semibold} for MacIcon.
    Q_INVOKABLE static QVariantMap iconDrawing(const QString& name);
    // image://paper URL of a symbol in `ink`; empty when our set lacks the symbol.
    Q_INVOKABLE static QString iconSource(const QString& symbol, const QColor& ink, bool semibold,
        const QColor& knockout = QColor());
    // SVG path data of a hand-drawn mark ("plus", "close", "sidebar") in a width x height box.
    Q_INVOKABLE static QString notebookPath(const QString& mark, double width, double height);
    Q_INVOKABLE static double dotOpacity(int index, double seconds, bool reduceMotion);
    // image://paper URL of the photo at the local file URL `photo`, rounded as message rows show it.
    Q_INVOKABLE static QString photoSource(const QUrl& photo);
    [[nodiscard]] static int photoScale();

signals:
    void themeChanged();
    void reduceMotionChanged();

private:
    void follow();

    AppStore* store_;
    MotionPreference* motion_;
    PaperTheme theme_;
};
