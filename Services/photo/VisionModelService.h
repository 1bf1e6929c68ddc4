#pragma once

#include "AssetDownload.h"
#include "MainTask.h"
#include "VisionEngine.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

// The optional photo-description model, "Photo understanding", on the main actor: whether
// it is installed, its download with progress and cancellation, its removal, and the
// description of one photo at a time by VisionEngine. Download, removal and description
// exclude one another: each is refused while another runs (a description with the busy
// sentence).
class VisionModelService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool installed READ installed NOTIFY installedChanged)
    Q_PROPERTY(bool isDownloading READ isDownloading NOTIFY isDownloadingChanged)
    Q_PROPERTY(bool isAnalyzing READ isAnalyzing NOTIFY isAnalyzingChanged)
    Q_PROPERTY(bool isRemoving READ isRemoving NOTIFY isRemovingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(AssetDownload* assetDownload READ assetDownload CONSTANT)

public:
    // The end of a description: the text, or the sentence saying why there is none.
    struct Description {
        std::optional<QString> text;
        QString failure;
        bool cancelled = false;
    };

    static inline const QString notInstalledSentence
        = QStringLiteral("Download Photo understanding in Settings > Models first.");
    static inline const QString busySentence = QStringLiteral("Photo understanding is busy. Try again when it finishes.");

    // For the pinned photo model, with a new transfer and a new engine.
    explicit VisionModelService(QObject* parent = nullptr);
    // `downloader` installs and removes the photo model's asset; `engine` describes photos.
    VisionModelService(
        std::shared_ptr<ModelDownload> downloader, std::shared_ptr<VisionEngine> engine, QObject* parent = nullptr);
    ~VisionModelService() override;

    [[nodiscard]] bool installed() const { return download_.installed(); }
    [[nodiscard]] bool isDownloading() const { return download_.isDownloading(); }
    [[nodiscard]] bool isAnalyzing() const { return isAnalyzing_; }
    [[nodiscard]] bool isRemoving() const { return download_.isRemoving(); }
    [[nodiscard]] const std::optional<QString>& errorMessage() const { return download_.errorMessage(); }
    [[nodiscard]] QString errorMessageText() const { return download_.errorMessageText(); }
    [[nodiscard]] const std::optional<DownloadUpdate>& update() const { return download_.update(); }
    [[nodiscard]] const DownloadRate& rate() const { return download_.rate(); }
    [[nodiscard]] const QUuid& downloadID() const { return download_.token(); }
    [[nodiscard]] const ModelAsset& asset() const { return download_.asset(); }
    // The running download.
    [[nodiscard]] MainTask& operation() { return download_.task(); }
    // The model's download state, whose fields this service forwards.
    [[nodiscard]] AssetDownload* assetDownload() { return &download_; }

    // Starts downloading and installing the model, unless a download, a description or a
    // removal runs.
    Q_INVOKABLE void download();
    // While a download runs: a new download id, so that reports in flight are dropped, then
    // the download's task cancelled. Does nothing otherwise (a removal is never stopped half way).
    Q_INVOKABLE void cancel();
    // Starts deleting the installed model, unless a download, a description or a removal runs.
    Q_INVOKABLE void remove();

    // A task that describes the photo file `photo` and fills `outcome` when it ends; one
    // description at a time. Await it from a named local.
    MainTask describe(QString photo, std::shared_ptr<Description> outcome);

    // Quitting: a running description is stopped and the engine's thread joined.
    void shutDown();

    // Applies one progress report: dropped unless a download runs under `token` and the
    // report is not older than the one shown.
    void receive(const QUuid& token, const DownloadUpdate& update) { download_.receive(token, update); }

signals:
    void installedChanged();
    void isDownloadingChanged();
    void isAnalyzingChanged();
    void isRemovingChanged();
    void errorMessageChanged();
    // On every assignment, also of an equal value.
    void updateChanged();
    void rateChanged();

private:
    MainTask describeTask(QString photo, std::shared_ptr<Description> outcome);
    void setAnalyzing(bool analyzing);

    AssetDownload download_;
    const std::shared_ptr<VisionEngine> engine_;
    bool isAnalyzing_ = false;
    MainTask description_;
};
