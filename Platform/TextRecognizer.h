#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>
#include <stop_token>

namespace tesseract {
class TessBaseAPI;
}

// A failure of the text recognizer itself (its English data missing, a recognition run
// that broke off), with a sentence for the user.
class TextRecognitionError : public std::runtime_error {
public:
    explicit TextRecognitionError(const QString& sentence)
        : std::runtime_error(sentence.toStdString())
    {
    }
    [[nodiscard]] QString description() const { return QString::fromUtf8(what()); }
};

// On-device English text recognition over Tesseract: the neural line recognizer with its
// dictionary correction and full page-layout analysis, on the calling thread alone. Its
// diagnostics are kept off standard error. One recognizer serves one thread at a time.
class TextRecognizer {
public:
    // A hostile image cannot hold the recognizer longer than this.
    static constexpr int deadlineMilliseconds = 60'000;

    // Loads the English data; throws TextRecognitionError when it cannot.
    TextRecognizer();
    ~TextRecognizer();
    TextRecognizer(const TextRecognizer&) = delete;
    TextRecognizer& operator=(const TextRecognizer&) = delete;

    // The text lines found in `image`, in reading order, each trimmed; lines without text
    // are left out. Transparent pixels count as white. Throws CancellationError when `stop` is
    // requested during the run, TextRecognitionError when the run fails or passes the deadline.
    QStringList recognize(const QImage& image, std::stop_token stop = {});

private:
    struct Deleter {
        void operator()(tesseract::TessBaseAPI* engine) const;
    };
    std::unique_ptr<tesseract::TessBaseAPI, Deleter> engine_;
};
