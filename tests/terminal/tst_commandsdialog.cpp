// The Edit commands dialog, driven through its controls; files through recorded prompts in a
// temporary folder.

#include "common/recordingprompts.h"
#include "common/storedcommandmaker.h"
#include "terminal/commandsdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>

namespace {

// A shown dialog and its controls by name.
struct DialogRig {
    // Declared before the dialog, so it is built first and destroyed last. Tests queue answers in
    // fileAnswers and yesNoAnswers and read back what was asked from fileDialogs and shown.
    RecordingPrompts prompts;
    std::unique_ptr<CommandsDialog> dialog;

    // The dialog is shown at once because the visibility checks depend on it: the note label can
    // only report visible, and a refused OK only shows as a still-visible dialog, when the dialog
    // itself is on screen.
    explicit DialogRig(const QList<StoredCommand>& commands)
        : dialog(std::make_unique<CommandsDialog>(commands)) {
        dialog->show();
    }
    // Finds a child at any depth by object name. qFatal stops the whole run on a misspelt name,
    // instead of handing back a null pointer that would crash later with no hint which control was
    // meant.
    template <typename T> T* control(const char* name) const {
        T* found = dialog->findChild<T*>(QLatin1String(name));
        if (!found)
            qFatal("no control %s", name);
        return found;
    }
    void click(const char* name) const { control<QPushButton>(name)->click(); }
    QListWidget* list() const { return control<QListWidget>("lstCommands"); }
    // Replaces what a text box holds, as a user selecting it all and typing would.
    void type(const char* name, const QString& text) const {
        auto* box = control<QLineEdit>(name);
        box->selectAll();
        // Typing an empty string would leave the selection untouched, so Delete is what clears the
        // box. Either way the change arrives as keystrokes, so the dialog reacts as it would to a
        // user.
        if (text.isEmpty())
            QTest::keyClick(box, Qt::Key_Delete);
        else
            QTest::keyClicks(box, text);
    }
};

} // namespace

// Each private slot is a test function. Each _data slot fills a table of rows, and the test of the
// same name runs once per row, reading its values with QFETCH.
class CommandsDialogTest : public QObject {
    Q_OBJECT
private slots:
    void editsThroughTheControls();
    void wrongCommandsAreRefusedWithANote_data();
    void wrongCommandsAreRefusedWithANote();
    void exportThenImport();
    void exportAsksBeforeReplacing_data();
    void exportAsksBeforeReplacing();
    void badImportChangesNothing_data();
    void badImportChangesNothing();
};

void CommandsDialogTest::editsThroughTheControls() {
    DialogRig rig({Command("first", SendLineMode::Text, "ONE"),
                   Command("second", SendLineMode::Text, "TWO")});
    // The editor already shows the first command's text, so the first row is current as soon as
    // the dialog opens.
    QCOMPARE(rig.list()->count(), 2);
    QCOMPARE(rig.list()->item(1)->text(), QStringLiteral("second"));
    QCOMPARE(rig.control<QLineEdit>("txtCommandText")->text(), QStringLiteral("ONE"));

    // The second becomes a hex command that repeats every 250 ms, and moves up.
    rig.list()->setCurrentRow(1);
    // The new name shows in the list at once, as checked below, without leaving the row.
    rig.type("txtCommandName", "read");
    // Index 1 of the mode box is hex, as the expected Hex command at the end shows; the data rows
    // below use 0 for text.
    rig.control<QComboBox>("cmbCommandMode")->setCurrentIndex(1);
    QVERIFY(!rig.control<QCheckBox>("chkCommandLineEnd")->isEnabled()); // hex has none
    rig.type("txtCommandText", "01 03 00 0A");
    auto* repeat = rig.control<QSpinBox>("spnCommandRepeat");
    QCOMPARE(repeat->minimum(), 10);
    // Selecting all first makes the typed 250 replace the value instead of being added to it.
    repeat->selectAll();
    QTest::keyClicks(repeat, QStringLiteral("250"));
    QCOMPARE(rig.list()->item(1)->text(), QStringLiteral("read"));
    // The edited command is the last row, so Move down is disabled. Move up swaps it with the
    // first, and the selection follows it to row 0.
    QVERIFY(!rig.control<QPushButton>("cmdMoveCommandDown")->isEnabled());
    rig.click("cmdMoveCommandUp");
    QCOMPARE(rig.list()->currentRow(), 0);

    // A new one without the line end; then the old first one goes.
    rig.click("cmdAddCommand");
    // Add appends an empty command after the two and selects it, so the next edits apply to it.
    QCOMPARE(rig.list()->currentRow(), 2);
    rig.type("txtCommandName", "go");
    // The C++ escapes give a literal backslash-r backslash-n, so the text holds the escape
    // sequences as a user would type them.
    rig.type("txtCommandText", "GO\\r\\n");
    rig.control<QCheckBox>("chkCommandLineEnd")->setChecked(false);
    rig.list()->setCurrentRow(1);
    // After the move, row 1 holds the old first command (ONE), so the list left is read followed
    // by go.
    rig.click("cmdRemoveCommand");
    QCOMPARE(rig.dialog->note(), QString());

    rig.click("cmdOk");
    QCOMPARE(rig.dialog->result(), int(QDialog::Accepted));
    const QList<StoredCommand> expected{
        Command("read", SendLineMode::Hex, "01 03 00 0A", true, 250),
        Command("go", SendLineMode::Text, "GO\\r\\n", false)};
    // commands() returns the edited list in list order. The hex command keeps its line-end flag
    // even though the box was disabled, and the repeat arrives as typed.
    QCOMPARE(rig.dialog->commands(), expected);
}

