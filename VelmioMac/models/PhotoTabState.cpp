/*
 * Presents the photo-model service to the view. Its flag and error signals merge into one
 * changed(), while report and rate signals push fresh values into the progress view. Removal is
 * passed to the sheet for confirmation, and the outcome of opening the details page is kept as a
 * text.
 */
#include "PhotoTabState.h"

#include "Observable.h"

PhotoTabState::PhotoTabState(
    VisionModelService& vision, ModelsSheetState& sheet, UrlOpener openUrl, QUrl hubOrigin, QObject* parent)
    : QObject(parent)
    , vision_(vision)
    , sheet_(sheet)
    , openUrl_(std::move(openUrl))
    , hubOrigin_(std::move(hubOrigin))
{
    for (const auto signal : { &VisionModelService::installedChanged, &VisionModelService::isDownloadingChanged,
             &VisionModelService::isAnalyzingChanged, &VisionModelService::isRemovingChanged,
             &VisionModelService::errorMessageChanged })
        connect(&vision_, signal, this, &PhotoTabState::changed);
    const auto showProgress = [this] { progress_.show(vision_.update(), vision_.rate()); };
    connect(&vision_, &VisionModelService::updateChanged, this, showProgress);
    connect(&vision_, &VisionModelService::rateChanged, this, showProgress);
    // Picks up a report and rate the service already had before these connections were made.
    showProgress();
}

PhotoTabState::Action PhotoTabState::action() const
{
    // Tested first, so a running download shows its progress even if the model counts as
    // installed.
    if (vision_.isDownloading())
        return Action::Progress;
    return vision_.installed() ? Action::Downloaded : Action::Download;
}

bool PhotoTabState::removeEnabled() const
{
    return !vision_.isAnalyzing() && !vision_.isRemoving();
}

QUrl PhotoTabState::detailsUrl() const
{
    QUrl url = hubOrigin_;
    // Replaces any path in the origin; a repository "a/b" gives the path "/a/b".
    url.setPath(u'/' + vision_.asset().repository);
    return url;
}

void PhotoTabState::openDetails()
{
    if (assignIfChanged(openFailure_, openOrSay(openUrl_, detailsUrl(), OpenFailure::link)))
        emit changed();
}
