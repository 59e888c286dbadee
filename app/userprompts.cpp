/*
 * Supplies the process-wide UserPrompts: a Qt implementation that shows modal message boxes and
 * file dialogs, and a slot where a test can install a replacement. Prompts() returns the installed
 * object when there is one, else a function-local instance built on first use.
 */
#include "app/userprompts.h"

#include <QFileDialog>
#include <QMessageBox>

namespace {

class DialogPrompts final : public UserPrompts {
public:
    void message(QWidget* parent, const QString& text, const QString& title, Icon icon) override {
        QMessageBox box(toBoxIcon(icon), title, text, QMessageBox::Ok, parent);
        box.exec();
    }
    bool askYesNo(QWidget* parent, const QString& text, const QString& title) override {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                        parent);
        return box.exec() == QMessageBox::Yes;
    }
    QString getSaveFileName(QWidget* parent, const QString& title,
                            const QString& initialPath) override {
        // A buffer file is replaced without a question.
        return QFileDialog::getSaveFileName(parent, title, initialPath, AllFiles(), nullptr,
                                            QFileDialog::DontConfirmOverwrite);
    }
    QString getOpenFileName(QWidget* parent, const QString& title,
                            const QString& initialPath) override {
        return QFileDialog::getOpenFileName(parent, title, initialPath, AllFiles());
    }

private:
    // The one filter of the program's file dialogs.
    static QString AllFiles() { return QStringLiteral("All files (*)"); }
    // Maps the interface's icons onto Qt's, with Exclamation becoming Qt's warning icon. A value
    // outside the four cases gets no icon.
    static QMessageBox::Icon toBoxIcon(Icon icon) {
        switch (icon) {
        case Icon::Information: return QMessageBox::Information;
        case Icon::Exclamation: return QMessageBox::Warning;
        case Icon::Question: return QMessageBox::Question;
        case Icon::Critical: return QMessageBox::Critical;
        }
        return QMessageBox::NoIcon;
    }
};

// Set only by SetPrompts, and null means the dialogs above are used. It is not owned, so the
// installer must keep the object alive while it is installed.
UserPrompts* installed = nullptr;

} // namespace

UserPrompts& Prompts() {
    static DialogPrompts dialogs;
    return installed ? *installed : dialogs;
}

void SetPrompts(UserPrompts* prompts) {
    installed = prompts;
}
