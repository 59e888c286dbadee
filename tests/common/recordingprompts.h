#pragma once

#include "widgets/userprompts.h"

#include <QList>
#include <QString>
#include <QStringList>

// Prompts for tests: records every message and question and answers from a script.
// Installs itself on construction and restores the real prompts on destruction.
class RecordingPrompts final : public UserPrompts {
public:
    struct Shown {
        QString text;
        QString title;
        Icon icon;
    };

    RecordingPrompts() { SetPrompts(this); }
    ~RecordingPrompts() override { SetPrompts(nullptr); }

    void message(QWidget*, const QString& text, const QString& title, Icon icon) override {
        shown.append({text, title, icon});
    }
    bool askYesNo(QWidget*, const QString& text, const QString& title) override {
        shown.append({text, title, Icon::Question});
        return yesNoAnswers.isEmpty() ? false : yesNoAnswers.takeFirst();
    }
    ExistingFile askReplaceOrAppend(QWidget*, const QString& text, const QString& title) override {
        shown.append({text, title, Icon::Question});
        return existingFileAnswers.isEmpty() ? ExistingFile::Cancel
                                             : existingFileAnswers.takeFirst();
    }
    QString getSaveFileName(QWidget*, const QString& title, const QString& initial) override {
        fileDialogs.append({initial, title, Icon::Information});
        return fileAnswers.isEmpty() ? QString() : fileAnswers.takeFirst();
    }
    QString getOpenFileName(QWidget*, const QString& title, const QString& initial) override {
        fileDialogs.append({initial, title, Icon::Information});
        return fileAnswers.isEmpty() ? QString() : fileAnswers.takeFirst();
    }
    // Several files: one answer holds them separated by '\n'.
    QStringList getOpenFileNames(QWidget*, const QString& title,
                                 const QString& initial) override {
        fileDialogs.append({initial, title, Icon::Information});
        return fileAnswers.isEmpty() ? QStringList()
                                     : fileAnswers.takeFirst().split(u'\n', Qt::SkipEmptyParts);
    }
    QString getExistingDirectory(QWidget*, const QString& title, const QString& initial) override {
        fileDialogs.append({initial, title, Icon::Information});
        return fileAnswers.isEmpty() ? QString() : fileAnswers.takeFirst();
    }

    QList<Shown> shown;        // message boxes and questions, in order
    QList<Shown> fileDialogs;  // file dialogs: text = the initial path offered
    QList<bool> yesNoAnswers;  // answers to askYesNo, in order (No when none left)
    QStringList fileAnswers;   // answers to the file dialogs, in order ("" = cancelled)
    QList<ExistingFile> existingFileAnswers; // to askReplaceOrAppend, in order (Cancel when none)
};
