/*
 * Provides the dialog-based UserPrompts and lets another implementation replace it. DialogPrompts
 * opens modal QMessageBox and QFileDialog windows and maps what the user clicked to the
 * interface's answers. Prompts() returns the implementation installed with SetPrompts; otherwise
 * it returns a function-static DialogPrompts made on first use. MayReplaceFile asks its question
 * through Prompts(), so an installed implementation answers it too.
 */
#include "widgets/userprompts.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

namespace {

class DialogPrompts final : public UserPrompts {
public:
    // exec() blocks until the box closes; the button pressed carries no meaning here.
    void message(QWidget* parent, const QString& text, const QString& title, Icon icon) override {
        QMessageBox box(toBoxIcon(icon), title, text, QMessageBox::Ok, parent);
        box.exec();
    }
    bool askYesNo(QWidget* parent, const QString& text, const QString& title) override {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                        parent);
        return box.exec() == QMessageBox::Yes;
    }
    // Both custom buttons have AcceptRole, so the return value of exec() cannot tell them apart;
    // clickedButton() decides. Any other way of closing the box, such as Cancel or Escape, counts
    // as Cancel. Append is the default button, so pressing Enter keeps the file's contents.
    ExistingFile askReplaceOrAppend(QWidget* parent, const QString& text,
                                    const QString& title) override {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
        QPushButton* replace = box.addButton(QStringLiteral("&Replace"), QMessageBox::AcceptRole);
        QPushButton* append = box.addButton(QStringLiteral("&Append"), QMessageBox::AcceptRole);
        box.addButton(QMessageBox::Cancel);
        box.setDefaultButton(append);
        box.exec();
        if (box.clickedButton() == replace)
            return ExistingFile::Replace;
        if (box.clickedButton() == append)
            return ExistingFile::Append;
        return ExistingFile::Cancel;
    }
    QString getSaveFileName(QWidget* parent, const QString& title,
                            const QString& initialPath) override {
        // Whether a file that is there may be replaced is for the command to ask (Save buffer
        // replaces it without a question, a log may append to it).
        return QFileDialog::getSaveFileName(parent, title, initialPath, AllFiles(), nullptr,
                                            QFileDialog::DontConfirmOverwrite);
    }
    QString getOpenFileName(QWidget* parent, const QString& title,
                            const QString& initialPath) override {
        return QFileDialog::getOpenFileName(parent, title, initialPath, AllFiles());
    }
    QStringList getOpenFileNames(QWidget* parent, const QString& title,
                                 const QString& initialPath) override {
        return QFileDialog::getOpenFileNames(parent, title, initialPath, AllFiles());
    }
    QString getExistingDirectory(QWidget* parent, const QString& title,
                                 const QString& initialPath) override {
        return QFileDialog::getExistingDirectory(parent, title, initialPath);
    }

private:
    // The one filter of the program's file dialogs.
    static QString AllFiles() { return QStringLiteral("All files (*)"); }
    // Exclamation maps to Warning. NoIcon is returned only for a value outside the enum.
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

// Not owned. It must outlive its installation, or SetPrompts(nullptr) must run before it is
// destroyed.
UserPrompts* installed = nullptr;

} // namespace

// A path that is missing or is a directory is not a file, so it returns true without asking. The
// path is shown with native separators, so "logs/run.csv" appears as "logs\run.csv" on Windows.
bool MayReplaceFile(QWidget* parent, const QString& path, const QString& title) {
    if (!QFileInfo(path).isFile())
        return true;
    return Prompts().askYesNo(parent,
                              QStringLiteral("%1 already exists.\nDo you want to replace it?")
                                  .arg(QDir::toNativeSeparators(path)),
                              title);
}

UserPrompts& Prompts() {
    // Constructed on the first call to Prompts(), even when an installed implementation is
    // returned instead.
    static DialogPrompts dialogs;
    return installed ? *installed : dialogs;
}

void SetPrompts(UserPrompts* prompts) {
    installed = prompts;
}
