#pragma once

#include "text/scrollbacksearch.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class ConsoleLines;
class ConsoleView;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTimer;

// The find bar under a console: text, a regular expression or hex bytes, match case, over
// every line the console holds. Every match is marked in the view, "n of N" counts them,
// Enter and Shift+Enter go to the next and previous one, and "Only matching lines" shows just
// those lines while the bar is open. Esc closes it.
class FindBar : public QWidget {
    Q_OBJECT
public:
    FindBar(ConsoleLines& lines, ConsoleView& view, QWidget* parent = nullptr);
    ~FindBar() override;

    // Shows the bar with the focus in its box.
    void open();
    void close();
    bool isOpen() const { return isVisibleTo(parentWidget()); }

    FindQuery query() const;
    // The matcher of the current query while the bar is open and it can match; null otherwise.
    LineMatcher* matcher() const { return isOpen() ? matcher_.get() : nullptr; }
    // "3 of 17", "No matches", or why the query cannot run.
    QString countText() const;
    // The match shown last, if any.
    std::optional<ScrollbackMatch> current() const { return current_; }

    void findNext();
    void findPrevious();
    // The console's lines changed: counts and the filter follow, now and then.
    void linesChanged();

signals:
    void closed();
    // The marks in the view changed (a new query, the bar opened or closed).
    void marksChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void queryChanged();
    void recount();
    void go(bool forward);
    void applyFilter();

    ConsoleLines& lines_;
    ConsoleView& view_;
    QLineEdit* box_ = nullptr;
    QComboBox* mode_ = nullptr;
    QCheckBox* matchCase_ = nullptr;
    QCheckBox* onlyMatching_ = nullptr;
    QLabel* count_ = nullptr;
    QTimer* recountTimer_ = nullptr;
    std::unique_ptr<LineMatcher> matcher_;
    std::optional<ScrollbackMatch> current_;
    qsizetype total_ = 0;
    qsizetype index_ = 0; // of current_, from 1
    std::vector<qint64> filter_;
};
