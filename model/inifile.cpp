/*
 * Parses INI text into sections, each keeping its lines in file order, and writes them back line
 * by line, so comments, odd lines and duplicate keys survive a rewrite. Two case-folded hash
 * indexes point at the first section of each name and the first line of each key; lookups go
 * through them. addLine and setValue keep the indexes in step with the lists. The free functions
 * load a document, change it and hand the bytes to ReplaceFile, whose QSaveFile leaves the old
 * file in place until the new one is complete.
 */
#include "model/inifile.h"

#include "model/codepage.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>

namespace {

const QByteArray kLineEnd = QByteArrayLiteral("\r\n");

// Case folding makes "Port", "PORT" and "port" one name in every index and lookup.
QString Fold(const QString& name) {
    return name.toCaseFolded();
}

bool IsBlank(QChar c) {
    return c == u' ' || c == u'\t';
}

QString TrimBlanks(const QString& text) {
    int begin = 0;
    int end = int(text.size());
    while (begin < end && IsBlank(text.at(begin)))
        ++begin;
    while (end > begin && IsBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

IniDocument IniDocument::fromBytes(const QByteArray& bytes) {
    IniDocument document;
    document.sections_.append(Section{});
    const QString text = FromCodePage(bytes);
    const QStringList rawLines = text.split(u'\n');
    for (int i = 0; i < rawLines.size(); ++i) {
        QString line = rawLines.at(i);
        // A text that ends with a line end splits into a final empty piece: "a\r\n" gives ["a\r",
        // ""]. That piece is dropped so a rewrite adds no blank line.
        if (i == rawLines.size() - 1 && line.isEmpty())
            break; // the text after the last line end
        if (line.endsWith(u'\r'))
            line.chop(1);
        const QString trimmed = TrimBlanks(line);
        if (trimmed.startsWith(u'[')) {
            const int close = int(trimmed.indexOf(u']'));
            Section section;
            // Without ']' the rest of the line is the name, so "[Port" gives "Port". Text after
            // ']' is not kept and is not written back.
            section.name = TrimBlanks(trimmed.mid(1, close < 0 ? -1 : close - 1));
            section.hasHeader = true;
            const QString folded = Fold(section.name);
            // Only the first section of a name is indexed. Later ones are kept and written out,
            // but lookups never reach them.
            if (!document.sectionIndex_.contains(folded))
                document.sectionIndex_.insert(folded, int(document.sections_.size()));
            document.sections_.append(section);
            continue;
        }
        Line entry;
        entry.text = line;
        const int equals = int(trimmed.indexOf(u'='));
        // A line beginning with '=' counts as having no key; it is kept only as text.
        if (equals > 0) {
            entry.key = TrimBlanks(trimmed.left(equals));
            entry.value = TrimBlanks(trimmed.mid(equals + 1));
        }
        addLine(document.sections_.last(), entry);
    }
    return document;
}

bool IniDocument::load(const QString& path) {
    QFile file(path);
    // Only a plain file is read: opening a named pipe would wait for a writer, and a device
    // such as /dev/zero never ends.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        *this = fromBytes(QByteArray());
        return false;
    }
    *this = fromBytes(file.readAll());
    return true;
}

QByteArray IniDocument::toBytes() const {
    QString text;
    const QString lineEnd = QString::fromLatin1(kLineEnd);
    for (const Section& section : sections_) {
        // The leading section has no header line; only its lines are written.
        if (section.hasHeader)
            text += u'[' + section.name + u']' + lineEnd;
        for (const Line& line : section.lines)
            text += line.text + lineEnd;
    }
    // Characters without a byte are written as '?'.
    return ToCodePage(text);
}

void IniDocument::addLine(Section& section, Line line) {
    if (!line.key.isEmpty()) {
        const QString folded = Fold(line.key);
        // Only the first line of a key is indexed, which makes the first of two equal keys win.
        if (!section.index.contains(folded))
            section.index.insert(folded, int(section.lines.size()));
    }
    section.lines.append(std::move(line));
}

const IniDocument::Section* IniDocument::findSection(const QString& name) const {
    const auto found = sectionIndex_.constFind(Fold(name));
    return found == sectionIndex_.constEnd() ? nullptr : &sections_.at(found.value());
}

bool IniDocument::contains(const QString& section, const QString& key) const {
    const Section* found = findSection(section);
    return found && found->index.contains(Fold(key));
}

QString IniDocument::value(const QString& section, const QString& key,
                           const QString& fallback) const {
    const Section* found = findSection(section);
    if (!found)
        return fallback;
    const auto line = found->index.constFind(Fold(key));
    return line == found->index.constEnd() ? fallback : found->lines.at(line.value()).value;
}

void IniDocument::setValue(const QString& section, const QString& key, const QString& value) {
    // A default-constructed document has no sections. This adds the headerless leading one, as
    // fromBytes does, before any named section.
    if (sections_.isEmpty())
        sections_.append(Section{});
    const QString foldedSection = Fold(section);
    auto found = sectionIndex_.constFind(foldedSection);
    if (found == sectionIndex_.constEnd()) {
        Section added;
        added.name = section;
        added.hasHeader = true;
        found = sectionIndex_.insert(foldedSection, int(sections_.size()));
        sections_.append(added);
    }
    Section& target = sections_[found.value()];
    const auto line = target.index.constFind(Fold(key));
    if (line != target.index.constEnd()) {
        Line& existing = target.lines[line.value()];
        existing.value = value;
        // The text is rebuilt from the stored key, so the key keeps its first spelling, while the
        // blanks around '=' are lost.
        existing.text = existing.key + u'=' + value;
        return;
    }
    addLine(target, Line{key, value, key + u'=' + value});
}

void IniDocument::appendLine(const QString& line) {
    if (sections_.isEmpty())
        sections_.append(Section{});
    // The line has no key, so it is never indexed and lookups never see it.
    sections_.last().lines.append(Line{QString(), QString(), line});
}

QString ReadIniString(const QString& path, const QString& section, const QString& key,
                      const QString& fallback) {
    IniDocument document;
    document.load(path);
    return document.value(section, key, fallback);
}

qint16 WriteIniString(const QString& path, const QString& section, const QString& key,
                      const QString& value) {
    IniDocument document;
    document.load(path);
    document.setValue(section, key, value);
    // A load failure is ignored: a missing file gives an empty document, so the file is created.
    return ReplaceFile(path, document.toBytes()) ? 1 : 0;
}

void AppendFileLine(const QString& path, const QString& text) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    // The result of write is not checked.
    file.write(ToCodePage(text) + kLineEnd);
}

bool ReplaceFile(const QString& path, const QByteArray& content, QString* reason, bool ownerOnly) {
    QSaveFile file(path);
    const auto fail = [&] {
        // A failed flush of the write buffer leaves no text in the file object; the system's
        // own error says it then.
        const int systemError = errno;
        if (reason) {
            *reason = file.error() == QFileDevice::NoError ||
                              file.errorString() == QStringLiteral("Unknown error")
                          ? qt_error_string(systemError)
                          : file.errorString();
        }
        return false;
    };
    if (!file.open(QIODevice::WriteOnly))
        return fail();
    // Set on the file being written, before any content, so the moved file keeps it.
    if (ownerOnly && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        // fail() runs before cancelWriting, so it reads the file's error before the temporary file
        // is discarded. The old file stays untouched.
        fail();
        file.cancelWriting();
        return false;
    }
    // QSaveFile::commit() does not notice a failure of the final flush of its write buffer
    // (a full disk), so the flush is checked here before the file is moved into place.
    if (file.write(content) != content.size() || !file.flush()) {
        fail();
        file.cancelWriting();
        return false;
    }
    // commit moves the finished temporary file over `path`; when that fails, fail() fills in the
    // reason and gives false.
    return file.commit() || fail();
}
