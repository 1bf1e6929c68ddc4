/*
 * Drops a whole character cluster once one of its code points counts as emoji, and copies the rest
 * unchanged.
 */
#include "VoiceReplyText.h"

#include "Characters.h"

#include <QList>

#include <unicode/uchar.h>

namespace {

bool isEmojiScalar(char32_t scalar)
{
    // ASCII is left out because digits, # and * have the emoji property too.
    return scalar == 0x200D || scalar == 0xFE0F || scalar == 0x20E3
        || (scalar > 0x7F && u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_EMOJI));
}

}

QString VoiceReplyText::plain(const QString& text)
{
    QString kept;
    kept.reserve(text.size());
    Characters::forEach(text, [&kept](QStringView cluster, qsizetype) {
        for (const char32_t scalar : cluster.toUcs4()) {
            if (isEmojiScalar(scalar))
                return;
        }
        kept += cluster;
    });
    return kept;
}
