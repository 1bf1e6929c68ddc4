/*
 * Keeps two fixed voice lists as function-local statics, each built on its first call, so the
 * returned references stay valid until program exit.
 */
#include "LocalVoice.h"

const std::vector<LocalVoice>& LocalVoice::preferred()
{
    static const std::vector<LocalVoice> voices { { 6, QStringLiteral("Eponine") }, { 7, QStringLiteral("Azelma") } };
    return voices;
}

const std::vector<LocalVoice>& LocalVoice::kokoro()
{
    static const std::vector<LocalVoice> voices { { 103, QStringLiteral("Heart") }, { 102, QStringLiteral("Bella") },
        { 116, QStringLiteral("Michael") }, { 118, QStringLiteral("Puck") }, { 114, QStringLiteral("Fenrir") } };
    return voices;
}
