/*
 * Checks what NativePhotoModel accepts and refuses when it loads a model folder, shrinks a photo
 * to a thumbnail and prepares the input for a description. SetUp writes a fresh copy of the tiny
 * model into a temporary folder; a test then alters one of its JSON files, or writes a photo into
 * a second folder, and calls the model code. Refusals arrive as a thrown Failure, which failureOf
 * turns into its sentence, so tests compare it with the constants in Sentences. Accepted input is
 * checked by its size, its token count or its first pixels.
 */
#include "PhotoModelFixture.h"

#include "NativePhotoModel.h"

#include "DocumentFixtures.h"

#include <gmock/gmock.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <functional>

using ::testing::HasSubstr;
namespace Sentences = NativePhotoModel::Sentences;

namespace {

QJsonObject readJson(const QString& path)
{
    QFile file(path);
    // EXPECT, because ASSERT can only return from a void function. When the file doesn't open, the
    // result is an empty object.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QJsonDocument::fromJson(file.readAll()).object();
}

void writeJson(const QString& path, const QJsonObject& json)
{
    QFile file(path);
    // A failed ASSERT leaves only this helper; the calling test runs on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(json).toJson());
}

// The sentence of the Failure `work` throws, or "" when it throws none.
QString failureOf(const std::function<void()>& work)
{
    try {
        // Only Failure is caught below; another kind of exception leaves this function.
        work();
    } catch (const NativePhotoModel::Failure& failure) {
        return failure.description();
    }
    return {};
}

class NativePhotoModelTest : public ::testing::Test {
protected:
    void SetUp() override { PhotoModelFixture::write(folder_.path()); }

    QString file(const char* name) const { return folder_.filePath(QString::fromLatin1(name)); }
    // Reads, changes and rewrites the whole file, so a load must come after the edit to see it.
    // Keys that `change` leaves alone keep their values.
    void edit(const char* name, const std::function<void(QJsonObject&)>& change) const
    {
        QJsonObject json = readJson(file(name));
        change(json);
        writeJson(file(name), json);
    }

    QTemporaryDir folder_;
    QTemporaryDir photos_;
};

}

TEST_F(NativePhotoModelTest, ConfigurationsOfAnotherModelAreRefusedBeforeTheImageSettingsAreRead)
{
    struct Case {
        const char* fault;
        std::function<void(QJsonObject&)> change;
    };
    const Case cases[] = {
        { "another architecture", [](QJsonObject& c) { c["model_type"] = "llava"; } },
        { "an image size of 384",
            [](QJsonObject& c) {
                QJsonObject vision = c["vision_config"].toObject();
                vision["image_size"] = 384;
                // toObject() gave a copy, so the changed object has to be stored back under its
                // key.
                c["vision_config"] = vision;
            } },
        { "another scale factor", [](QJsonObject& c) { c["scale_factor"] = 2; } },
        { "another image token", [](QJsonObject& c) { c["image_token_id"] = 49191; } },
        { "an image token index that overrides the id", [](QJsonObject& c) { c["image_token_index"] = 7; } },
    };
    // With the image settings gone, a loader that read them first would stumble over the missing
    // file. The sentence expected below therefore also proves the order of the two checks.
    QFile::remove(file("preprocessor_config.json"));
    const QByteArray original = [&] {
        QFile f(file("config.json"));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    // Each case starts from the original bytes again, so that exactly one fault is present at a
    // time and an earlier one can't cause the refusal.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        QFile restore(file("config.json"));
        ASSERT_TRUE(restore.open(QIODevice::WriteOnly | QIODevice::Truncate));
        restore.write(original);
        // Closing flushes the restored bytes; edit() opens the same path through another QFile and
        // would otherwise read an incomplete file.
        restore.close();
        edit("config.json", c.change);
        EXPECT_EQ(failureOf([&] { (void)NativePhotoModel::load(folder_.path(), 1); }), Sentences::unsupportedConfiguration);
    }
}

