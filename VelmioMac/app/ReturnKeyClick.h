#pragma once

#include <QObject>

// Return and Enter press the focused button as Space does (the desktop's convention; Qt Quick's
// buttons take Space only). Watches every window of the application once installed.
class ReturnKeyClick : public QObject {
    Q_OBJECT

public:
    // Installs the one filter on the application; further calls do nothing.
    static void install();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
