#pragma once

#include <QFont>
#include <QString>

// The windows' typeface roles. "Noteworthy-Light" and "Noteworthy-Bold" are served by Comic Neue
// Light and Bold, bundled in the application's resources so the look does not depend on the machine.
// Its Regular face is bundled too, for sizes at caption size: Light draws their full stop too faint.
namespace TypeStyle {

constexpr int bodySize = 17; // every window's default font, Light
constexpr int captionSize = 14; // TypeStyle.caption, Light
constexpr int titleSize = 34; // TypeStyle.title, Bold

// Registers the bundled faces on first use (needs a QGuiApplication) and gives their family.
QString family();

// The roles, each made once on first use.
const QFont& body();
const QFont& caption();
const QFont& title();
// Sizes and other figures with a decimal point at caption size, Regular.
const QFont& figures();
// The Light face at another pixel size, for the few texts outside the roles.
QFont light(int pixelSize);

}