TEST_F(NativePhotoModelTest, ImageSettingsThatWouldSpoilThePixelsAreRefused)
{
    struct Case {
        const char* fault;
        const char* key;
        QJsonValue value;
    };
    const Case cases[] = {
        { "a zero standard deviation", "image_std", QJsonArray { 0.5, 0.0, 0.5 } },
        { "two standard deviations", "image_std", QJsonArray { 0.5, 0.5 } },
        { "a mean as text", "image_mean", QJsonArray { 0.5, "0.5", 0.5 } },
        { "no mean", "image_mean", QJsonValue::Undefined },
        { "a zero rescale factor", "rescale_factor", 0 },
        { "a negative rescale factor", "rescale_factor", -0.004 },
        { "a rescale factor as text", "rescale_factor", "1/255" },
    };
    const QJsonObject original = readJson(file("preprocessor_config.json"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // A fresh copy per case keeps the faults from adding up.
        QJsonObject json = original;
        // Undefined marks the case in which the key is absent altogether, as opposed to present
        // with a bad value.
        if (c.value.isUndefined())
            json.remove(QLatin1String(c.key));
        else
            json[QLatin1String(c.key)] = c.value;
        writeJson(file("preprocessor_config.json"), json);
        EXPECT_EQ(failureOf([&] { (void)NativePhotoModel::load(folder_.path(), 1); }), Sentences::invalidImageSettings);
    }
}

TEST_F(NativePhotoModelTest, ImageSettingsArePatchedToOneTileOfSixtyFourTokens)
{
    edit("preprocessor_config.json", [](QJsonObject& json) {
        json["size"] = QJsonObject { { "longest_edge", 2048 } };
        json["an_extra_key"] = "kept";
        json["image_mean"] = QJsonArray { 0.25, 0.5, 0.75 };
    });
    auto container = NativePhotoModel::load(folder_.path(), 1);
    // The folder asks for a longest edge of 2048, yet the loaded processor holds 512, equal to the
    // tile size, so a photo yields a single tile.
    EXPECT_EQ(container->processor().longestEdge, 512);
    EXPECT_EQ(container->processor().tileSize, 512);
    EXPECT_DOUBLE_EQ(container->processor().mean[0], 0.25) << "the folder's other settings stay";

    const QString photo = photos_.filePath(QStringLiteral("wide.png"));
    PhotoModelFixture::writePhoto(photo, 1600, 400);
    const velmio::runtime::VisionInput input = NativePhotoModel::prepare(photo, QStringLiteral("Describe."), *container);
    // One tile of 512 × 512 with three channels last, although the photo is four times as wide as
    // it is high.
    EXPECT_EQ(input.pixels.shape(), velmio::runtime::Shape({ 1, 512, 512, 3 }));
    EXPECT_EQ(std::count(input.tokens.begin(), input.tokens.end(), NativePhotoModel::imageTokenId), 64);
}

TEST_F(NativePhotoModelTest, TokenizerWithAnotherImageIdIsRefused)
{
    QFile data(file("tokenizer.json"));
    ASSERT_TRUE(data.open(QIODevice::ReadOnly));
    // Working on the raw text renames the tokens wherever their quoted names occur. The interim
    // name is needed: replacing A by B and then B by A would turn both into A.
    QByteArray text = data.readAll();
    data.close();
    // The image token and the reserved token after it trade places.
    text.replace("\"<image>\"", "\"<swap>\"").replace("\"<reserved_49191>\"", "\"<image>\"").replace("\"<swap>\"",
        "\"<reserved_49191>\"");
    ASSERT_TRUE(data.open(QIODevice::WriteOnly | QIODevice::Truncate));
    data.write(text);
    data.close();
    EXPECT_EQ(failureOf([&] { (void)NativePhotoModel::load(folder_.path(), 1); }), Sentences::tokenizerMismatch);
}

TEST_F(NativePhotoModelTest, PhotosAreReadUprightAsThumbnailsOverWhite)
{
    // A 1000 × 400 picture stored with the instruction to turn it a quarter: upright it is tall.
    QImage stored(1000, 400, QImage::Format_RGB32);
    stored.fill(qRgb(200, 10, 10));
    const QString rotated = photos_.filePath(QStringLiteral("rotated.jpg"));
    QImageWriter writer(rotated, "jpeg");
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    ASSERT_TRUE(writer.write(stored));
    const velmio::runtime::vision::RgbImage upright = NativePhotoModel::thumbnail(rotated);
    // Upright the picture is 400 × 1000. Fitting the height to 512 gives a width of 400 × 512 /
    // 1000 = 204.8, and the fraction is dropped.
    EXPECT_EQ(upright.width, 204);
    EXPECT_EQ(upright.height, 512);

    QImage clear(4, 4, QImage::Format_ARGB32);
    clear.fill(qRgba(0, 0, 0, 0));
    clear.setPixel(1, 0, qRgba(0, 0, 255, 255));
    const QString transparent = photos_.filePath(QStringLiteral("clear.png"));
    ASSERT_TRUE(clear.save(transparent));
    const velmio::runtime::vision::RgbImage small = NativePhotoModel::thumbnail(transparent);
    ASSERT_EQ(small.width, 4) << "small photos are not enlarged";
    // The first six values are two RGB pixels. Pixel 0 is fully transparent black and must come
    // out white, where ignoring alpha would give 0, 0, 0; pixel 1 is opaque blue and stays as it
    // is.
    EXPECT_EQ(std::vector<int>(small.pixels.begin(), small.pixels.begin() + 6), std::vector<int>({ 255, 255, 255, 0, 0, 255 }));

    const QString notAPhoto = photos_.filePath(QStringLiteral("notes.png"));
    QFile notes(notAPhoto);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("plain text, not a picture");
    notes.close();
    EXPECT_EQ(failureOf([&] { (void)NativePhotoModel::thumbnail(notAPhoto); }), Sentences::unreadablePhoto);
}

TEST_F(NativePhotoModelTest, LargePhotoIsDecodedStraightToTheThumbnailAndAHugeOneIsRefused)
{
    const QString large = photos_.filePath(QStringLiteral("large.png"));
    DocumentFixtures::writeFile(large, DocumentFixtures::solidPng({ 8000, 4000 }, qRgb(10, 200, 10)));
    const velmio::runtime::vision::RgbImage thumbnail = NativePhotoModel::thumbnail(large);
    // The scale is 512 / 8000 = 0.064, and 4000 × 0.064 = 256.
    EXPECT_EQ(thumbnail.width, 512);
    EXPECT_EQ(thumbnail.height, 256);
    // PNG is lossless and the picture has one colour, so scaling can't shift the values and an
    // exact comparison works.
    EXPECT_EQ(std::vector<int>(thumbnail.pixels.begin(), thumbnail.pixels.begin() + 3), std::vector<int>({ 10, 200, 10 }));

    // 40,000 × 40,000 pixels in 6 MB: decoding it whole would take many seconds.
    const QString huge = photos_.filePath(QStringLiteral("huge.png"));
    DocumentFixtures::writeFile(huge, DocumentFixtures::solidPng({ 40'000, 40'000 }, qRgb(10, 200, 10)));
    // Refused for its size, it reports the same sentence as a file that is no picture at all.
    EXPECT_EQ(failureOf([&] { (void)NativePhotoModel::thumbnail(huge); }), Sentences::unreadablePhoto);
}

TEST_F(NativePhotoModelTest, PromptWithoutItsImageTokensIsRefused)
{
    // "<image>" stays in the vocabulary at its id but is no longer an added token: the prompt's
    // image tokens then fall apart into ordinary pieces.
    QJsonObject data = readJson(file("tokenizer.json"));
    QJsonArray added = data["added_tokens"].toArray();
    for (qsizetype i = 0; i < added.size(); ++i) {
        if (added[i].toObject()["content"].toString() == QStringLiteral("<image>")) {
            added.removeAt(i);
            break;
        }
    }
    // The array was a copy as well; without this line the file would keep its added token.
    data["added_tokens"] = added;
    writeJson(file("tokenizer.json"), data);
    // Loading must still succeed here, since the token keeps its id; the refusal comes only when a
    // prompt is prepared.
    auto container = NativePhotoModel::load(folder_.path(), 1);
    const QString photo = photos_.filePath(QStringLiteral("photo.png"));
    PhotoModelFixture::writePhoto(photo);
    EXPECT_EQ(failureOf([&] { (void)NativePhotoModel::prepare(photo, QStringLiteral("Describe."), *container); }),
        Sentences::unpreparablePhoto);
}
