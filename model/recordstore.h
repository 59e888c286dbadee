#pragma once

#include <QString>
#include <QStringList>

// The list of terminals as a dialog sees it: the names a new terminal must differ from, and
// the place a new terminal's record goes.
class RecordStore {
public:
    virtual ~RecordStore() = default;

    // The texts of every node, in node index order.
    virtual QStringList nodeTexts() const = 0;
    // Adds one record; returns its new key, or "" when it was not added.
    virtual QString addTerminal(const QString& record) = 0;
};
