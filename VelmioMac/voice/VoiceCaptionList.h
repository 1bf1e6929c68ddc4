#pragma once

#include "VoiceService.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <vector>

// The voice conversation's captions as rows: the speaker's name and the line, oldest first.
// An update tells the view what changed: rows added at the end, a line that grew, or, when
// older rows went, the whole list.
class VoiceCaptionList : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The voice sheet's state owns its caption list.")

public:
    enum Role { speakerRole = Qt::UserRole + 1, textRole, isUserRole };

    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    // The captions now, and the assistant's display name for its lines.
    void update(const std::vector<VoiceCaption>& captions, const QString& assistantName);

private:
    std::vector<VoiceCaption> captions_;
    QString assistantName_;
};
