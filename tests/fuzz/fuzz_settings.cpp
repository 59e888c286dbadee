// Whole settings files of arbitrary bytes: start-up's reading into the settings and the record
// table, the navigator fill, and the file that the next exit writes.

#include "app/navigator.h"
#include "fuzzapp.h"
#include "fuzzcheck.h"
#include "model/settings.h"
#include "model/terminalrecord.h"
#include "tests/common/recordingprompts.h"

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstdint>

namespace {

QTemporaryDir* folder = nullptr; // removed at exit (a static object: libFuzzer ends with exit())
Navigator* navigator = nullptr; // one for the run: fonts and styles load once, not per input

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

bool IsSingle(double value) {
    return std::isfinite(static_cast<float>(value));
}

AppSettings Load(const QString& path) {
    AppSettings settings;
    settings.iniPath = path;
    LoadSettings(settings);
    FUZZ_CHECK(settings.iniPath == path);
    // Whatever the file holds, nothing lies outside the table and every value is usable.
    FUZZ_CHECK(settings.terminalRecords.count() >= 0);
    FUZZ_CHECK(settings.terminalRecords.count() <= TerminalRecordTable::kRecordTableSize);
    FUZZ_CHECK(IsSingle(settings.mainTop) && IsSingle(settings.mainLeft));
    FUZZ_CHECK(IsSingle(settings.mainWidth) && IsSingle(settings.mainHeight));
    FUZZ_CHECK(settings.mainState >= 0 && settings.mainState <= 2);
    return settings;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    (void)argc;
    StartFuzzApplication((*argv)[0]);
    static QTemporaryDir dir;
    folder = &dir;
    navigator = new Navigator;
    navigator->addTerminal(QStringLiteral(
        "SERIAL|A|COM1|9600|8|1|NONE|NONE|ASCII <CR>|ASCII <CR+LF>|1|-1|-1|-1|-1|0"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = folder->filePath(QStringLiteral("varnel.ini"));
    FUZZ_CHECK(WriteFile(path, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size))));
    const AppSettings loaded = Load(path);

    // The navigator takes exactly the valid records, in table order, each under a key of its
    // kind, and never needs to tell the user that it is full.
    RecordingPrompts prompts;
    navigator->resetNodes();
    QStringList valid;
    for (const QString& record : loaded.terminalRecords.records()) {
        const QString key = navigator->addTerminal(record);
        FUZZ_CHECK(key.isEmpty() == !IsValidRecord(record));
        if (key.isEmpty())
            continue;
        valid.append(record);
        const qint16 code = ClassifyNodeKey(key);
        FUZZ_CHECK(code == (KindOfRecord(record) == RecordKind::Serial
                                ? NodeKeyCode::SerialTerminal
                                : NodeKeyCode::EthernetTerminal));
        FUZZ_CHECK(navigator->recordOf(key) == record);
    }
    FUZZ_CHECK(prompts.shown.isEmpty());
    FUZZ_CHECK(navigator->terminalRecords() == valid);
    FUZZ_CHECK(navigator->terminalCount() == valid.size());

    // The exit rebuilds the table from the navigator and writes the file; the next start reads
    // the same records and the same main-window values back.
    AppSettings exiting = loaded;
    FUZZ_CHECK(exiting.terminalRecords.assign(navigator->terminalRecords()) == 0);
    const WindowPlacement maximised{0, 0, 0, 0, 2};
    const QByteArray written = ComposeSettings(exiting, maximised);
    FUZZ_CHECK(WriteFile(path, written));
    const AppSettings again = Load(path);
    FUZZ_CHECK(again.terminalRecords.records() == valid);
    FUZZ_CHECK(float(again.mainTop) == float(loaded.mainTop));
    FUZZ_CHECK(float(again.mainLeft) == float(loaded.mainLeft));
    FUZZ_CHECK(float(again.mainWidth) == float(loaded.mainWidth));
    FUZZ_CHECK(float(again.mainHeight) == float(loaded.mainHeight));
    FUZZ_CHECK(again.mainState == 2);
    // Writing what was read gives the same file again.
    FUZZ_CHECK(ComposeSettings(again, maximised) == written);

    // Every record the table held, valid or not, survives a write and a read unchanged.
    FUZZ_CHECK(WriteFile(path, ComposeSettings(loaded, WindowPlacement{})));
    FUZZ_CHECK(Load(path).terminalRecords.records() == loaded.terminalRecords.records());
    return 0;
}
