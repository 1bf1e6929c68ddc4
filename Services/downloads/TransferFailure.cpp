/*
 * Builds the errors for refused range answers, pairing a kind with a finished sentence for the
 * user; the retry decision reads the kind and, for an HTTP error, the status, never the text.
 */
#include "TransferFailure.h"

TransferFailure TransferFailure::http(int status)
{
    return TransferFailure(Case::http, status,
        QStringLiteral("The model server returned an error (%1). Your saved progress is safe. Please retry.").arg(status));
}

TransferFailure TransferFailure::invalidRange()
{
    return TransferFailure(Case::invalidRange, 0,
        QStringLiteral("The server sent a different part of the file than requested. Your saved progress is safe. Please retry."));
}

TransferFailure TransferFailure::incomplete()
{
    return TransferFailure(Case::incomplete, 0,
        QStringLiteral("The connection ended before this part finished. Your saved progress is safe. Please retry."));
}

// Makes no promise about saved progress, because the fetch may already have emptied the partial
// file before this error reaches its caller.
TransferFailure TransferFailure::resumeUnsupported()
{
    return TransferFailure(Case::resumeUnsupported, 0,
        QStringLiteral("The model server doesn't support resuming downloads, so this file can't be downloaded from it. Please try again later."));
}

TransferFailure TransferFailure::wrongLength()
{
    return TransferFailure(Case::wrongLength, 0,
        QStringLiteral("The model server announced a different length than the part of the file requested. Your saved progress is safe. Please retry."));
}
