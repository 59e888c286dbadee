/*
 * Watches a set of folders and emits lookAgain either on a steady poll or shortly after a folder
 * changes. A directoryChanged signal only starts the single-shot settle timer, so a burst of
 * changes gives one lookAgain kSettleMs later. The poll runs from the first watch call until stop.
 * watch swaps the folder set by difference, and stop halts both timers and drops every folder.
 */
#include "channels/devicewatch.h"

#include <QFileSystemWatcher>
#include <QTimer>

DeviceWatch::DeviceWatch(int pollMs, QObject* parent) : QObject(parent) {
    folders_ = new QFileSystemWatcher(this);
    poll_ = new QTimer(this);
    poll_->setInterval(pollMs);
    settle_ = new QTimer(this);
    settle_->setSingleShot(true);
    settle_->setInterval(kSettleMs);
    connect(poll_, &QTimer::timeout, this, &DeviceWatch::lookAgain);
    connect(settle_, &QTimer::timeout, this, &DeviceWatch::lookAgain);
    // A change that comes while the settle timer runs joins the pending look and does not restart
    // it, so the wait counts from the first change of a burst.
    connect(folders_, &QFileSystemWatcher::directoryChanged, this, [this] {
        if (!settle_->isActive())
            settle_->start();
    });
}

// Only the difference is applied. With old {a, b} and new {b, c}, a is removed, c is added and b
// stays watched. A folder listed twice in the new list is added once.
void DeviceWatch::watch(const QStringList& folders) {
    if (!poll_->isActive())
        poll_->start();
    QStringList gone;
    for (const QString& folder : folders_->directories()) {
        if (!folders.contains(folder))
            gone.append(folder);
    }
    if (!gone.isEmpty())
        folders_->removePaths(gone);
    QStringList added;
    for (const QString& folder : folders) {
        if (!folders_->directories().contains(folder) && !added.contains(folder))
            added.append(folder);
    }
    if (!added.isEmpty())
        folders_->addPaths(added);
}

void DeviceWatch::stop() {
    poll_->stop();
    settle_->stop();
    // The removal is skipped when nothing is watched.
    if (!folders_->directories().isEmpty())
        folders_->removePaths(folders_->directories());
}

bool DeviceWatch::isActive() const {
    return poll_->isActive();
}

QStringList DeviceWatch::folders() const {
    return folders_->directories();
}
