#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// Every message box and file dialog of the program goes through this interface, so that
// tests can install an implementation that records what was asked and answers it.
class UserPrompts {
public:
    enum class Icon { Information, Exclamation, Question, Critical };
    // The answers about a file that is there already.
    enum class ExistingFile { Replace, Append, Cancel };

    virtual ~UserPrompts() = default;
    // A message box with one OK button.
    virtual void message(QWidget* parent, const QString& text, const QString& title,
                         Icon icon) = 0;
    // A message box with the question icon and Yes / No; true for Yes.
    virtual bool askYesNo(QWidget* parent, const QString& text, const QString& title) = 0;
    // A message box with the question icon and Replace / Append / Cancel.
    virtual ExistingFile askReplaceOrAppend(QWidget* parent, const QString& text,
                                            const QString& title) = 0;
    // File dialogs; an empty result means the user cancelled. The save dialog never asks
    // about a file that is there: the command that writes it does, when it should.
    virtual QString getSaveFileName(QWidget* parent, const QString& title,
                                    const QString& initialPath) = 0;
    virtual QString getOpenFileName(QWidget* parent, const QString& title,
                                    const QString& initialPath) = 0;
    // Several files to open, and a folder; empty when the user cancelled.
    virtual QStringList getOpenFileNames(QWidget* parent, const QString& title,
                                         const QString& initialPath) = 0;
    virtual QString getExistingDirectory(QWidget* parent, const QString& title,
                                         const QString& initialPath) = 0;
};

// Asks whether the file at `path`, which is there, may be replaced; true when it is not there
// (or is no file) or the user says Yes.
bool MayReplaceFile(QWidget* parent, const QString& path, const QString& title);

// The prompts in use: the real message boxes and dialogs unless a test installed others.
UserPrompts& Prompts();
// Installs `prompts` (not owned); nullptr restores the real ones.
void SetPrompts(UserPrompts* prompts);
