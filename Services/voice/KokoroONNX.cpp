/*
 * Turns a phrase into audio samples using a model, a table of style vectors and a symbol
 * vocabulary read from one folder. Text becomes phonemes, each phoneme character becomes a
 * vocabulary id, and the number of ids together with the speaker picks the style row given to the
 * model with them. The constructor checks the table's size and parses the vocabulary before it
 * builds the session. The table then stays mapped or held in memory for the object's life, because
 * render points straight into it.
 */
#include "KokoroONNX.h"

#include "FileError.h"
#include "ModelFailure.h"

#include <QFileInfo>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <limits>
#include <vector>

namespace {

const QString incompleteStyles = QStringLiteral("The voice data is incomplete. Download Kokoro again.");
const QString unreadable = QStringLiteral("This English voice couldn't read part of the message.");
const QString unpronounceable = QStringLiteral("This English voice couldn't pronounce part of the message.");
const QString tooLong = QStringLiteral("Try a shorter passage with this voice.");
const QString noAudio = QStringLiteral("The voice didn't produce audio.");
const QString unusableAudio = QStringLiteral("The voice response wasn't usable.");

// Opens `path` for reading; anything but a regular file (after links) is refused, so a
// pipe or a device never blocks the load.
void openRegular(QFile& file, const QString& path)
{
    const QFileInfo info(path);
    // A missing path passes this test and fails in open(), whose error text then gives the reason.
    if (info.exists() && !info.isFile())
        throw FileError::invalidFileName(path);
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError::described(QStringLiteral("Couldn't read %1: %2").arg(path, file.errorString()));
}

// The extended grapheme clusters of `text`, in order.
template <typename Visit>
void forEachCharacter(const QString& text, Visit&& visit)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // Each boundary closes the piece begun at the previous one, and -1 ends the walk. A letter and
    // its combining accent are visited together as one piece.
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        if (end > start)
            visit(QStringView(text).sliced(start, end - start));
        start = end;
    }
}

bool isSingleCharacter(QStringView text)
{
    if (text.isEmpty())
        return false;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    // The first boundary lies at the end only when the text is one cluster: "ab" gives 1 against a
    // size of 2 and is refused.
    return finder.toNextBoundary() == text.size();
}

bool isWhitespace(QStringView character)
{
    // An empty view would count as whitespace; forEachCharacter never passes one.
    for (const char32_t point : character.toUcs4()) {
        if (!QChar::isSpace(point))
            return false;
    }
    return true;
}

