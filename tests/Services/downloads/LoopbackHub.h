#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QUrl>

// The fake hub of loopback_hub.py, started on an ephemeral port of 127.0.0.1 and serving
// the files under `root`. Stopped when destroyed.
class LoopbackHub {
public:
    explicit LoopbackHub(const QString& root);
    ~LoopbackHub();
    LoopbackHub(const LoopbackHub&) = delete;
    LoopbackHub& operator=(const LoopbackHub&) = delete;

    // "http://127.0.0.1:<port>" followed by `path` (which starts with "/").
    [[nodiscard]] QUrl url(const QString& path) const;
    [[nodiscard]] QString origin() const;

    // Queues a misbehaviour (see loopback_hub.py for the kinds).
    void addFault(const QJsonObject& fault);
    // Every request seen so far: objects with "peer" (the client's port), "path", "query",
    // "range", "acceptEncoding".
    [[nodiscard]] QJsonArray requests();
    void clear();

private:
    QByteArray command(const QJsonObject& command);

    QProcess process_;
    int port_ = 0;
};
