#pragma once

#include <QString>

#include <stdexcept>

// Why the hub's answer to a range request was refused. Each sentence but
// resumeUnsupported's ends "Your saved progress is safe. Please retry."
class TransferFailure : public std::runtime_error {
public:
    enum class Case { http, invalidRange, incomplete, resumeUnsupported, wrongLength };

    static TransferFailure http(int status);
    static TransferFailure invalidRange();
    static TransferFailure incomplete();
    // A whole-file answer (200) to a request for part of the file: the server ignores "Range".
    static TransferFailure resumeUnsupported();
    // A "Content-Length" other than the range's: the server announces a wrong answer, which
    // asking again would not mend.
    static TransferFailure wrongLength();

    [[nodiscard]] Case kind() const { return case_; }
    // The HTTP status code of an `http` failure; 0 otherwise.
    [[nodiscard]] int status() const { return status_; }
    [[nodiscard]] QString description() const { return QString::fromUtf8(what()); }

private:
    TransferFailure(Case kind, int status, const QString& sentence)
        : std::runtime_error(sentence.toStdString())
        , case_(kind)
        , status_(status)
    {
    }

    Case case_;
    int status_;
};