// A signed decimal 64-bit integer: an optional sign, then digits only, without overflow.
std::optional<qint64> decimalId(QStringView text)
{
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text = text.sliced(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    // Accumulated as a negative number, whose range reaches the 64-bit minimum.
    qint64 value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c.unicode() - u'0';
        // The overflow test solved for the value so far, with division rounding toward zero. After
        // 922337203685477580, a digit 8 gives the bound -922337203685477580, which passes and
        // reaches the minimum exactly. A digit 9 gives -922337203685477579 and is refused.
        if (value < (std::numeric_limits<qint64>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart, so 9223372036854775808 is accepted only with a
        // minus sign.
        if (value == std::numeric_limits<qint64>::min())
            return std::nullopt;
        value = -value;
    }
    return value;
}

// "tokens.txt": one "<symbol> <id>" per line, split at the line's last space.
QHash<QString, qint64> readVocabulary(const QString& path)
{
    QFile file;
    openRegular(file, path);
    const auto tooLarge = [&path] {
        return FileError::described(
            QStringLiteral("Couldn't read %1: it is larger than a vocabulary can be (1 MB).").arg(path));
    };
    // The size is checked before anything is read, and the read stops past the limit should
    // the file grow in between.
    if (file.size() > KokoroONNX::vocabularyBytesLimit)
        throw tooLarge();
    const QByteArray bytes = file.read(KokoroONNX::vocabularyBytesLimit + 1);
    if (file.error() != QFileDevice::NoError)
        throw FileError::described(QStringLiteral("Couldn't read %1: %2").arg(path, file.errorString()));
    if (bytes.size() > KokoroONNX::vocabularyBytesLimit)
        throw tooLarge();
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    if (decoder.hasError())
        throw FileError::described(QStringLiteral("Couldn't read %1: it isn't UTF-8 text.").arg(path));

    QHash<QString, qint64> vocab;
    for (QStringView line : QStringView(text).split(u'\n', Qt::SkipEmptyParts)) {
        // With CRLF line ends the return would otherwise stay on the id, decimalId would refuse it
        // and the line would be skipped.
        if (line.endsWith(u'\r'))
            line.chop(1);
        // Taking the last space lets the symbol itself be a space: in a line of two spaces and a
        // 7, the split falls at index 1 and leaves one space as the symbol.
        const qsizetype space = line.lastIndexOf(u' ');
        if (space < 0)
            continue;
        const auto id = decimalId(line.sliced(space + 1));
        const QStringView symbol = line.first(space);
        // A malformed line is skipped without failing the load. Of two lines for the same symbol
        // the later one wins, since insert replaces the value.
        if (!id || !isSingleCharacter(symbol))
            continue;
        vocab.insert(symbol.toString(), *id);
    }
    return vocab;
}

// Runs of letters (with the marks that follow them), in order.
std::vector<QString> letterRuns(const QString& text)
{
    std::vector<QString> runs;
    QString run;
    for (const char32_t point : text.toUcs4()) {
        const QChar::Category category = QChar::category(point);
        const bool mark = category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
            || category == QChar::Mark_Enclosing;
        // A mark can extend a run but not begin one, and any other character closes it: "don't"
        // gives "don" and "t".
        if (QChar::isLetter(point) || (mark && !run.isEmpty())) {
            run += QString::fromUcs4(&point, 1);
        } else if (!run.isEmpty()) {
            runs.push_back(std::exchange(run, {}));
        }
    }
    if (!run.isEmpty())
        runs.push_back(run);
    return runs;
}

}

KokoroONNX::KokoroONNX(const QString& directory, const PhonemizerFactory& phonemizer)
{
    const QString root = directory.endsWith(u'/') ? directory : directory + u'/';

    // The size is checked before anything is read, so a file of any other length costs nothing.
    const QString stylesPath = root + QStringLiteral("voices.bin");
    openRegular(stylesFile_, stylesPath);
    if (stylesFile_.size() != styleBytes)
        throw ModelFailure::message(incompleteStyles);
    // QFile removes its mappings when it is destroyed, so the file is a member and not a local.
    // Where mapping fails the table is read whole, and its length is checked again because a read
    // can come up short.
    styles_ = stylesFile_.map(0, styleBytes);
    if (!styles_) {
        stylesCopy_ = stylesFile_.readAll();
        if (stylesCopy_.size() != styleBytes)
            throw ModelFailure::message(incompleteStyles);
        styles_ = reinterpret_cast<const uchar*>(stylesCopy_.constData());
        stylesFile_.close();
    }

    vocab_ = readVocabulary(root + QStringLiteral("tokens.txt"));
    g2p_ = phonemizer();

    const QString modelPath = root + QStringLiteral("model.onnx");
    // A missing model passes this test and is left for the session to report.
    if (const QFileInfo model(modelPath); model.exists() && !model.isFile())
        throw FileError::invalidFileName(modelPath);
    session_ = std::make_unique<KokoroOnnxSession>(QFile::encodeName(modelPath).toStdString());
}

KokoroONNX::~KokoroONNX() = default;

QString KokoroONNX::phonemes(const QString& text)
{
    const std::string marker = KokoroPhonemizer::unknownMarker;
    const auto spell = [this](const QString& word) {
        const auto spelled = g2p_->spell(word.toStdString());
        if (!spelled)
            throw ModelFailure::message(unreadable);
        return QString::fromStdString(*spelled);
    };

    QString result;
    for (const KokoroPhonemizer::Token& token : g2p_->tokens(text.toStdString())) {
        const QString word = QString::fromStdString(token.text);
        if (token.phonemes && token.phonemes->find(marker) == std::string::npos) {
            result += QString::fromStdString(*token.phonemes);
        } else if (token.phonemes) {
            // A merged word keeps its resolved pieces: each marker stands for one unresolved
            // run of letters, read letter by letter in its place. When the markers and the
            // runs don't pair up, the whole word is spelled.
            const QString known = QString::fromStdString(*token.phonemes);
            const QStringList pieces = known.split(QString::fromStdString(marker));
            const std::vector<QString> runs = letterRuns(word);
            // Splitting at n markers gives n + 1 pieces. Two markers make three pieces and pair
            // with two runs. A word with two runs but one marker gives two pieces against the
            // three needed, so it can't be told which run is unresolved.
            if (runs.size() + 1 == std::size_t(pieces.size())) {
                for (qsizetype i = 0; i < pieces.size(); ++i) {
                    result += pieces[i];
                    if (i < qsizetype(runs.size()))
                        result += spell(runs[std::size_t(i)]);
                }
            } else {
                result += spell(word);
            }
        } else {
            result += spell(word);
        }
        // The spacing is kept so that render can turn it into symbols between the words.
        result += QString::fromStdString(token.whitespace);
    }
    return result;
}

QByteArray KokoroONNX::render(const QString& text, int speaker)
{
    const QString phonemeText = phonemes(text);
    std::vector<std::int64_t> symbols { 0 };
    forEachCharacter(phonemeText, [&](QStringView character) {
        // The vocabulary is asked first, so whitespace it lists keeps its own id and only unlisted
        // whitespace takes whitespaceSymbol. Any other unlisted character ends the phrase with an
        // error, so no sound is dropped silently.
        if (const auto found = vocab_.constFind(character.toString()); found != vocab_.constEnd())
            symbols.push_back(*found);
        else if (isWhitespace(character))
            symbols.push_back(whitespaceSymbol);
        else
            throw ModelFailure::message(unpronounceable);
    });
    // The leading 0 is left out of the count and the closing 0 is added only after the check.
    // Three phonemes give a count of 3, style row 3 and five ids for the model. The check must
    // precede styleRow, which tests nothing itself.
    const auto count = qsizetype(symbols.size()) - 1;
    if (count == 0 || count > maxSymbols || speaker < 0 || speaker >= speakers)
        throw ModelFailure::message(tooLong);
    symbols.push_back(0);

    const float* row = styleRow(speaker, int(count));
    // The limit is 4,320,000 / 4 = 1,080,000 samples. A longer result comes back with its samples
    // left empty and is refused below as unusable.
    const auto audio = session_->run(symbols, std::span(row, styleWidth), 1.0f, maxAudioBytes / sizeof(float));
    if (!audio)
        throw ModelFailure::message(noAudio);
    // Only 32-bit float samples are audio; another element type is never reinterpreted.
    if (audio->elementType != KokoroOnnxSession::Audio::floatElement || audio->samples.isEmpty())
        throw ModelFailure::message(unusableAudio);
    return audio->samples;
}

const float* KokoroONNX::styleRow(int speaker, int symbolCount) const
{
    // Rows are stored speaker by speaker. Speaker 3 with 10 symbols starts at (3 * 510 + 10) * 256
    // * 4 = 1,576,960. The last row, speaker 53 with 509 symbols, starts at 28,199,936, and its
    // 1,024 bytes end exactly at styleBytes.
    const qint64 offset = (qint64(speaker) * styleRows + symbolCount) * styleWidth * qint64(sizeof(float));
    return reinterpret_cast<const float*>(styles_ + offset);
}
