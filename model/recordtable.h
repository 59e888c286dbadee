#pragma once

#include <QString>
#include <QStringList>

// The record table `terminalRecords`: filled from the settings file at start-up and from the
// navigator at exit. It holds at most kRecordTableSize records; entries 0 to count() - 1 are
// in use, without gaps.
class TerminalRecordTable {
public:
    static constexpr int kRecordTableSize = 1001;

    int count() const { return int(records_.size()); }
    bool isFull() const { return count() >= kRecordTableSize; }
    const QString& at(int index) const { return records_.at(index); }
    const QStringList& records() const { return records_; }

    void clear() { records_.clear(); }
    // Adds a record after the used entries; false (and nothing stored) when the table is full.
    bool append(const QString& record);
    // Refills the table from `records` in order; returns how many did not fit.
    int assign(const QStringList& records);

private:
    QStringList records_;
};
