/*
 * Builds the PDFs, JPEGs and PNGs that tests read, and runs outside tools or captures standard
 * error for them. Files that Qt can write go through QPdfWriter or QImageWriter; the slow PDF, the
 * EXIF segment and the PNGs are put together byte by byte, because their exact structure matters.
 * The PNG builders share one signature and header helper and one chunk helper, and return bytes
 * for the caller to store. Failures that are detected are thrown as std::runtime_error, so a test
 * stops before it uses a bad fixture.
 */
#include "DocumentFixtures.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QtEndian>

#include <zlib.h>

#include <cstdlib>
#include <unistd.h>

#include <cstdio>

#include <stdexcept>

namespace {

QFont printFont(int pointSize)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(pointSize);
    return font;
}

void appendBigEndian32(QByteArray& bytes, quint32 value)
{
    char raw[4];
    qToBigEndian(value, raw);
    bytes.append(raw, 4);
}

// The length field counts the data alone, while the CRC covers the type and the data, which is why
// the two are joined first. The type must have four characters. An empty chunk such as IEND still
// gets a length of 0 and a CRC over its type.
void appendPngChunk(QByteArray& png, const char* type, const QByteArray& data)
{
    appendBigEndian32(png, static_cast<quint32>(data.size()));
    const QByteArray typed = QByteArray(type, 4) + data;
    png += typed;
    appendBigEndian32(png, static_cast<quint32>(
                               crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), static_cast<uInt>(typed.size()))));
}

}

void DocumentFixtures::writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // Comparing the count catches a short write as well as the -1 of an error. WriteOnly empties a
    // file that is already there.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("couldn't write " + path.toStdString());
}

void DocumentFixtures::writeTextPdf(const QString& path, const QStringList& pages)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    QPainter painter(&writer);
    painter.setFont(printFont(10));
    for (qsizetype index = 0; index < pages.size(); ++index) {
        // The writer begins with a page open, so a new one is needed only from the second entry
        // on. An empty list therefore still gives one blank page, and text too long for its page
        // does not run on to the next.
        if (index > 0)
            writer.newPage();
        painter.drawText(QRect(0, 0, writer.width(), writer.height()), Qt::TextWordWrap, pages[index]);
    }
}

void DocumentFixtures::writeImagePdf(const QString& path, const QString& words)
{
    QImage printed(1600, 500, QImage::Format_RGB32);
    printed.fill(Qt::white);
    {
        // The inner scope ends this painter before the finished image is drawn into the PDF.
        QPainter painter(&printed);
        QFont font = printFont(10);
        // A pixel size replaces the point size, so the print is equally large in the image
        // whatever its resolution.
        font.setPixelSize(72);
        painter.setFont(font);
        painter.drawText(printed.rect().adjusted(40, 40, -40, -40), Qt::TextWordWrap, words);
    }
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    QPainter painter(&writer);
    // The image fills the page width and keeps its 1600:500 shape. Multiplying before dividing
    // keeps the integer ratio: a width of 9600 gives a height of 3000, where dividing 500 by 1600
    // first would give 0.
    painter.drawImage(QRect(0, 0, writer.width(), writer.width() * printed.height() / printed.width()), printed);
}

