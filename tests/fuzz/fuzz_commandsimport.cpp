// Commands files of arbitrary bytes imported into the Edit commands dialog: a file is taken
// whole or changes nothing, and what was taken exports and imports again unchanged.

#include "fuzzapp.h"
#include "fuzzcheck.h"
#include "terminal/commandsdialog.h"
#include "tests/common/recordingprompts.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>

namespace {

QTemporaryDir* folder = nullptr; // removed at exit (a static object: libFuzzer ends with exit())

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

StoredCommand Mine() {
    StoredCommand command;
    command.name = QStringLiteral("mine");
    command.text = QStringLiteral("MINE");
    return command;
}

// Imports the file at `path` into a dialog that holds `before`; the dialog's list after.
QList<StoredCommand> Import(const QString& path, const QList<StoredCommand>& before,
                            RecordingPrompts& prompts) {
    CommandsDialog dialog(before);
    prompts.fileAnswers = {path};
    dialog.importCommands();
    FUZZ_CHECK(prompts.fileAnswers.isEmpty());
    return dialog.commands();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    (void)argc;
    StartFuzzApplication((*argv)[0]);
    static QTemporaryDir dir;
    folder = &dir;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = folder->filePath(QStringLiteral("commands.json"));
    FUZZ_CHECK(WriteFile(path, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size))));
    const QList<StoredCommand> before{Mine()};
    RecordingPrompts prompts;
    const QList<StoredCommand> after = Import(path, before, prompts);
    FUZZ_CHECK(after.mid(0, before.size()) == before);
    if (!prompts.shown.isEmpty()) {
        // Refused: one message, and the list is as it was.
        FUZZ_CHECK(prompts.shown.size() == 1);
        FUZZ_CHECK(after == before);
        return 0;
    }
    // Taken: every command is one the dialog accepts as it is.
    const QList<StoredCommand> imported = after.mid(before.size());
    for (const StoredCommand& command : imported)
        FUZZ_CHECK(CommandProblem(command).isEmpty());

    // Exported from a dialog that holds just those, and imported again: the same commands.
    const QString exported = folder->filePath(QStringLiteral("exported.json"));
    QFile::remove(exported);
    {
        CommandsDialog dialog(imported);
        prompts.fileAnswers = {exported};
        dialog.exportCommands();
    }
    FUZZ_CHECK(prompts.shown.isEmpty());
    FUZZ_CHECK(Import(exported, {}, prompts) == imported);
    FUZZ_CHECK(prompts.shown.isEmpty());
    return 0;
}
