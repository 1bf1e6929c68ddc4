/*
 * Starts a Python process, reads its greeting for the port, and then drives it through its
 * standard streams: command() writes one compact JSON line and reads one line of reply. Commands
 * must not overlap, since a reply is matched to its command by order alone.
 */
#include "LoopbackHub.h"

#include <QJsonDocument>

#include <stdexcept>

namespace {

QByteArray readLine(QProcess& process)
{
    // A line may arrive in pieces, so this waits until a complete one is buffered. Each wait lasts
    // at most 10 seconds, and it also ends when the process exits.
    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(10'000))
            throw std::runtime_error("loopback hub is not answering: " + process.readAllStandardError().toStdString());
    }
    return process.readLine().trimmed();
}

}

LoopbackHub::LoopbackHub(const QString& root)
{
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start(QStringLiteral("/usr/bin/python3"),
        { QStringLiteral(VELMIO_SOURCE_DIR "/tests/Services/loopback_hub.py"), QStringLiteral("--root"), root });
    if (!process_.waitForStarted())
        throw std::runtime_error("couldn't start the loopback hub");
    const QByteArray line = readLine(process_);
    if (!line.startsWith("port "))
        throw std::runtime_error("unexpected loopback hub greeting: " + line.toStdString());
    // "port 43121" gives 43121, the digits after the five characters of "port ".
    port_ = line.mid(5).toInt();
}

LoopbackHub::~LoopbackHub()
{
    process_.kill();
    process_.waitForFinished();
}

QString LoopbackHub::origin() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

QUrl LoopbackHub::url(const QString& path) const
{
    return QUrl(origin() + path);
}

void LoopbackHub::addFault(const QJsonObject& fault)
{
    command({ { QStringLiteral("fault"), fault } });
}

QJsonArray LoopbackHub::requests()
{
    return QJsonDocument::fromJson(command({ { QStringLiteral("requests"), true } })).array();
}

void LoopbackHub::clear()
{
    command({ { QStringLiteral("clear"), true } });
}

QByteArray LoopbackHub::command(const QJsonObject& command)
{
    process_.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    process_.waitForBytesWritten();
    return readLine(process_);
}