void DocumentFixtures::writeSlowPdf(const QString& path)
{
    constexpr int levels = 6;
    QByteArray forms;
    QByteArray formNames;
    // Form level n is object 5 + n, since the catalog, page tree, page and page contents take
    // numbers 1 to 4. All forms share this one name table, from /F0 as object 5 to /F5 as object
    // 10.
    for (int level = 0; level < levels; ++level)
        formNames += "/F" + QByteArray::number(level) + ' ' + QByteArray::number(5 + level) + " 0 R ";
    const QByteArray resources = "<< /XObject << " + formNames + ">> >>";
    // An object's number is its position in this list plus one, so the order of the additions
    // below must match the references written into the text.
    QList<QByteArray> objects {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources " + resources + " /Contents 4 0 R >>",
    };
    // The length counts only the content, not the line break put before endstream.
    auto stream = [](const QByteArray& dictionary, const QByteArray& content) {
        return "<< " + dictionary + " /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content
            + "\nendstream";
    };
    // The page draws the top form once. Each level draws the one below ten times, so the bottom
    // form is drawn 100,000 times and its 1,000 lines become 100 million strokes.
    objects += stream({}, "/F" + QByteArray::number(levels - 1) + " Do\n");
    for (int level = 0; level < levels; ++level) {
        QByteArray content;
        for (int item = 0; item < (level == 0 ? 1000 : 10); ++item) {
            // The bottom form holds two rows of 500 short diagonals, three units apart. Item 503,
            // for example, gives "3 3 m 5 5 l S". Higher levels only name the form beneath them,
            // so the nesting ends at level 0.
            content += level == 0 ? QByteArray::number(item % 500) + ' ' + QByteArray::number(item / 500 * 3) + " m "
                    + QByteArray::number(item % 500 + 2) + ' ' + QByteArray::number(item / 500 * 3 + 2) + " l S\n"
                                  : "/F" + QByteArray::number(level - 1) + " Do\n";
        }
        objects += stream("/Type /XObject /Subtype /Form /BBox [0 0 595 842] /Resources " + resources, content);
    }
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype index = 0; index < objects.size(); ++index) {
        // The offset is taken before the object is appended, because the cross-reference table
        // must point at the first byte of "n 0 obj".
        offsets += pdf.size();
        pdf += QByteArray::number(index + 1) + " 0 obj\n" + objects[index] + "\nendobj\n";
    }
    const qsizetype table = pdf.size();
    // The table also counts the free entry for object 0, so ten objects give 11 entries. Each
    // entry must be exactly 20 bytes, hence the zero-padded offset and the space before the line
    // break.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + QByteArray::number(table) + "\n%%EOF\n";
    writeFile(path, pdf);
}

void DocumentFixtures::writeEncryptedPdf(const QString& source, const QString& path, const QString& password)
{
    QProcess qpdf;
    // The first password is the user's and the second the owner's, made different by its prefix;
    // 256 is the key length and "--" ends the encryption options.
    qpdf.start(QStringLiteral("qpdf"),
        { QStringLiteral("--encrypt"), password, QStringLiteral("owner-") + password, QStringLiteral("256"),
            QStringLiteral("--"), source, path });
    // Waiting also fails when qpdf can't be started or takes longer than Qt's default wait. Any
    // exit code but 0 counts as a failure.
    if (!qpdf.waitForFinished() || qpdf.exitCode() != 0)
        throw std::runtime_error("qpdf couldn't encrypt " + source.toStdString());
}

QImage DocumentFixtures::photo(QSize size, const QString& words)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, size.width(), size.height());
    sky.setColorAt(0, QColor(118, 150, 92));
    sky.setColorAt(1, QColor(201, 178, 141));
    // A new QImage holds undefined pixels, so this fill has to cover the whole rectangle before
    // the translucent blobs are blended over it.
    painter.fillRect(image.rect(), sky);
    // The fixed seed gives the same sequence of numbers in each run.
    QRandomGenerator random(7);
    painter.setPen(Qt::NoPen);
    const int extent = std::max(size.width(), size.height());
    for (int blob = 0; blob < 300; ++blob) {
        painter.setBrush(QColor(random.bounded(256), random.bounded(256), random.bounded(256), 70));
        // The radii grow with the longer side: 1600 pixels give 9 to 81, as the upper bound is
        // exclusive. The added 1 and 2 keep the range from being empty on tiny images, where the
        // radius is 1.
        painter.drawEllipse(QPoint(random.bounded(size.width()), random.bounded(size.height())),
            random.bounded(extent / 200 + 1, extent / 20 + 2), random.bounded(extent / 200 + 1, extent / 20 + 2));
    }
    if (!words.isEmpty()) {
        // The card is centred and covers three quarters of the width and half the height: in a
        // 1600 × 1200 image it starts at (200, 300) and measures 1200 × 600, with letters 75
        // pixels high.
        const QRect card(size.width() / 8, size.height() / 4, size.width() * 3 / 4, size.height() / 2);
        painter.fillRect(card, QColor(250, 250, 244));
        QFont font = printFont(10);
        font.setPixelSize(std::max(12, size.height() / 16));
        painter.setFont(font);
        // The blobs were drawn with no pen, and text drawn that way would not show.
        painter.setPen(Qt::black);
        painter.drawText(card.adjusted(card.width() / 20, card.height() / 10, -card.width() / 20, 0), Qt::TextWordWrap,
            words);
    }
    return image;
}

