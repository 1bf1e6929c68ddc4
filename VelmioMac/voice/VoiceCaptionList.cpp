/*
 * Keeps a copy of the captions and turns each new full list into the smallest change it can report
 * to the view. If the known captions are still the front of the new list, changed texts and added
 * rows are reported one by one; otherwise the model is reset.
 */
#include "VoiceCaptionList.h"

#include <algorithm>

int VoiceCaptionList::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(captions_.size());
}

QVariant VoiceCaptionList::data(const QModelIndex& index, int role) const
{
    // The sign is tested before the cast, as a negative row would become a huge unsigned number.
    if (!index.isValid() || index.row() < 0 || std::size_t(index.row()) >= captions_.size())
        return {};
    const VoiceCaption& caption = captions_[std::size_t(index.row())];
    switch (role) {
    case speakerRole:
        return caption.isUser ? QStringLiteral("You") : assistantName_;
    case textRole:
        return caption.text;
    case isUserRole:
        return caption.isUser;
    default:
        return {};
    }
}

QHash<int, QByteArray> VoiceCaptionList::roleNames() const
{
    return { { speakerRole, "speaker" }, { textRole, "text" }, { isUserRole, "isUser" } };
}

void VoiceCaptionList::update(const std::vector<VoiceCaption>& captions, const QString& assistantName)
{
    const std::size_t kept = captions_.size();
    // The size test must come first, because std::equal reads as many new captions as there are
    // old ones. Ids 1, 2, 3 becoming 2, 3, 4 fail at the first pair and reset the list. A new
    // assistant name resets it too, since it alters the speaker of existing rows.
    const bool grows = assistantName == assistantName_ && captions.size() >= kept
        && std::equal(captions_.begin(), captions_.end(), captions.begin(),
            [](const VoiceCaption& a, const VoiceCaption& b) { return a.id == b.id; });
    if (!grows) {
        beginResetModel();
        captions_ = captions;
        assistantName_ = assistantName;
        endResetModel();
        return;
    }
    for (std::size_t row = 0; row < kept; ++row) {
        if (captions_[row].text != captions[row].text) {
            captions_[row].text = captions[row].text;
            const QModelIndex changed = index(int(row));
            emit dataChanged(changed, changed, { textRole });
        }
    }
    if (captions.size() > kept) {
        // The last row is inclusive: going from 3 captions to 5 announces rows 3 and 4. The
        // insertion has to stand between the begin and end calls for views to stay in step.
        beginInsertRows({}, int(kept), int(captions.size()) - 1);
        captions_.insert(captions_.end(), captions.begin() + std::ptrdiff_t(kept), captions.end());
        endInsertRows();
    }
}
