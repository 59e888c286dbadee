#pragma once

#include "text/highlightrules.h"

#include <QDialog>

class QLabel;
class QTableWidget;

// Edits a terminal's highlight rules: one row per rule with its pattern, whether it is a
// regular expression, whether case matters, its colour ("#rrggbb", or chosen with Colour...)
// and whether a match colours the whole line. Rules apply top to bottom, the lower winning.
class HighlightRulesDialog : public QDialog {
    Q_OBJECT
public:
    explicit HighlightRulesDialog(const QList<HighlightRule>& rules, QWidget* parent = nullptr);

    // The rules as the table holds them; rows without a pattern are left out.
    QList<HighlightRule> rules() const;
    QTableWidget* table() const { return table_; }

private:
    void addRow(const HighlightRule& rule);
    void moveRow(int by);
    void chooseColour();
    void showProblems();

    QTableWidget* table_ = nullptr;
    QLabel* problem_ = nullptr;
};