// The pixels are stored just as given and only the tag says how to turn them, so a reader that
// ignores EXIF sees the image unturned.
QByteArray DocumentFixtures::jpegWithOrientation(const QImage& image, int orientation)
{
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(90);
        if (!writer.write(image))
            throw std::runtime_error("couldn't write a JPEG");
    }
    // APP1 "Exif": a big-endian TIFF header and one IFD holding only the orientation (a SHORT).
    QByteArray exif = QByteArray("Exif\0\0", 6) + QByteArray("MM\0\x2A", 4);
    // Offsets count from the "MM" bytes, so 8 puts the directory straight after the TIFF header.
    // The explicit lengths on these literals keep their zero bytes.
    appendBigEndian32(exif, 8);
    exif += QByteArray("\x00\x01" "\x01\x12" "\x00\x03", 6);
    appendBigEndian32(exif, 1);
    // A SHORT sits at the front of the four-byte value field, so the orientation is the second
    // byte and the last two are padding.
    exif += QByteArray("\x00", 1) + char(orientation) + QByteArray("\x00\x00", 2);
    appendBigEndian32(exif, 0);
    // The segment length includes its own two bytes but not the marker: 32 bytes of EXIF data give
    // 34, written as 00 22.
    const int length = static_cast<int>(exif.size()) + 2;
    const QByteArray segment = QByteArray("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) + exif;
    // After the start-of-image marker and the JFIF segment.
    qsizetype at = 2;
    // The JFIF length also counts itself, so the next segment starts at 4 plus that length, less
    // the two length bytes already passed.
    if (static_cast<unsigned char>(jpeg[2]) == 0xFF && static_cast<unsigned char>(jpeg[3]) == 0xE0)
        at = 4 + ((static_cast<unsigned char>(jpeg[4]) << 8) | static_cast<unsigned char>(jpeg[5]));
    return jpeg.insert(at, segment);
}

namespace {

// The PNG signature and the header chunk of an 8-bit RGB picture of `size`, not interlaced.
QByteArray pngSignatureAndHeader(QSize size)
{
    QByteArray png("\x89PNG\r\n\x1A\n", 8);
    QByteArray header;
    appendBigEndian32(header, static_cast<quint32>(size.width()));
    appendBigEndian32(header, static_cast<quint32>(size.height()));
    header += QByteArray("\x08\x02\x00\x00\x00", 5); // 8-bit RGB, no interlace
    appendPngChunk(png, "IHDR", header);
    return png;
}

}

QByteArray DocumentFixtures::pngHeaderClaiming(QSize size)
{
    QByteArray png = pngSignatureAndHeader(size);
    // Four black rows, each a filter byte and three bytes per pixel, whatever height is claimed: a
    // width of 10,000 needs 120,004 bytes before compression.
    const QByteArray rows(4 * (1 + 3 * static_cast<qsizetype>(size.width())), '\0');
    uLongf compressedSize = compressBound(static_cast<uLong>(rows.size()));
    QByteArray compressed(static_cast<qsizetype>(compressedSize), '\0');
    compress(reinterpret_cast<Bytef*>(compressed.data()), &compressedSize, reinterpret_cast<const Bytef*>(rows.constData()),
        static_cast<uLong>(rows.size()));
    // The size went in as the buffer's capacity and came back as the bytes used, so the unused
    // tail is cut off.
    compressed.truncate(static_cast<qsizetype>(compressedSize));
    appendPngChunk(png, "IDAT", compressed);
    appendPngChunk(png, "IEND", {});
    return png;
}

