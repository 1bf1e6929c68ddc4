#pragma once

// The application's own executable started as a process of its own, offscreen, on the data,
// configuration and runtime folders of a test's home, with no desktop bus or sound server.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

#include <utility>
#include <vector>

class AppProcess {
public:
    static constexpr int patience = 120'000; // ms: a start under a sanitizer on a loaded machine is slow

    // The runtime folder the application's local socket goes in, private as a login's is.
    static QString makeRuntimeFolder(const QString& home)
    {
        const QString folder = home + QStringLiteral("/run");
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return folder;
    }

    // `extra` adds to (or replaces in) the environment.
    explicit AppProcess(const QString& home, const std::vector<std::pair<QString, QString>>& extra = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), makeRuntimeFolder(home));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        environment.remove(QStringLiteral("PULSE_SERVER"));
        for (const auto& [name, value] : extra)
            environment.insert(name, value);
        process_.setProcessEnvironment(environment);
        QObject::connect(&process_, &QProcess::readyReadStandardError, [this] { errors_ += process_.readAllStandardError(); });
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.start(QStringLiteral(VELMIO_APP), {});
        process_.waitForStarted(patience);
    }

    ~AppProcess()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(patience);
        }
    }

    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    QProcess& process() { return process_; }
    qint64 pid() const { return process_.processId(); }
    bool running() const { return process_.state() != QProcess::NotRunning; }

    // What the process wrote to its standard error so far.
    QString errors()
    {
        errors_ += process_.readAllStandardError();
        return QString::fromUtf8(errors_);
    }

    // Ends as a desktop ends it at logout: the application quits in order and saves.
    bool terminate()
    {
        process_.terminate();
        return process_.waitForFinished(patience) && process_.exitStatus() == QProcess::NormalExit;
    }

private:
    QProcess process_;
    QByteArray errors_;
};
