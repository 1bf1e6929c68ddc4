#include "TextRecognizer.h"

#include "CancellationError.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <QPainter>

#include <dlfcn.h>

#include <mutex>

namespace {

void discardMessage(const char*) { }

// Leptonica reports image problems on standard error unless told otherwise; the setting is
// process-wide.
void silenceLeptonica()
{
    static std::once_flag once;
    std::call_once(once, [] {
        setMsgSeverity(L_SEVERITY_NONE);
        leptSetStderrHandler(discardMessage);
    });
}

// Tesseract parallelises each step of its line recognizer with OpenMP. The steps are so short
// that one thread reads faster, and with more recognitions running on the computer than it
// has cores the waiting threads stall a page for a minute. Zero active levels runs every
// parallel region of the calling thread on that thread alone. The setting is the OpenMP
// runtime's that Tesseract itself loaded, looked up at run time; without one there is nothing
// to do.
void runOpenMpOnThisThreadOnly()
{
    using SetMaxActiveLevels = void (*)(int);
    static const auto setMaxActiveLevels
        = reinterpret_cast<SetMaxActiveLevels>(::dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
    if (setMaxActiveLevels)
        setMaxActiveLevels(0);
}

bool stopRequested(void* stop, int)
{
    return static_cast<const std::stop_token*>(stop)->stop_requested();
}

QImage greyOnWhite(const QImage& image)
{
    if (!image.hasAlphaChannel())
        return image.convertToFormat(QImage::Format_Grayscale8);
    QImage flattened(image.size(), QImage::Format_RGB32);
    flattened.fill(Qt::white);
    QPainter painter(&flattened);
    painter.drawImage(0, 0, image);
    painter.end();
    return flattened.convertToFormat(QImage::Format_Grayscale8);
}

}

void TextRecognizer::Deleter::operator()(tesseract::TessBaseAPI* engine) const
{
    engine->End();
    delete engine;
}

TextRecognizer::TextRecognizer()
    : engine_(new tesseract::TessBaseAPI)
{
    silenceLeptonica();
    // Set before Init, so that loading the data reports nothing either.
    engine_->SetVariable("debug_file", "/dev/null");
    if (engine_->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0)
        throw TextRecognitionError(QStringLiteral("Text recognition isn't available: its English data couldn't be loaded."));
    engine_->SetPageSegMode(tesseract::PSM_AUTO);
}

TextRecognizer::~TextRecognizer() = default;

QStringList TextRecognizer::recognize(const QImage& image, std::stop_token stop)
{
    if (image.isNull())
        return {};
    runOpenMpOnThisThreadOnly();
    const QImage grey = greyOnWhite(image);
    engine_->SetImage(grey.constBits(), grey.width(), grey.height(), 1, static_cast<int>(grey.bytesPerLine()));

    tesseract::ETEXT_DESC monitor;
    monitor.cancel = stopRequested;
    monitor.cancel_this = &stop;
    monitor.set_deadline_msecs(deadlineMilliseconds);
    const int status = engine_->Recognize(&monitor);
    if (stop.stop_requested()) {
        engine_->Clear();
        throw CancellationError();
    }
    if (status != 0 || monitor.deadline_exceeded()) {
        engine_->Clear();
        throw TextRecognitionError(QStringLiteral("Text recognition couldn't read this image."));
    }

    QStringList lines;
    const std::unique_ptr<tesseract::ResultIterator> line(engine_->GetIterator());
    if (line && !line->Empty(tesseract::RIL_TEXTLINE)) {
        do {
            const std::unique_ptr<char[]> text(line->GetUTF8Text(tesseract::RIL_TEXTLINE));
            if (!text)
                continue;
            const QString trimmed = QString::fromUtf8(text.get()).trimmed();
            if (!trimmed.isEmpty())
                lines.append(trimmed);
        } while (line->Next(tesseract::RIL_TEXTLINE));
    }
    engine_->Clear();
    return lines;
}
