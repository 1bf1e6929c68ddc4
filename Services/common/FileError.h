#pragma once

#include <QString>

#include <cstring>
#include <stdexcept>

// A file-system failure, naming the path. `invalidFileName` marks an item that is not a
// plain regular file (a folder, a symbolic link, a device) where one was required.
class FileError : public std::runtime_error {
public:
    enum class Case { invalidFileName, system };

    static FileError invalidFileName(const QString& path)
    {
        return FileError(Case::invalidFileName, 0, QStringLiteral("%1 is not a regular file.").arg(path));
    }
    // `action` reads as "Couldn't <action> <path>".
    static FileError system(int errorNumber, const QString& action, const QString& path)
    {
        return FileError(Case::system, errorNumber,
            QStringLiteral("Couldn't %1 %2: %3").arg(action, path, QString::fromLocal8Bit(std::strerror(errorNumber))));
    }

    // A failure already described, such as one from Files.
    static FileError described(const QString& text) { return FileError(Case::system, 0, text); }

    [[nodiscard]] Case kind() const { return case_; }
    // The POSIX error number of a `system` failure; 0 otherwise.
    [[nodiscard]] int errorNumber() const { return errorNumber_; }
    [[nodiscard]] QString description() const { return QString::fromLocal8Bit(what()); }

private:
    FileError(Case kind, int errorNumber, const QString& text)
        : std::runtime_error(text.toLocal8Bit().toStdString())
        , case_(kind)
        , errorNumber_(errorNumber)
    {
    }

    Case case_;
    int errorNumber_;
};
