#pragma once

#include <QString>
#include <QStringList>

// Cuts phrases off the front of one reply while it is still being written: at a sentence end
// or, later in a long phrase, at a comma, semicolon or colon; failing that, at the last blank
// before the length limit. The first phrase holds at most 96 characters, later ones 180.
class SpokenReplyCursor {
public:
    // The next phrase of `text` (the whole reply so far), or an empty string when none can be
    // cut yet (`finished` false) or the reply is used up (`finished` true).
    QString next(const QString& text, bool finished);

private:
    qsizetype consumed_ = 0; // code units of the reply already cut off, ending on a character boundary
    QStringList queue_;
    bool started_ = false;
};
