/*
 * Builds the application's services and window state lazily: an accessor makes its object on the
 * first call and returns the same one afterwards. Accessors call one another for what they need,
 * so asking for one object can bring up others, as models() brings up the chat model and, through
 * it, the store. A service passed in through parts_ is found already set and used as it is.
 * followLifecycle() ties the saving and closing steps to the application's signals, so they run
 * before the destructor takes the window state apart.
 */
#include "VelmioMacApp.h"
#include "UrlOpener.h"

#include "AttachmentImporter.h"
#include "ModelDownload.h"
#include "PinnedAssets.h"
#include "QwenModelEngine.h"

#include "PlatformMemory.h"
#include "Preferences.h"

#include <QGuiApplication>
#include <QJSEngine>
#include <QPointer>

namespace {

// A QPointer turns null when the application object is destroyed, so it can't dangle.
QPointer<VelmioMacApp> qmlInstance;

}

VelmioMacApp::VelmioMacApp(Parts parts, QObject* parent)
    : QObject(parent)
    , parts_(std::move(parts))
{
}

// Window state first: it refers to the services.
VelmioMacApp::~VelmioMacApp()
{
    // An object goes before those it was built on: photoTab_ before models_, workspace_ before
    // photoLoader_, paper_ before motion_. navigation_ and parts_ are left to the members' own
    // destruction, which follows this body, so they outlast everything reset here.
    voiceView_.reset();
    photoTab_.reset();
    models_.reset();
    voiceTab_.reset();
    playbackBar_.reset();
    settings_.reset();
    workspace_.reset();
    photoLoader_.reset();
    commands_.reset();
    paper_.reset();
    motion_.reset();
}

void VelmioMacApp::setQmlInstance(VelmioMacApp* app)
{
    qmlInstance = app;
}

VelmioMacApp* VelmioMacApp::create(QQmlEngine*, QJSEngine*)
{
    // setQmlInstance() must have run before QML first asks for the singleton.
    Q_ASSERT(qmlInstance);
    // The application owns itself; the engine must not delete it.
    QJSEngine::setObjectOwnership(qmlInstance, QJSEngine::CppOwnership);
    return qmlInstance;
}

AppStore& VelmioMacApp::store()
{
    if (!parts_.store)
        parts_.store = std::make_unique<AppStore>();
    return *parts_.store;
}

LocalModelService& VelmioMacApp::model()
{
    // An engine is made only when neither a model nor an engine was passed in. A model that was
    // passed in is returned without starting its prefilling here.
    if (!parts_.model) {
        if (!parts_.engine)
            parts_.engine = std::make_unique<QwenModelEngine>([] { return PlatformMemory::availableBytes(); });
        parts_.model = std::make_unique<LocalModelService>(Preferences::standard(), store(), *parts_.engine);
        // The system prompt is prefilled as soon as a model is ready, before the first send.
        parts_.model->startPrefilling();
    }
    return *parts_.model;
}

VisionModelService& VelmioMacApp::vision()
{
    if (!parts_.vision)
        parts_.vision = std::make_unique<VisionModelService>();
    return *parts_.vision;
}

VoiceService& VelmioMacApp::voice()
{
    if (!parts_.voice) {
        parts_.voice = std::make_unique<VoiceService>(
            PinnedAssets::pocketVoicePack().directory(), PinnedAssets::kokoroVoicePack().directory());
    }
    return *parts_.voice;
}

MacNavigation& VelmioMacApp::navigation()
{
    if (!navigation_)
        navigation_ = std::make_unique<MacNavigation>();
    return *navigation_;
}

MacWorkspace* VelmioMacApp::workspace()
{
    if (!workspace_) {
        // In the order the main window asks for them.
        auto& store = this->store();
        auto& model = this->model();
        auto& vision = this->vision();
        auto& voice = this->voice();
        auto& navigation = this->navigation();
        // Before the window can import anything: copies left when the application last ended.
        AttachmentImporter::removeUnreferencedCopies(store);
        // The workspace is given a reference to the loader, so the loader is made first. The
        // lambda's store refers to the AppStore held in parts_, not to a local object, so it stays
        // valid after this function returns.
        photoLoader_ = std::make_unique<PhotoDescribingLoader>(AttachmentLoader::shared(), vision,
            [&store](const ChatAttachment& attachment) { return store.attachmentURL(attachment); });
        workspace_ = std::make_unique<MacWorkspace>(store, model, voice, navigation, *photoLoader_);
    }
    return workspace_.get();
}