QByteArray DocumentFixtures::solidPng(QSize size, QRgb colour)
{
    QByteArray png = pngSignatureAndHeader(size);

    QByteArray row(1 + 3 * static_cast<qsizetype>(size.width()), '\0'); // filter byte 0, then RGB
    for (qsizetype x = 0; x < size.width(); ++x) {
        row[1 + 3 * x] = static_cast<char>(qRed(colour));
        row[2 + 3 * x] = static_cast<char>(qGreen(colour));
        row[3 + 3 * x] = static_cast<char>(qBlue(colour));
    }
    // A full flush ends each row's deflate blocks on a byte and forgets the rows before it, so
    // every row after the first compresses to the same bytes.
    z_stream stream {};
    if (deflateInit(&stream, Z_BEST_COMPRESSION) != Z_OK)
        throw std::runtime_error("deflateInit failed");
    // Each call feeds the same row into the one running stream. Input left over would mean the
    // output buffer was too small; the 16 extra bytes leave room for the flush marker.
    const auto deflateRow = [&] {
        QByteArray out(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(row.size()))) + 16, '\0');
        stream.next_in = reinterpret_cast<Bytef*>(row.data());
        stream.avail_in = static_cast<uInt>(row.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        if (deflate(&stream, Z_FULL_FLUSH) != Z_OK || stream.avail_in != 0)
            throw std::runtime_error("deflate failed");
        out.truncate(out.size() - static_cast<qsizetype>(stream.avail_out));
        return out;
    };
    const QByteArray first = deflateRow(); // behind the zlib header
    const QByteArray later = deflateRow();
    deflateEnd(&stream);

    // The stream's Adler-32 over all rows, combined by doubling.
    const uLong rowSum = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(row.constData()),
        static_cast<uInt>(row.size()));
    uLong sum = adler32(0, nullptr, 0);
    uLong block = rowSum;
    z_off_t blockLength = row.size();
    // Each set bit of the height adds a block of that many rows. For 5 rows, the sum takes a block
    // of 1, skips 2 and takes 4. The order of the blocks doesn't matter because all rows are
    // equal.
    for (int rows = size.height(); rows > 0; rows >>= 1) {
        if (rows & 1)
            sum = adler32_combine(sum, block, blockLength);
        block = adler32_combine(block, block, blockLength);
        blockLength *= 2;
    }
    // The first row appears once because it carries the zlib header; the others follow as copies,
    // none for a height of 1. The height must be at least 1.
    QByteArray data = first + later.repeated(size.height() - 1);
    data += QByteArray("\x03\x00", 2); // an empty final block
    appendBigEndian32(data, static_cast<quint32>(sum));
    appendPngChunk(png, "IDAT", data);
    appendPngChunk(png, "IEND", {});
    return png;
}

QString DocumentFixtures::run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // Only a tool that fails to start, takes too long or crashes is an error. One that exits with
    // a nonzero code still has its output returned.
    if (!process.waitForFinished() || process.exitStatus() != QProcess::NormalExit)
        throw std::runtime_error(program.toStdString() + " didn't run");
    return QString::fromUtf8(process.readAllStandardOutput());
}

QByteArray DocumentFixtures::standardErrorOf(const std::function<void()>& work)
{
    // mkstemp writes the chosen name into this array, so it can't be a constant string. The name
    // is removed at once, and the file lives on until its descriptor is closed.
    char name[] = "/tmp/velmio-stderr-XXXXXX";
    const int capture = ::mkstemp(name);
    if (capture < 0)
        throw std::runtime_error("couldn't make a capture file");
    ::unlink(name);
    {
        // Puts the real standard error back however `work` ends.
        struct Redirection {
            // Saved before the constructor body replaces the descriptor. The flushes on both sides
            // keep text buffered earlier out of the capture and bring what the work left in the
            // buffer into it.
            int saved = ::dup(STDERR_FILENO);
            explicit Redirection(int to)
            {
                std::fflush(stderr);
                ::dup2(to, STDERR_FILENO);
            }
            ~Redirection()
            {
                std::fflush(stderr);
                ::dup2(saved, STDERR_FILENO);
                ::close(saved);
            }
        } redirection(capture);
        work();
    }
    // The duplicated descriptor shares its offset with the capture file, so after the writes it
    // stands at the end and must go back to the start before reading.
    QByteArray written;
    ::lseek(capture, 0, SEEK_SET);
    char buffer[4096];
    for (ssize_t count; (count = ::read(capture, buffer, sizeof buffer)) > 0;)
        written.append(buffer, count);
    ::close(capture);
    return written;
}
