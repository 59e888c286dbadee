/*
 * Edits a working copy of a terminal's command list in a dialog: the commands in a list, fields
 * for the current one, and buttons to add, remove, reorder, import and export. showCommands
 * refills the list from commands_ and showCurrent copies the current command into the fields,
 * while takeFields writes each field edit back, keeping fields and commands_ in step. The showing_
 * flag keeps the signals that showCurrent itself raises from writing back. CommandProblem judges
 * each command: one with a problem is drawn in red with the problem as its tooltip, and OK and
 * Export are refused while any has one.
 */
#include "terminal/commandsdialog.h"

#include "widgets/dialogparts.h"
#include "widgets/filedialog.h"
#include "widgets/userprompts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

const QString kImportTitle = QStringLiteral("Import commands");
const QString kExportTitle = QStringLiteral("Export commands");
// Used both for the note under the fields and for list items whose command has a problem.
const QColor kWrongColour(0xb0, 0x00, 0x00);

// The commands dialogs of every terminal share one file dialog, so the last commands file is
// offered again; the main window's (buffers, files to send) holds another kind of file.
SharedFileDialog& CommandFilesDialog() {
    // Made on first use and kept until the program ends, shared by every dialog.
    static SharedFileDialog dialog;
    return dialog;
}

QString ItemText(const StoredCommand& command) {
    return command.name.isEmpty() ? QStringLiteral("(no name)") : command.name;
}

} // namespace

CommandsDialog::CommandsDialog(const QList<StoredCommand>& commands, QWidget* parent)
    : QDialog(parent), commands_(commands) {
    setObjectName(QStringLiteral("frmCommands"));
    setWindowTitle(kCommandsTitle);
    setAccessibleName(kCommandsTitle);
    buildControls();
    // An empty list has no current row, so the fields start empty and disabled.
    showCommands(commands_.isEmpty() ? -1 : 0);
    list_->setFocus();
}

CommandsDialog::~CommandsDialog() = default;

