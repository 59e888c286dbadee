/*
 * Fills the record table in order; records beyond its size are counted, not stored, and assign
 * returns that count.
 */
#include "model/recordtable.h"

bool TerminalRecordTable::append(const QString& record) {
    if (isFull())
        return false;
    records_.append(record);
    return true;
}

int TerminalRecordTable::assign(const QStringList& records) {
    clear();
    int left = 0;
    for (const QString& record : records) {
        if (!append(record))
            ++left;
    }
    return left;
}
