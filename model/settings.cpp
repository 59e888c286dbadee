#include "model/settings.h"

#include "model/inifile.h"
#include "model/inipath.h"
#include "model/terminalrecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace {

QString TerminalKey(int index) {
    return IniKey::TerminalPrefix + QString::number(index);
}

// A whole number in the file, a fraction cut off; `notSet` when the text is no number.
int WholeNumber(const QString& text, int notSet) {
    const double value = RecordNumber(text, std::nan(""));
    if (std::isnan(value))
        return notSet;
    return int(std::clamp(std::trunc(value), -2147483648.0, 2147483647.0));
}

// How many records the file holds: its Count (none when negative), or, when Count holds
// something that is no number, the run of Terminal0, Terminal1, ... keys that are present,
// so that a damaged count does not cost the records.
int StoredCount(const IniDocument& document) {
    const QString text = document.value(IniKey::Terminals, IniKey::Count, QStringLiteral("0"));
    // Any finite number is a count, also one far beyond the table or the single-precision
    // range that geometry fields keep to (it is cut to the table's size by the caller).
    bool ok = false;
    const double count = text.trimmed().toDouble(&ok);
    if (ok && std::isfinite(count))
        return count > 0 ? int(std::min(std::trunc(count), 1e9)) : 0;
    int present = 0;
    while (present < TerminalRecordTable::kRecordTableSize &&
           document.contains(IniKey::Terminals, TerminalKey(present)))
        ++present;
    return present;
}

} // namespace

void LoadSettings(AppSettings& settings) {
    IniDocument document;
    document.load(settings.iniPath);
    const QString notSet = QStringLiteral("-1");
    const auto geometry = [&](const QString& key) {
        return RecordNumber(document.value(IniKey::MainWindow, key, notSet), -1);
    };
    settings.mainTop = geometry(IniKey::Top);
    settings.mainLeft = geometry(IniKey::Left);
    settings.mainWidth = geometry(IniKey::Width);
    settings.mainHeight = geometry(IniKey::Height);
    const int state =
        WholeNumber(document.value(IniKey::MainWindow, IniKey::State, QStringLiteral("0")), 0);
    settings.mainState = qint16(state >= 0 && state <= 2 ? state : 0);

    const int count = std::min(StoredCount(document), TerminalRecordTable::kRecordTableSize);
    settings.terminalRecords.clear();
    for (int i = 0; i < count; ++i)
        settings.terminalRecords.append(document.value(IniKey::Terminals, TerminalKey(i), {}));
}

QByteArray ComposeSettings(const AppSettings& settings, const WindowPlacement& window) {
    IniDocument document;
    const bool normal = window.state == 0;
    document.setValue(IniKey::MainWindow, IniKey::Top,
                      FormatRecordNumber(normal ? window.top : settings.mainTop));
    document.setValue(IniKey::MainWindow, IniKey::Left,
                      FormatRecordNumber(normal ? window.left : settings.mainLeft));
    document.setValue(IniKey::MainWindow, IniKey::Width,
                      FormatRecordNumber(normal ? window.width : settings.mainWidth));
    document.setValue(IniKey::MainWindow, IniKey::Height,
                      FormatRecordNumber(normal ? window.height : settings.mainHeight));
    // A window closed minimised comes back normal; one closed maximised comes back maximised.
    document.setValue(IniKey::MainWindow, IniKey::State,
                      QString::number(window.state == 1 ? 0 : window.state));
    document.appendLine(QString());
    const TerminalRecordTable& table = settings.terminalRecords;
    document.setValue(IniKey::Terminals, IniKey::Count, QString::number(table.count()));
    for (int i = 0; i < table.count(); ++i)
        document.setValue(IniKey::Terminals, TerminalKey(i), table.at(i));
    return document.toBytes();
}

bool SaveSettings(const AppSettings& settings, const WindowPlacement& window, QString* reason) {
    if (settings.iniPath.isEmpty()) {
        if (reason)
            *reason = QStringLiteral("No settings file.");
        return false;
    }
    // The folder may have gone since start-up; it is made again.
    CreateFolderPath(QFileInfo(settings.iniPath).absolutePath());
    // What stands where the file belongs is cleared away like an old file when nothing is lost
    // by that: an empty folder, a named pipe, a device node or a link to one (the link goes,
    // never its target). A folder that holds anything is left alone, and the save fails.
    const QFileInfo existing(settings.iniPath);
    if (existing.isDir())
        QDir().rmdir(settings.iniPath);
    else if (existing.exists() && !existing.isFile())
        QFile::remove(settings.iniPath);
    return ReplaceFile(settings.iniPath, ComposeSettings(settings, window), reason);
}
