#pragma once

#include "DownloadProgressState.h"
#include "ModelsSheetState.h"
#include "UrlOpener.h"

#include "VisionModelService.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

// The models sheet's Photos tab: what the photo-model service's state shows (one of three
// action rows, the error line, the progress of a running download) and the tab's actions.
// It keeps no state of its own beyond the progress view it feeds.
class PhotoTabState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application owns the Photos tab's state.")
    Q_PROPERTY(Action action READ action NOTIFY changed)
    // "Remove…" is disabled while a photo is described or the model is being removed.
    Q_PROPERTY(bool removeEnabled READ removeEnabled NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    // Said when the desktop opened no browser for the details page.
    Q_PROPERTY(QString openFailure READ openFailure NOTIFY changed)
    Q_PROPERTY(DownloadProgressState* progress READ progress CONSTANT)

public:
    // The action row shown: Progress while downloading, else Downloaded while installed, else Download.
    enum class Action { Progress, Downloaded, Download };
    Q_ENUM(Action)

    PhotoTabState(VisionModelService& vision, ModelsSheetState& sheet, UrlOpener openUrl, QUrl hubOrigin,
        QObject* parent = nullptr);

    [[nodiscard]] Action action() const;
    [[nodiscard]] bool removeEnabled() const;
    [[nodiscard]] QString errorMessage() const { return vision_.errorMessageText(); }
    [[nodiscard]] DownloadProgressState* progress() { return &progress_; }
    // The photo model's page on the hub.
    [[nodiscard]] QUrl detailsUrl() const;
    [[nodiscard]] const QString& openFailure() const { return openFailure_; }

    Q_INVOKABLE void download() { vision_.download(); }
    Q_INVOKABLE void cancel() { vision_.cancel(); }
    // Asks the sheet to confirm the removal of "Photo understanding".
    Q_INVOKABLE void askRemoval() { sheet_.askRemoval(ModelsSheetState::photoRemoval); }
    Q_INVOKABLE void openDetails();

signals:
    void changed();

private:
    VisionModelService& vision_;
    ModelsSheetState& sheet_;
    UrlOpener openUrl_;
    QString openFailure_;
    QUrl hubOrigin_;
    DownloadProgressState progress_;
};
