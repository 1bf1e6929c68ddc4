/*
 * Pins down the JSON form of AppData in both directions. The tests start from one fixture
 * document, or from a fresh AppData, and pass it through decode and encode. Edited copies of the
 * fixture separate harmless variations, which must decode, from damage, which must refuse the
 * whole document with an error naming the fault. The edits are plain text replacements, so they
 * depend on the exact compact spelling of the fixture.
 */
#include "AppDataCoding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>

using ::testing::HasSubstr;

namespace {

// The path is built from a source folder set at compile time, so the test does not depend on the
// working directory. If the file cannot be opened, the test is marked failed and the empty read
// makes the later decode fail as well.
QByteArray fixture()
{
    QFile file(QStringLiteral(VELMIO_SOURCE_DIR "/tests/Core/fixtures/personal-data.json"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// Takes the document by value, so the caller's base stays intact for the next case. The check
// matters because a pattern that no longer occurs would leave the document unedited, and an
// acceptance case would then pass without testing anything. QByteArray::replace changes every
// occurrence, not just the first.
QByteArray replaced(QByteArray document, const char* from, const char* to)
{
    EXPECT_TRUE(document.contains(from)) << from;
    return document.replace(from, to);
}

}

TEST(AppDataCoding, FixtureDecodesAndEncodesByteForByte)
{
    const QByteArray document = fixture();
    const auto decoded = AppDataCoding::decode(document);
    // An ASSERT rather than an EXPECT, because the next line dereferences the optional.
    ASSERT_TRUE(decoded.data) << decoded.error.toStdString();
    const AppData& d = *decoded.data;

    EXPECT_EQ(d.walkthroughCompleted, true);
    EXPECT_EQ(d.ai.name, QStringLiteral("Pip"));
    EXPECT_EQ(d.ai.instructions, QStringLiteral("Keep it short.\nUse \"plain\" words."));
    EXPECT_EQ(d.ai.formality, 0.25);
    EXPECT_EQ(d.user.name, QStringLiteral("Zo\u00EB"));
    EXPECT_EQ(d.user.about, QStringLiteral("Likes \\ backslashes\tand tabs \u0001"));
    EXPECT_EQ(d.user.photo, QByteArray("\x89PNG\r\n\x1a\n"));
    ASSERT_EQ(d.memories.size(), 1u);
    EXPECT_EQ(d.memories[0].created, 788918400.5);
    ASSERT_EQ(d.conversations.size(), 2u);
    const Conversation& first = d.conversations[0];
    EXPECT_EQ(first.customTitle, QStringLiteral("Beach day"));
    EXPECT_EQ(first.titledUserTurns, 1);
    EXPECT_TRUE(first.isArchived());
    ASSERT_EQ(first.messages.size(), 2u);
    EXPECT_EQ(first.messages[1].role, Message::Role::assistant);
    EXPECT_TRUE(first.messages[1].interrupted);
    // An absent list and an empty list are different values: this message has no attachments,
    // while the second conversation's first message has an empty list. Merging the two would break
    // the byte comparison at the end.
    EXPECT_FALSE(first.messages[1].attachments.has_value());
    ASSERT_TRUE(first.messages[0].attachments.has_value());
    EXPECT_EQ(first.messages[0].attachments->at(0).visualDescription, QStringLiteral("A sandy beach at sunset."));
    ASSERT_TRUE(d.conversations[1].messages[0].attachments.has_value());
    EXPECT_TRUE(d.conversations[1].messages[0].attachments->empty());
    EXPECT_EQ(d.conversations[1].updated, 1e-7);
    EXPECT_EQ(d.selectedConversation, first.id);
    EXPECT_EQ(d.voiceID, 103u);

    const auto encoded = AppDataCoding::encode(d);
    ASSERT_TRUE(encoded.document);
    // Compared as std::string so that a mismatch is printed as readable text. Equality also fixes
    // key order, number spelling and escaping, which the field checks above cannot see.
    EXPECT_EQ(encoded.document->toStdString(), document.toStdString());
}

TEST(AppDataCoding, NewRecordRoundTripsAndLeavesAbsentOptionalsOut)
{
    AppData data;
    data.conversations.push_back(Conversation());
    Message reply;
    reply.role = Message::Role::assistant;
    reply.text = QStringLiteral("hi");
    data.conversations[0].messages.push_back(reply);
    const auto encoded = AppDataCoding::encode(data);
    ASSERT_TRUE(encoded.document);
    EXPECT_THAT(encoded.document->toStdString(), HasSubstr("\"walkthroughCompleted\":false"));
    // This searches the whole document for bare key names, so the test data must not hold these
    // words in a value. Absent optionals are left out completely rather than written as null.
    for (const char* absent : { "selectedConversation", "voiceID", "photo", "customTitle", "automaticTitle",
             "titledUserTurns", "archivedAt", "attachments", "visualDescription" })
        EXPECT_THAT(encoded.document->toStdString(), ::testing::Not(HasSubstr(absent))) << absent;
    // The encoder writes compact JSON on a single line.
    EXPECT_FALSE(encoded.document->contains('\n'));

    const auto decoded = AppDataCoding::decode(*encoded.document);
    ASSERT_TRUE(decoded.data) << decoded.error.toStdString();
    EXPECT_EQ(*decoded.data, data);
}

TEST(AppDataCoding, AcceptsWhatTheWriterNeverProduces)
{
    struct Variant {
        const char* what;
        QByteArray document;
    };
    const QByteArray base = fixture();
    // The checks after the loop pick variants by position (0, 1, 2 and 5), so a new variant
    // belongs at the end of the list.
    const Variant variants[] = {
        { "lower-case UUID", replaced(base, "6D1C2B3A-4E5F-4A6B-8C7D-9E0F1A2B3C4D\",\"created\":788918000",
                                 "6d1c2b3a-4e5f-4a6b-8c7d-9e0f1a2b3c4d\",\"created\":788918000") },
        { "archivedAt null", replaced(base, "\"archivedAt\":788918500", "\"archivedAt\":null") },
        { "unknown keys at every level", replaced(replaced(base, "{\"schemaVersion\":1,", "{\"extra\":[1,{}],\"schemaVersion\":1,"),
                                             "\"pinned\":true,", "\"pinned\":true,\"colour\":\"red\",") },
        { "integer written as 1.0", replaced(base, "\"schemaVersion\":1,", "\"schemaVersion\":1.0,") },
        { "keys in another order", replaced(base, "\"haptics\":false,\"aiHaptics\":true", "\"aiHaptics\":true,\"haptics\":false") },
        { "walkthroughCompleted missing", replaced(base, "\"walkthroughCompleted\":true,", "") },
    };
    for (const auto& v : variants) {
        SCOPED_TRACE(v.what);
        const auto decoded = AppDataCoding::decode(v.document);
        ASSERT_TRUE(decoded.data) << decoded.error.toStdString();
    }

    const auto lower = AppDataCoding::decode(variants[0].document);
    // Lower-case UUID digits are accepted on reading but written in upper case. The search
    // includes the created value so that it matches this record and not another one with a similar
    // id.
    EXPECT_THAT(AppDataCoding::encode(*lower.data).document->toStdString(),
        HasSubstr("\"id\":\"6D1C2B3A-4E5F-4A6B-8C7D-9E0F1A2B3C4D\",\"created\":788918000"));
    EXPECT_FALSE(AppDataCoding::decode(variants[1].document).data->conversations[0].isArchived());
    // Unknown keys are dropped, not carried along: the output equals the fixture without the added
    // \"extra\" and \"colour\".
    EXPECT_EQ(AppDataCoding::encode(*AppDataCoding::decode(variants[2].document).data).document, base);
    const auto withoutWalkthrough = AppDataCoding::decode(variants[5].document);
    // A missing key stays distinct from false. It decodes to nullopt and is left out again on
    // writing, whereas a new AppData writes false.
    EXPECT_FALSE(withoutWalkthrough.data->walkthroughCompleted.has_value());
    EXPECT_THAT(AppDataCoding::encode(*withoutWalkthrough.data).document->toStdString(),
        ::testing::Not(HasSubstr("walkthroughCompleted")));
}

// Each case carries a single fault, and the expected text names the field or the kind of fault, so
// a refusal for some other reason does not count as a pass.
TEST(AppDataCoding, RefusesTheWholeDocumentForOneBadValue)
{
    struct Damaged {
        const char* fault;
        QByteArray document;
        const char* mentions;
    };
    const QByteArray base = fixture();
    // Cases that swap a container park the old content under an unknown key, as in
    // \"memories\":null,\"x\":[, so the document stays valid JSON and only the intended value is
    // wrong. 4294967296 is 2^32, one more than the largest 32-bit unsigned id.
    const Damaged cases[] = {
        { "not JSON", base.left(base.size() - 1), "not JSON" },
        { "top level is an array", "[1,2]", "not an object" },
        { "schemaVersion 2", replaced(base, "\"schemaVersion\":1,", "\"schemaVersion\":2,"), "schemaVersion" },
        { "missing required key", replaced(base, ",\"haptics\":false", ""), "haptics is missing" },
        { "message without interrupted", replaced(base, ",\"interrupted\":true", ""), "interrupted is missing" },
        { "required key null", replaced(base, "\"memories\":[", "\"memories\":null,\"x\":["), "memories is null" },
        { "bad UUID", replaced(base, "0F6B9C5E-3C1A-4B8E-9D2F-1A2B3C4D5E6F", "0F6B9C5E-3C1A-4B8E-9D2F-1A2B3C4D5E6"), "not a UUID" },
        { "UUID in braces", replaced(base, "\"0F6B9C5E-3C1A-4B8E-9D2F-1A2B3C4D5E6F\"", "\"{0F6B9C5E-3C1A-4B8E-9D2F-1A2B3C4D5E6F}\""), "not a UUID" },
        { "unknown role", replaced(base, "\"role\":\"assistant\"", "\"role\":\"system\""), "role" },
        { "voice id above 32 bits", replaced(base, "\"voiceID\":103", "\"voiceID\":4294967296"), "voiceID is out of range" },
        { "negative voice id", replaced(base, "\"voiceID\":103", "\"voiceID\":-1"), "voiceID is out of range" },
        { "fractional voice id", replaced(base, "\"voiceID\":103", "\"voiceID\":103.5"), "voiceID is not a whole number" },
        { "non-finite number", replaced(base, "\"formality\":0.25", "\"formality\":1e999"), "number" },
        { "unpadded Base64", replaced(base, "iVBORw0KGgo=", "iVBORw0KGgo"), "photo" },
        { "Base64 with a stray character", replaced(base, "iVBORw0KGgo=", "iVBOR!0KGgo="), "photo" },
        { "string where a Boolean belongs", replaced(base, "\"pinned\":true", "\"pinned\":\"true\""), "pinned is not a Boolean" },
        { "number as a string", replaced(base, "\"humor\":1,", "\"humor\":\"1\","), "humor is not a number" },
        { "record that is not an object", replaced(base, "\"ai\":{", "\"ai\":[],\"y\":{"), "ai is not an object" },
        { "lone high surrogate escape", replaced(base, "\"accent\":\"", "\"accent\":\"\\ud800"), "accent holds a lone surrogate" },
        { "lone low surrogate escape", replaced(base, "\"accent\":\"", "\"accent\":\"\\udc00x"), "accent holds a lone surrogate" },
        { "surrogates in the wrong order", replaced(base, "\"accent\":\"", "\"accent\":\"\\ude00\\ud83d"), "accent holds a lone surrogate" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        const auto decoded = AppDataCoding::decode(c.document);
        EXPECT_FALSE(decoded.data);
        EXPECT_THAT(decoded.error.toStdString(), HasSubstr(c.mentions));
    }
}

// Each escape is inserted at the start of the accent string. The first decode is compared with the
// second, not the output with the input, because one text can be escaped in several ways.
TEST(AppDataCoding, EscapedTextDecodesEncodesAndDecodesEqual)
{
    const QByteArray base = fixture();
    // A surrogate pair must be joined: d83d and de00 give 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600. The others cover U+0000, a control character, the noncharacter U+FFFF and the short
    // escapes, including the optional one for a slash.
    const char* escapes[] = { "\\ud83d\\ude00", "\\u00e9\\u0000\\u001f", "\\uFFFF\\uD83D\\uDE00", "\\\"\\\\\\/" };
    for (const char* escape : escapes) {
        SCOPED_TRACE(escape);
        const QByteArray document = replaced(base, "\"accent\":\"", (std::string("\"accent\":\"") + escape).c_str());
        const auto first = AppDataCoding::decode(document);
        ASSERT_TRUE(first.data) << first.error.toStdString();
        const auto encoded = AppDataCoding::encode(*first.data);
        ASSERT_TRUE(encoded.document);
        const auto second = AppDataCoding::decode(*encoded.document);
        ASSERT_TRUE(second.data) << second.error.toStdString();
        EXPECT_EQ(*second.data, *first.data);
        // Encoding is stable after one pass: the same data gives the same bytes again.
        EXPECT_EQ(AppDataCoding::encode(*second.data).document, encoded.document);
    }
}

TEST(AppDataCoding, EncodingFailsForANonFiniteNumber)
{
    AppData data;
    // JSON has no spelling for infinity, so encode must return no document, and its error names
    // the record and the field.
    data.ai.humor = std::numeric_limits<double>::infinity();
    const auto encoded = AppDataCoding::encode(data);
    EXPECT_FALSE(encoded.document);
    EXPECT_THAT(encoded.error.toStdString(), HasSubstr("AIProfile.humor"));
}