void CommandsDialogTest::wrongCommandsAreRefusedWithANote_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("note");
    // Counting the space, G is the fifth character of "01 0G", which is the position the note
    // names.
    QTest::newRow("bad hex") << 1 << "01 0G"
                             << "read"
                             << "not a hex digit at character 5";
    // The text holds a backslash followed by y, an escape the dialog does not know.
    QTest::newRow("bad escape") << 0 << "AT\\y"
                                << "at"
                                << "unknown escape";
    QTest::newRow("no name") << 0 << "AT"
                             << ""
                             << "needs a name";
}

// Each row adds one wrong command after a good one, then checks that the note, OK and Export all
// refuse it until it is mended.
void CommandsDialogTest::wrongCommandsAreRefusedWithANote() {
    QFETCH(int, mode);
    QFETCH(QString, text);
    QFETCH(QString, name);
    QFETCH(QString, note);
    DialogRig rig({Command("good", SendLineMode::Text, "OK")});
    rig.click("cmdAddCommand");
    rig.type("txtCommandName", name);
    rig.control<QComboBox>("cmbCommandMode")->setCurrentIndex(mode);
    rig.type("txtCommandText", text);
    // The note is matched case-insensitively as a fragment, and the whole note is printed if it
    // does not match.
    QVERIFY2(rig.dialog->note().contains(note, Qt::CaseInsensitive),
             qPrintable(rig.dialog->note()));
    QVERIFY(rig.control<QLabel>("lblCommandNote")->isVisible());

    // OK with the wrong one not in view: refused, and the wrong one is shown with its note.
    rig.list()->setCurrentRow(0);
    // The note belongs to the current command: selecting the good row clears it.
    QCOMPARE(rig.dialog->note(), QString());
    rig.click("cmdOk");
    QVERIFY(rig.dialog->isVisible());
    // The refused OK moves the selection back to the wrong command, row 1.
    QCOMPARE(rig.list()->currentRow(), 1);
    QVERIFY(rig.dialog->note().contains(note, Qt::CaseInsensitive));
    // Export refuses it too, before asking for a file.
    rig.click("cmdExportCommands");
    QVERIFY(rig.prompts.fileDialogs.isEmpty());

    // Mended, it is taken.
    rig.type("txtCommandName", "mended");
    // "01 0F" is a valid text in either mode, so every row is mended by the same two edits.
    rig.type("txtCommandText", "01 0F");
    QCOMPARE(rig.dialog->note(), QString());
    rig.click("cmdOk");
    QVERIFY(!rig.dialog->isVisible());
    QCOMPARE(rig.dialog->result(), int(QDialog::Accepted));
}

// A file exported by one dialog is imported by a second. QTemporaryDir keeps the file until the
// function ends.
void CommandsDialogTest::exportThenImport() {
    QTemporaryDir folder;
    const QString path = folder.filePath("team.json");
    const QList<StoredCommand> shared{Command("status", SendLineMode::Text, "STATUS?", false, 500),
                                      Command("read", SendLineMode::Hex, "01 03 00 0A")};
    {
        DialogRig rig(shared);
        rig.prompts.fileAnswers = {path};
        rig.click("cmdExportCommands");
        QCOMPARE(rig.prompts.fileDialogs.size(), 1);
        QCOMPARE(rig.prompts.fileDialogs.first().title, QStringLiteral("Export commands"));
        // No question was shown because the file did not exist before the export.
        QVERIFY(rig.prompts.shown.isEmpty());
    }
    // Imported into another list, after what it holds.
    DialogRig rig({Command("mine", SendLineMode::Text, "MINE")});
    rig.prompts.fileAnswers = {path};
    rig.click("cmdImportCommands");
    QVERIFY(rig.prompts.shown.isEmpty());
    QCOMPARE(rig.dialog->commands(),
             QList<StoredCommand>{Command("mine", SendLineMode::Text, "MINE")} + shared);
    // The fileDialogs check below reads this rig's own import prompt, so the path it offers is
    // remembered from the other dialog's export.
    QCOMPARE(rig.list()->count(), 3);
    QCOMPARE(rig.list()->currentRow(), 1); // the first one imported
    // The commands file dialog offers the last file again.
    QCOMPARE(rig.prompts.fileDialogs.first().text, path);
    // Cancelled: nothing happens.
    rig.click("cmdImportCommands");
    QCOMPARE(rig.dialog->commands().size(), 3);
    QVERIFY(rig.prompts.shown.isEmpty());
}

