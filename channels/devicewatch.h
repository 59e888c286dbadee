#pragma once

#include <QObject>
#include <QStringList>

class QFileSystemWatcher;
class QTimer;

// Watches for a lost device to come back. A change in any of the watched folders (where the
// device and the links to it live) says "look again" at once; a slow poll catches what shows
// in no folder, such as another program letting go of the device. The changes of one moment
// (a link removed and made again) are taken together, kSettleMs after the first.
class DeviceWatch : public QObject {
    Q_OBJECT
public:
    static constexpr int kSettleMs = 10;

    explicit DeviceWatch(int pollMs, QObject* parent = nullptr);

    // Starts watching `folders`, or, while on, watches these instead of the last ones.
    void watch(const QStringList& folders);
    void stop();
    bool isActive() const;
    QTimer* poll() const { return poll_; }
    QStringList folders() const;

signals:
    void lookAgain();

private:
    QFileSystemWatcher* folders_ = nullptr;
    QTimer* poll_ = nullptr;
    QTimer* settle_ = nullptr;
};
