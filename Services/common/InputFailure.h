#pragma once

#include <QString>

#include <stdexcept>

// A file, folder or photo refused as it stands (an error with the single case `invalid`),
// carrying the finished, user-facing sentence that asks for another one.
class InputFailure : public std::runtime_error {
public:
    enum class Case { invalid };

    static InputFailure invalid(const QString& sentence) { return InputFailure(sentence); }

    [[nodiscard]] Case kind() const { return Case::invalid; }
    // The sentence, unchanged.
    [[nodiscard]] QString description() const { return QString::fromUtf8(what()); }

private:
    explicit InputFailure(const QString& sentence)
        : std::runtime_error(sentence.toStdString())
    {
    }
};
