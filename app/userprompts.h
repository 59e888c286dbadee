#pragma once

#include <QString>

class QWidget;

// Every message box and file dialog of the program goes through this interface, so that
// tests can install an implementation that records what was asked and answers it.
class UserPrompts {
public:
    enum class Icon { Information, Exclamation, Question, Critical };

    virtual ~UserPrompts() = default;
    // A message box with one OK button.
    virtual void message(QWidget* parent, const QString& text, const QString& title,
                         Icon icon) = 0;
    // A message box with the question icon and Yes / No; true for Yes.
    virtual bool askYesNo(QWidget* parent, const QString& text, const QString& title) = 0;
    // File dialogs; an empty result means the user cancelled.
    virtual QString getSaveFileName(QWidget* parent, const QString& title,
                                    const QString& initialPath) = 0;
    virtual QString getOpenFileName(QWidget* parent, const QString& title,
                                    const QString& initialPath) = 0;
};

// The prompts in use: the real message boxes and dialogs unless a test installed others.
UserPrompts& Prompts();
// Installs `prompts` (not owned); nullptr restores the real ones.
void SetPrompts(UserPrompts* prompts);
