#pragma once

#include <QString>

#include <stdexcept>

// A failure around models and voices that carries its finished, user-facing sentence.
// Only file verification raises `integrity`; the installer then deletes the downloaded
// partial file.
class ModelFailure : public std::runtime_error {
public:
    enum class Case { message, integrity };

    static ModelFailure message(const QString& sentence) { return ModelFailure(Case::message, sentence); }
    static ModelFailure integrity(const QString& sentence) { return ModelFailure(Case::integrity, sentence); }

    [[nodiscard]] Case kind() const { return case_; }
    // The sentence, unchanged.
    [[nodiscard]] QString description() const { return QString::fromUtf8(what()); }

private:
    ModelFailure(Case kind, const QString& sentence)
        : std::runtime_error(sentence.toStdString())
        , case_(kind)
    {
    }

    Case case_;
};
