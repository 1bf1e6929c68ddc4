#pragma once

#include "MacCommands.h"
#include "MacEditCommands.h"
#include "MacNavigation.h"
#include "MacWorkspace.h"
#include "ModelsSheetState.h"
#include "PhotoDescribingLoader.h"
#include "PhotoTabState.h"
#include "PlaybackBarState.h"
#include "SettingsState.h"
#include "VoiceTabState.h"

#include "MotionPreference.h"
#include "PaperAppearance.h"

#include "AIModelEngine.h"
#include "AppStore.h"
#include "LocalModelService.h"
#include "VisionModelService.h"
#include "VoiceService.h"
#include "VoiceViewState.h"

#include <QObject>

#include <memory>

class QGuiApplication;
class QJSEngine;
class QQmlEngine;

// The application: its long-lived objects, each created once on first use and kept for the
// life of the application, the main window's own state objects, and the moments of the
// application's life that need work of their own (content shown, resigning active, quitting).
//
// The window's QML reaches it as the singleton VelmioMacApp, and through it the workspace and
// its per-view state, the navigation, the menu commands and the paper design.
class VelmioMacApp : public QObject {
    Q_OBJECT
    Q_PROPERTY(MacWorkspace* workspace READ workspace CONSTANT)
    Q_PROPERTY(MacNavigation* navigation READ navigationObject CONSTANT)
    Q_PROPERTY(MacCommands* commands READ commands CONSTANT)
    Q_PROPERTY(MacEditCommands* editing READ editing CONSTANT)
    Q_PROPERTY(PaperAppearance* paper READ paper CONSTANT)
    Q_PROPERTY(SettingsState* settings READ settings CONSTANT)
    Q_PROPERTY(PlaybackBarState* playbackBar READ playbackBar CONSTANT)
    Q_PROPERTY(VoiceTabState* voiceTab READ voiceTab CONSTANT)
    Q_PROPERTY(ModelsSheetState* models READ models CONSTANT)
    Q_PROPERTY(VoiceViewState* voiceView READ voiceView CONSTANT)
    Q_PROPERTY(PhotoTabState* photoTab READ photoTab CONSTANT)

public:
    // The objects the application would make itself, replaceable in tests.
    struct Parts {
        std::unique_ptr<AppStore> store;
        std::unique_ptr<AIModelEngine> engine;
        std::unique_ptr<LocalModelService> model;
        std::unique_ptr<VisionModelService> vision;
        std::unique_ptr<VoiceService> voice;
    };

    // With no parts the application makes the real ones when first asked for.
    explicit VelmioMacApp(Parts parts = {}, QObject* parent = nullptr);
    ~VelmioMacApp() override;

    AppStore& store();
    LocalModelService& model();
    VisionModelService& vision();
    VoiceService& voice();
    MacNavigation& navigation();
    MacNavigation* navigationObject() { return &navigation(); }
    MacWorkspace* workspace();
    MacCommands* commands();
    MacEditCommands* editing() { return &editing_; }
    PaperAppearance* paper();
    SettingsState* settings();
    // The read-aloud bar and the models sheet's Voice tab.
    PlaybackBarState* playbackBar();
    VoiceTabState* voiceTab();
    // The models sheet's state, with the removals of the other assets routed to their services.
    ModelsSheetState* models();
    // The voice conversation sheet.
    VoiceViewState* voiceView();
    // The models sheet's Photos tab.
    PhotoTabState* photoTab();

    // The application the next QML engine gets as its singleton; the window's loader sets it.
    static void setQmlInstance(VelmioMacApp* app);
    static VelmioMacApp* create(QQmlEngine* engine, QJSEngine* scriptEngine);

    // Runs the hooks below when `application` stops being active and when it quits.
    void followLifecycle(QGuiApplication& application);

    // The main window's content is shown: reloads the chat model the user left loaded (at most
    // once per run, which the service itself ensures).
    Q_INVOKABLE void contentShown();
    // The application stopped being the active one: the pending save is written at once in the background.
    void resignedActive();
    // Quitting: the data file is written synchronously, the unsent attachments' copies are
    // deleted, then voice work ends with its models released.
    void terminating();

private:
    Parts parts_;
    bool wasActive_ = false;
    std::unique_ptr<MacNavigation> navigation_;
    std::unique_ptr<MotionPreference> motion_;
    std::unique_ptr<PaperAppearance> paper_;
    std::unique_ptr<MacCommands> commands_;
    MacEditCommands editing_;
    std::unique_ptr<PhotoDescribingLoader> photoLoader_;
    std::unique_ptr<MacWorkspace> workspace_;
    std::unique_ptr<SettingsState> settings_;
    std::unique_ptr<PlaybackBarState> playbackBar_;
    std::unique_ptr<VoiceTabState> voiceTab_;
    std::unique_ptr<ModelsSheetState> models_;
    std::unique_ptr<VoiceViewState> voiceView_;
    std::unique_ptr<PhotoTabState> photoTab_;
};
