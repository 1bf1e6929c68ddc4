#pragma once

#include "PaperAppearance.h"
#include "VelmioMacApp.h"

#include <QAbstractListModel>
#include <QObject>
#include <QtQml/qqml.h>

// Types the windows' QML sees that are not declared for QML where they are defined.

struct PaperAppearanceForeign {
    Q_GADGET
    QML_FOREIGN(PaperAppearance)
    QML_NAMED_ELEMENT(PaperAppearance)
    QML_UNCREATABLE("The application owns the paper appearance.")
};

// The application as the singleton VelmioMacApp: the running instance, never a new one (a
// wrapper's factory is the one way Qt 6.4 takes over a default-constructible type).
struct VelmioMacAppForeign {
    Q_GADGET
    QML_FOREIGN(VelmioMacApp)
    QML_NAMED_ELEMENT(VelmioMacApp)
    QML_SINGLETON

public:
    static VelmioMacApp* create(QQmlEngine* engine, QJSEngine* scriptEngine)
    {
        return VelmioMacApp::create(engine, scriptEngine);
    }
};

// The bases of the list models made in QML, so that the QML tools know their members.
struct AbstractItemModelForeign {
    Q_GADGET
    QML_FOREIGN(QAbstractItemModel)
    QML_ANONYMOUS
};
struct AbstractListModelForeign {
    Q_GADGET
    QML_FOREIGN(QAbstractListModel)
    QML_ANONYMOUS
};
