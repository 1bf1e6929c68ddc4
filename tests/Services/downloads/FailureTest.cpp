/*
 * Checks that failures carry the exact sentence shown to the user, and that the kind of failure
 * can be read separately from that text. Changing a sentence in the code means changing it here as
 * well.
 */
#include "AttachmentImporter.h"
#include "FailureDescription.h"
#include "ModelFailure.h"
#include "NativePhotoModel.h"
#include "TransferFailure.h"

#include <gtest/gtest.h>

#include <type_traits>

TEST(ModelFailure, BothCasesDescribeThemselvesWithTheirSentence)
{
    const QString sentence = QStringLiteral("A model file was incomplete. Please retry the download.");
    const ModelFailure integrity = ModelFailure::integrity(sentence);
    const ModelFailure message = ModelFailure::message(sentence);
    EXPECT_EQ(integrity.description(), sentence);
    // Both kinds give the same text, so code that treats an integrity failure differently has to
    // look at kind().
    EXPECT_EQ(message.description(), integrity.description());
    EXPECT_EQ(integrity.kind(), ModelFailure::Case::integrity);
    EXPECT_EQ(message.kind(), ModelFailure::Case::message);
}

TEST(TransferFailure, SentencesTellTheProgressIsSafe)
{
    // The status is part of the sentence and can also be read as a number, so callers needn't
    // parse the text.
    EXPECT_EQ(TransferFailure::http(503).description(),
        QStringLiteral("The model server returned an error (503). Your saved progress is safe. Please retry."));
    EXPECT_EQ(TransferFailure::http(503).status(), 503);
    EXPECT_EQ(TransferFailure::invalidRange().description(),
        QStringLiteral("The server sent a different part of the file than requested. Your saved progress is safe. Please retry."));
    EXPECT_EQ(TransferFailure::incomplete().description(),
        QStringLiteral("The connection ended before this part finished. Your saved progress is safe. Please retry."));
}

TEST(InputFailure, TheImporterAndThePhotoModelRefuseWithOneFailureThatCarriesItsSentence)
{
    // Checked while compiling: both names must be one type, so a single handler for InputFailure
    // catches failures from either source.
    static_assert(std::is_same_v<AttachmentImporter::Failure, NativePhotoModel::Failure>);
    const QString sentence = QStringLiteral("This photo couldn't be opened. Choose another image.");
    const InputFailure failure = NativePhotoModel::Failure::invalid(sentence);
    EXPECT_EQ(failure.kind(), InputFailure::Case::invalid);
    EXPECT_EQ(failure.description(), sentence);
    // The sentence must also survive when the failure arrives as a std::exception_ptr, with its
    // static type lost.
    EXPECT_EQ(FailureDescription::describe(std::make_exception_ptr(failure)), sentence);
}
