#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

// The name of a user-only local socket of the program that holds `settingsPath`: `prefix` and
// a hash of the file's canonical path (the same file reached through a link gives the same
// name), so every settings file has a name of its own.
QString LocalServerName(const QString& prefix, const QString& settingsPath);

// One Varnel per settings file: two programs that rewrite the same file at exit would drop
// each other's terminals. The first start holds a lock file beside the settings file and
// listens on a local socket named after that file; a later start finds the lock held, asks
// the running program over the socket to come to the front, and ends. A lock left by a
// program that crashed is stale (its process is gone) and is taken over.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `settingsPath`: the settings file this program reads and rewrites.
    explicit SingleInstance(const QString& settingsPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class Claim {
        Taken,         // this program is the one; it listens for later starts
        HeldByAnother, // a running program has the settings file
        Unavailable,   // no lock can be made here (a full disk, a read-only folder)
    };
    // Takes the lock and starts listening. A lock that cannot be made at all does not keep
    // the program from starting: there is then nothing to protect the file with.
    Claim claim();
    // Asks the program that holds the lock to come to the front. False when it did not answer
    // within `timeoutMs` (it may still be starting).
    bool notifyRunning(int timeoutMs = 5000);

    QString lockPath() const { return lockPath_; }
    QString serverName() const { return serverName_; }

signals:
    // A later start asked this program to come to the front.
    void activationRequested();

private:
    void acceptConnections();

    QString lockPath_;
    QString serverName_;
    QLockFile lock_;
    QLocalServer* server_ = nullptr;
};
