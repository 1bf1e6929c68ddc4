#pragma once

#include <QString>

// Counts the times a file was replaced by a rename into its folder (how atomic writes
// land), using inotify.
class FileWriteCounter {
public:
    FileWriteCounter(const QString& folder, const QString& fileName);
    ~FileWriteCounter();
    FileWriteCounter(const FileWriteCounter&) = delete;
    FileWriteCounter& operator=(const FileWriteCounter&) = delete;

    // Writes seen so far.
    int count();

private:
    int fd_ = -1;
    QByteArray fileName_;
    int count_ = 0;
};