void CommandsDialogTest::exportAsksBeforeReplacing_data() {
    QTest::addColumn<bool>("replace");
    QTest::newRow("replaced") << true;
    QTest::newRow("kept") << false;
}

// Each row answers the replace question with yes or no and checks what the file then holds.
void CommandsDialogTest::exportAsksBeforeReplacing() {
    QFETCH(bool, replace);
    QTemporaryDir folder;
    const QString path = folder.filePath("team.json");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("theirs");
    }
    const QList<StoredCommand> mine{Command("mine", SendLineMode::Text, "MINE")};
    DialogRig rig(mine);
    rig.prompts.fileAnswers = {path};
    rig.prompts.yesNoAnswers = {replace};
    rig.click("cmdExportCommands");
    QCOMPARE(rig.prompts.shown.size(), 1);
    QCOMPARE(rig.prompts.shown.first().text,
             path + QStringLiteral(" already exists.\nDo you want to replace it?"));
    QCOMPARE(rig.prompts.shown.first().title, QStringLiteral("Export commands"));
    // Only the replaced row uses this result. The kept row compares the raw bytes instead, because
    // "theirs" is not a commands file.
    const CommandsFileResult read = LoadCommandsFile(path);
    if (replace) {
        QCOMPARE(read.commands, mine);
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("theirs"));
    }
}

void CommandsDialogTest::badImportChangesNothing_data() {
    QTest::addColumn<QByteArray>("content"); // empty: no file at all
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("oddFile"); // "fifo": a named pipe; else a device; empty: a file
    QTest::newRow("not JSON") << QByteArray("name,text\nstatus,STATUS?\n") << "not JSON"
                              << QString();
    // Valid JSON that holds a commands array but not the format marker.
    QTest::newRow("some other JSON") << QByteArray(R"({"commands": [{"name": "a", "text": "b"}]})")
                                     << "no Varnel commands" << QString();
    // The first command is valid, yet the final checks show that nothing at all is imported.
    QTest::newRow("one wrong command")
        << QByteArray(R"({"format": "varnel-commands", "version": 1, "commands": [
               {"name": "good", "text": "a"}, {"name": "poll", "mode": "hex", "text": "1"}]})")
        << "Command 2 \"poll\" cannot be taken" << QString();
    QTest::newRow("missing file") << QByteArray() << "cannot be read" << QString();
    // Commands files are a few kilobytes: 4 MiB is the most that is read.
    QTest::newRow("too large") << QByteArray(4 * 1024 * 1024 + 1, ' ')
                               << "is too large to be a commands file (more than 4 MiB)"
                               << QString();
    // Neither may hang the window or fill the memory.
    QTest::newRow("named pipe") << QByteArray() << "cannot be read: It is not a regular file"
                                << "fifo";
    // The device path is used as it stands instead of a file in the temporary folder.
    QTest::newRow("endless device") << QByteArray() << "cannot be read: It is not a regular file"
                                    << "/dev/zero";
}

void CommandsDialogTest::badImportChangesNothing() {
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    QFETCH(QString, oddFile);
    QTemporaryDir folder;
    QString path = folder.filePath("bad.json");
    // mkfifo makes a named pipe with owner-only permissions. An ordinary read of it would wait for
    // a writer that never comes.
    if (oddFile == "fifo")
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    else if (!oddFile.isEmpty())
        path = oddFile;
    else if (!content.isEmpty()) {
        // Skipped when content is empty, so the missing-file row finds no file at the path.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    const QList<StoredCommand> before{Command("mine", SendLineMode::Text, "MINE")};
    DialogRig rig(before);
    rig.prompts.fileAnswers = {path};
    rig.click("cmdImportCommands");
    // Each failure shows exactly one message, and the list and its rows stay as before.
    QCOMPARE(rig.prompts.shown.size(), 1);
    QVERIFY2(rig.prompts.shown.first().text.contains(message),
             qPrintable(rig.prompts.shown.first().text));
    QCOMPARE(rig.prompts.shown.first().title, QStringLiteral("Import commands"));
    QCOMPARE(rig.prompts.shown.first().icon, UserPrompts::Icon::Exclamation);
    QCOMPARE(rig.dialog->commands(), before);
    QCOMPARE(rig.list()->count(), 1);
}

QTEST_MAIN(CommandsDialogTest)
#include "tst_commandsdialog.moc"