void CommandsDialog::buildControls() {
    // The accessible name drops the mnemonic sign: "Move &up" becomes "Move up". With auto-default
    // off, Enter in a field always goes to OK, the one default button.
    auto button = [this](const QString& name, const QString& text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setAccessibleName(QString(text).remove(u'&'));
        b->setAutoDefault(false);
        return b;
    };
    // The buddy lets the label's mnemonic focus the control; its accessible name is the label text
    // without "&" and ":", so "&Name:" becomes "Name".
    auto labelFor = [this](const QString& name, const QString& text, QWidget* control) {
        auto* label = new QLabel(text, this);
        label->setObjectName(name);
        label->setBuddy(control);
        control->setAccessibleName(QString(text).remove(u'&').remove(u':'));
        return label;
    };

    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("lstCommands"));
    auto* listLabel = labelFor(QStringLiteral("lblCommands"), QStringLiteral("&Commands:"), list_);
    addButton_ = button(QStringLiteral("cmdAddCommand"), QStringLiteral("&Add"));
    removeButton_ = button(QStringLiteral("cmdRemoveCommand"), QStringLiteral("&Remove"));
    upButton_ = button(QStringLiteral("cmdMoveCommandUp"), QStringLiteral("Move &up"));
    downButton_ = button(QStringLiteral("cmdMoveCommandDown"), QStringLiteral("Move &down"));

    nameBox_ = new QLineEdit(this);
    nameBox_->setObjectName(QStringLiteral("txtCommandName"));
    modeList_ = new QComboBox(this);
    modeList_->setObjectName(QStringLiteral("cmbCommandMode"));
    modeList_->addItems({QStringLiteral("Text"), QStringLiteral("Hex")});
    lineEndBox_ = new QCheckBox(QStringLiteral("&Line end"), this);
    lineEndBox_->setObjectName(QStringLiteral("chkCommandLineEnd"));
    // Set by hand because this check box gets no labelFor.
    lineEndBox_->setAccessibleName(QStringLiteral("Append the TX line end"));
    textBox_ = new QLineEdit(this);
    textBox_->setObjectName(QStringLiteral("txtCommandText"));
    repeatBox_ = new QSpinBox(this);
    repeatBox_->setObjectName(QStringLiteral("spnCommandRepeat"));
    repeatBox_->setRange(StoredCommand::kShortestRepeatMs, StoredCommand::kLongestRepeatMs);
    repeatBox_->setSuffix(QStringLiteral(" ms"));
    noteLabel_ = new QLabel(this);
    noteLabel_->setObjectName(QStringLiteral("lblCommandNote"));
    noteLabel_->setWordWrap(true);
    QPalette notePalette = noteLabel_->palette();
    notePalette.setColor(QPalette::WindowText, kWrongColour);
    noteLabel_->setPalette(notePalette);

    importButton_ = button(QStringLiteral("cmdImportCommands"), QStringLiteral("&Import..."));
    exportButton_ = button(QStringLiteral("cmdExportCommands"), QStringLiteral("&Export..."));
    okButton_ = button(QStringLiteral("cmdOk"), QStringLiteral("OK"));
    okButton_->setDefault(true);
    cancelButton_ = button(QStringLiteral("cmdCancel"), QStringLiteral("Cancel"));

    QHBoxLayout* listRow =
        WithButtonColumn(list_, {addButton_, removeButton_, upButton_, downButton_});

    auto* fields = new QGridLayout;
    fields->addWidget(
        labelFor(QStringLiteral("lblCommandName"), QStringLiteral("&Name:"), nameBox_), 0, 0);
    fields->addWidget(nameBox_, 0, 1, 1, 3);
    fields->addWidget(
        labelFor(QStringLiteral("lblCommandMode"), QStringLiteral("&Mode:"), modeList_), 1, 0);
    fields->addWidget(modeList_, 1, 1);
    fields->addWidget(lineEndBox_, 1, 2);
    fields->addWidget(
        labelFor(QStringLiteral("lblCommandText"), QStringLiteral("&Text:"), textBox_), 2, 0);
    fields->addWidget(textBox_, 2, 1, 1, 3);
    fields->addWidget(
        labelFor(QStringLiteral("lblCommandRepeat"), QStringLiteral("Repeat &every:"), repeatBox_),
        3, 0);
    fields->addWidget(repeatBox_, 3, 1);
    fields->setColumnStretch(3, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(importButton_);
    bottom->addWidget(exportButton_);
    bottom->addStretch();
    bottom->addWidget(okButton_);
    bottom->addWidget(cancelButton_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(listLabel);
    layout->addLayout(listRow, 1);
    layout->addLayout(fields);
    layout->addWidget(noteLabel_);
    layout->addLayout(bottom);
    resize(520, 420);

    // Each widget tabs to the next one in this list, from the list down to Cancel.
    const QList<QWidget*> order{list_,       addButton_,   removeButton_, upButton_,
                                downButton_, nameBox_,     modeList_,     lineEndBox_,
                                textBox_,    repeatBox_,   importButton_, exportButton_,
                                okButton_,   cancelButton_};
    for (int i = 1; i < order.size(); ++i)
        setTabOrder(order.at(i - 1), order.at(i));

    // Fires when the user picks another row; showCommands blocks it while it refills the list.
    connect(list_, &QListWidget::currentRowChanged, this, &CommandsDialog::showCurrent);
    // textEdited comes only from typing, but the three signals below also fire when showCurrent
    // sets the fields, which showing_ then ignores.
    connect(nameBox_, &QLineEdit::textEdited, this, &CommandsDialog::takeFields);
    connect(textBox_, &QLineEdit::textEdited, this, &CommandsDialog::takeFields);
    connect(modeList_, &QComboBox::currentIndexChanged, this, &CommandsDialog::takeFields);
    connect(lineEndBox_, &QCheckBox::toggled, this, &CommandsDialog::takeFields);
    connect(repeatBox_, &QSpinBox::valueChanged, this, &CommandsDialog::takeFields);
    connect(addButton_, &QPushButton::clicked, this, &CommandsDialog::addCommand);
    connect(removeButton_, &QPushButton::clicked, this, &CommandsDialog::removeCommand);
    connect(upButton_, &QPushButton::clicked, this, [this] { moveCommand(-1); });
    connect(downButton_, &QPushButton::clicked, this, [this] { moveCommand(1); });
    connect(importButton_, &QPushButton::clicked, this, &CommandsDialog::importCommands);
    connect(exportButton_, &QPushButton::clicked, this, &CommandsDialog::exportCommands);
    // OK goes to the accept override, which checks every command first; Cancel rejects at once.
    connect(okButton_, &QPushButton::clicked, this, &CommandsDialog::accept);
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
}

int CommandsDialog::currentIndex() const {
    const int row = list_->currentRow();
    // -1 both when no row is current and when the row lies beyond commands_.
    return row >= 0 && row < commands_.size() ? row : -1;
}

QString CommandsDialog::note() const {
    return noteLabel_->text();
}

void CommandsDialog::showCommands(int current) {
    {
        // Blocked so that clearing and filling the list call showCurrent on no half-built list; it
        // is called once below instead.
        const QSignalBlocker quiet(list_);
        list_->clear();
        for (int i = 0; i < commands_.size(); ++i) {
            list_->addItem(QString());
            markItem(i);
        }
        // A current of -1 leaves no row selected.
        list_->setCurrentRow(current);
    }
    showCurrent();
}

void CommandsDialog::showCurrent() {
    const int index = currentIndex();
    const bool any = index >= 0;
    // With no current command the fields show a default StoredCommand.
    const StoredCommand command = any ? commands_.at(index) : StoredCommand();
    // Set across the setters so that takeFields ignores the signals they raise.
    showing_ = true;
    nameBox_->setText(command.name);
    modeList_->setCurrentIndex(command.mode == SendLineMode::Hex ? 1 : 0);
    textBox_->setText(command.text);
    lineEndBox_->setChecked(command.lineEnd);
    repeatBox_->setValue(command.repeatMs);
    showing_ = false;
    // The line-end box is left out here because showFieldState enables it from the mode as well.
    for (QWidget* field : {static_cast<QWidget*>(nameBox_), static_cast<QWidget*>(modeList_),
                           static_cast<QWidget*>(textBox_), static_cast<QWidget*>(repeatBox_)})
        field->setEnabled(any);
    removeButton_->setEnabled(any);
    // With 3 commands and index 2, Move up is on and Move down is off.
    upButton_->setEnabled(index > 0);
    downButton_->setEnabled(any && index + 1 < commands_.size());
    showFieldState(any ? &command : nullptr);
}

void CommandsDialog::showFieldState(const StoredCommand* command) {
    const bool hex = command && command->mode == SendLineMode::Hex;
    // The line-end box is enabled only for a command in Text mode.
    lineEndBox_->setEnabled(command && !hex);
    textBox_->setPlaceholderText(hex ? QStringLiteral("Hex bytes: 01 03 00 0A")
                                     : QStringLiteral("Text with \\r \\n \\t \\\\ \\xNN"));
    // CommandProblem gives an empty note for a command without a problem.
    noteLabel_->setText(command ? CommandProblem(*command) : QString());
}

void CommandsDialog::takeFields() {
    const int index = currentIndex();
    // Nothing is written while showCurrent fills the fields or when no command is current.
    if (showing_ || index < 0)
        return;
    // Every field is read back, whichever one changed.
    StoredCommand& command = commands_[index];
    command.name = nameBox_->text();
    command.mode = modeList_->currentIndex() == 1 ? SendLineMode::Hex : SendLineMode::Text;
    command.text = textBox_->text();
    command.lineEnd = lineEndBox_->isChecked();
    command.repeatMs = repeatBox_->value();
    markItem(index);
    showFieldState(&command);
}

void CommandsDialog::markItem(int index) {
    QListWidgetItem* item = list_->item(index);
    const StoredCommand& command = commands_.at(index);
    const QString problem = CommandProblem(command);
    item->setText(ItemText(command));
    // The tooltip gives the problem when there is one, otherwise the command's text.
    item->setToolTip(problem.isEmpty() ? command.text : problem);
    item->setForeground(problem.isEmpty() ? palette().color(QPalette::Text) : kWrongColour);
}

void CommandsDialog::addCommand() {
    StoredCommand command;
    // Numbered after the count: with 3 commands the new one is "Command 4", even if that name is
    // already in use.
    command.name = QStringLiteral("Command %1").arg(commands_.size() + 1);
    commands_.append(command);
    showCommands(int(commands_.size()) - 1);
    // The name is selected so that typing replaces it at once.
    nameBox_->setFocus();
    nameBox_->selectAll();
}

void CommandsDialog::removeCommand() {
    const int index = currentIndex();
    if (index < 0)
        return;
    commands_.removeAt(index);
    // The same position stays selected, or the new last one: removing index 2 of 3 selects index
    // 1; the last command removed leaves -1.
    showCommands(std::min(index, int(commands_.size()) - 1));
}

void CommandsDialog::moveCommand(int step) {
    const int index = currentIndex();
    const int to = index + step;
    // Moves beyond either end are ignored.
    if (index < 0 || to < 0 || to >= commands_.size())
        return;
    commands_.move(index, to);
    // The selection follows the moved command.
    showCommands(to);
}

bool CommandsDialog::allCommandsGood() {
    for (int i = 0; i < commands_.size(); ++i) {
        if (!CommandProblem(commands_.at(i)).isEmpty()) {
            // Stops at the first command with a problem, selects it so its note shows, and puts
            // the focus in its text.
            list_->setCurrentRow(i);
            showCurrent();
            textBox_->setFocus();
            return false;
        }
    }
    return true;
}

void CommandsDialog::importCommands() {
    const QString path = CommandFilesDialog().getOpenFileName(this, kImportTitle);
    // An empty path means the file dialog was cancelled.
    if (path.isEmpty())
        return;
    const CommandsFileResult read = LoadCommandsFile(path);
    if (!read.ok()) {
        // On a read error the list stays as it was.
        Prompts().message(this, read.error, kImportTitle, UserPrompts::Icon::Exclamation);
        return;
    }
    const int first = int(commands_.size());
    // Imported commands are added after the others and replace none.
    commands_.append(read.commands);
    // Selects the first imported command; an empty file keeps the current selection.
    showCommands(read.commands.isEmpty() ? currentIndex() : first);
}

void CommandsDialog::exportCommands() {
    // A list with a problem is not written; the first bad command is shown instead.
    if (!allCommandsGood())
        return;
    const QString path = CommandFilesDialog().getSaveFileName(this, kExportTitle);
    // Nothing is written unless MayReplaceFile agrees for this path.
    if (path.isEmpty() || !MayReplaceFile(this, path, kExportTitle))
        return;
    const QString error = SaveCommandsFile(path, commands_);
    if (!error.isEmpty())
        Prompts().message(this, error, kExportTitle, UserPrompts::Icon::Exclamation);
}

void CommandsDialog::accept() {
    // While any command has a problem the dialog stays open, showing the first one.
    if (allCommandsGood())
        QDialog::accept();
}
