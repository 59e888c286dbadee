#pragma once

#include "text/storedcommands.h"

#include <QDialog>
#include <QList>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

inline const QString kCommandsTitle = QStringLiteral("Edit commands");

// Edit commands...: a terminal's stored commands in a list, the chosen one's name, mode
// (Text / Hex), text, line end and repeat interval beside it; Add, Remove, Move up and Move
// down. The note under the fields says what is wrong with the chosen command (the send line's
// reading of its text); OK refuses while any command is wrong and shows the first such one.
// Import... adds the commands of a shared file, Export... writes the list to one; a file that
// cannot be imported is shown as a message and changes nothing (files and messages through
// Prompts()).
class CommandsDialog : public QDialog {
    Q_OBJECT
public:
    explicit CommandsDialog(const QList<StoredCommand>& commands, QWidget* parent = nullptr);
    ~CommandsDialog() override;

    // The list as edited so far.
    QList<StoredCommand> commands() const { return commands_; }
    int currentIndex() const;
    QString note() const;

    // The handlers of the buttons.
    void addCommand();
    void removeCommand();
    void moveCommand(int step);
    void importCommands();
    void exportCommands();
    void accept() override;

private:
    void buildControls();
    void showCommands(int current);
    void showCurrent();
    void takeFields();
    // The line-end box, the text's placeholder and the note as `command` needs them (none
    // chosen: nullptr).
    void showFieldState(const StoredCommand* command);
    void markItem(int index);
    // Selects the first command with a problem and says what it is; false when there is one.
    bool allCommandsGood();

    QList<StoredCommand> commands_;
    bool showing_ = false;

    QListWidget* list_ = nullptr;
    QLineEdit* nameBox_ = nullptr;
    QComboBox* modeList_ = nullptr;
    QLineEdit* textBox_ = nullptr;
    QCheckBox* lineEndBox_ = nullptr;
    QSpinBox* repeatBox_ = nullptr;
    QLabel* noteLabel_ = nullptr;
    QPushButton* addButton_ = nullptr;
    QPushButton* removeButton_ = nullptr;
    QPushButton* upButton_ = nullptr;
    QPushButton* downButton_ = nullptr;
    QPushButton* importButton_ = nullptr;
    QPushButton* exportButton_ = nullptr;
    QPushButton* okButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
};
