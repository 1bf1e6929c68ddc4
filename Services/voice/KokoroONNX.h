#pragma once

#include "KokoroOnnxSession.h"
#include "KokoroPhonemizer.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QString>

#include <functional>
#include <memory>

// The engine of the Kokoro voices: one inference session over the voice folder's
// "model.onnx", the speakers' style table "voices.bin", the phoneme vocabulary
// "tokens.txt" and an English phonemizer. Turns one phrase into raw samples, mono 32-bit
// float at 24 kHz. Built whole or not at all; used on one thread at a time.
class KokoroONNX {
public:
    using PhonemizerFactory = std::function<std::unique_ptr<KokoroPhonemizer>()>;

    static constexpr int speakers = 54;
    static constexpr int styleRows = 510;   // row n serves a phrase of n symbols
    static constexpr int styleWidth = 256;  // floats per row
    static constexpr qint64 styleBytes = qint64(speakers) * styleRows * styleWidth * 4; // 28,200,960
    static constexpr int maxSymbols = styleRows - 1;
    static constexpr qsizetype maxAudioBytes = 4'320'000; // 45 s at 24 kHz
    static constexpr qint64 whitespaceSymbol = 16;
    // "tokens.txt" holds a few hundred short lines; a larger file is refused unread.
    static constexpr qint64 vocabularyBytesLimit = 1 << 20;

    // Reads the folder's files and builds the session. Throws FileError for unreadable
    // files and a vocabulary above vocabularyBytesLimit, ModelFailure for a style table of
    // the wrong size, what the phonemizer's
    // dictionaries throw, and OnnxRuntimeError.
    explicit KokoroONNX(const QString& directory, const PhonemizerFactory& phonemizer);
    ~KokoroONNX();
    KokoroONNX(const KokoroONNX&) = delete;
    KokoroONNX& operator=(const KokoroONNX&) = delete;

    // The phoneme string of `text`; unresolved words are read letter by letter.
    [[nodiscard]] QString phonemes(const QString& text);
    // The raw samples of one phrase for `speaker` 0 to 53, as little-endian 32-bit floats.
    [[nodiscard]] QByteArray render(const QString& text, int speaker);

    // The American-English grapheme-to-phoneme converter with its own lexicon.
    static PhonemizerFactory englishPhonemizer();

private:
    [[nodiscard]] const float* styleRow(int speaker, int symbolCount) const;

    std::unique_ptr<KokoroOnnxSession> session_;
    QFile stylesFile_;
    const uchar* styles_ = nullptr; // the mapped table, or stylesCopy_'s bytes where mapping fails
    QByteArray stylesCopy_;
    QHash<QString, qint64> vocab_;
    std::unique_ptr<KokoroPhonemizer> g2p_;
};