MacCommands* VelmioMacApp::commands()
{
    if (!commands_)
        commands_ = std::make_unique<MacCommands>(model(), navigation());
    return commands_.get();
}

PaperAppearance* VelmioMacApp::paper()
{
    // One check covers both objects, because paper_ is given a bare pointer to motion_.
    if (!paper_) {
        motion_ = std::make_unique<MotionPreference>(QDBusConnection::sessionBus());
        paper_ = std::make_unique<PaperAppearance>(&store(), motion_.get());
    }
    return paper_.get();
}

SettingsState* VelmioMacApp::settings()
{
    if (!settings_)
        settings_ = std::make_unique<SettingsState>(store(), model(), voice());
    return settings_.get();
}

ModelsSheetState* VelmioMacApp::models()
{
    if (!models_) {
        models_ = std::make_unique<ModelsSheetState>(
            model(), desktopUrlOpener(), ModelDownload::Options {}.hubOrigin, PlatformMemory::physicalBytes());
        // The services are looked up when a removal runs, so making this state doesn't itself
        // create the voice or vision service.
        models_->route(ModelsSheetState::pocketRemoval, [this] { voice().remove(); });
        models_->route(ModelsSheetState::photoRemoval, [this] { vision().remove(); });
        models_->route(ModelsSheetState::kokoroRemoval, [this] { voice().removeKokoro(); });
        models_->route(ModelsSheetState::recognitionRemoval, [this] { voice().removeRecognition(); });
    }
    return models_.get();
}

PhotoTabState* VelmioMacApp::photoTab()
{
    // It is given the same object that models() returns, so asking for this tab first also creates
    // the sheet's state, with its removals already routed.
    if (!photoTab_)
        photoTab_ = std::make_unique<PhotoTabState>(vision(), *models(), desktopUrlOpener(), ModelDownload::Options {}.hubOrigin);
    return photoTab_.get();
}

PlaybackBarState* VelmioMacApp::playbackBar()
{
    if (!playbackBar_)
        playbackBar_ = std::make_unique<PlaybackBarState>(*voice().readAloud());
    return playbackBar_.get();
}

VoiceTabState* VelmioMacApp::voiceTab()
{
    if (!voiceTab_)
        voiceTab_ = std::make_unique<VoiceTabState>(voice(), store());
    return voiceTab_.get();
}

VoiceViewState* VelmioMacApp::voiceView()
{
    if (!voiceView_)
        voiceView_ = std::make_unique<VoiceViewState>(voice(), model(), store());
    return voiceView_.get();
}

void VelmioMacApp::contentShown()
{
    model().restoreIfNeeded();
}

void VelmioMacApp::resignedActive()
{
    store().flushPendingSave();
}

void VelmioMacApp::terminating()
{
    model().endForQuit();
    store().saveNow();
    // Tested directly, because workspace() would build the window's state during the quit just to
    // find an empty composer. parts_.vision is tested below for the same reason: no service is
    // made only to be shut down.
    if (workspace_)
        AttachmentImporter::discardUnsent(store(), workspace_->composer()->attachments());
    voice().end(true);
    // A description may still be running on the CPU: it stops, and its thread is joined.
    if (parts_.vision)
        parts_.vision->shutDown();
}

void VelmioMacApp::followLifecycle(QGuiApplication& application)
{
    // Only a step from active to another state counts. Active, then inactive, then hidden calls
    // resignedActive() once; a start that is inactive at first doesn't call it, since wasActive_
    // begins false.
    connect(&application, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive && wasActive_)
            resignedActive();
        wasActive_ = state == Qt::ApplicationActive;
    });
    // Slots run in the order they were connected. main() connects beginQuitting() to this signal
    // earlier, so that order must stay for later starts to hear of the quit before the save
    // begins.
    connect(&application, &QCoreApplication::aboutToQuit, this, &VelmioMacApp::terminating);
}
