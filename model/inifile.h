#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

// An INI file in memory, read and written the way the Windows profile functions do it:
// "[Section]" lines, "key=value" lines, section and key names matched without regard to
// case, the first of two equal keys wins, blanks around names and values ignored, lines
// that are neither kept as they are. Text is one byte per character (Windows-1252); lines
// end in CR LF when written, and CR LF or LF alone are accepted when read.
class IniDocument {
public:
    static IniDocument fromBytes(const QByteArray& bytes);
    // Reads the file; false (and an empty document) when it is missing or unreadable.
    bool load(const QString& path);
    QByteArray toBytes() const;

    bool contains(const QString& section, const QString& key) const;
    QString value(const QString& section, const QString& key, const QString& fallback) const;
    // Replaces the key's value, or adds the key at the end of its section, or adds the
    // section at the end of the document.
    void setValue(const QString& section, const QString& key, const QString& value);
    // Adds a line as it is at the end of the document.
    void appendLine(const QString& line);

private:
    struct Line {
        QString key; // empty for a line that is not key=value
        QString value;
        QString text; // the line as written
    };
    struct Section {
        QString name; // empty for the lines before the first section
        bool hasHeader = false;
        QList<Line> lines;
        QHash<QString, int> index; // folded key -> first line with that key
    };
    const Section* findSection(const QString& name) const;
    static void addLine(Section& section, Line line);

    QList<Section> sections_;
    QHash<QString, int> sectionIndex_; // folded name -> first section with that name
};

// The value of the key, whole; `fallback` when the file, the section or the key is missing.
QString ReadIniString(const QString& path, const QString& section, const QString& key,
                      const QString& fallback);
// Sets the key's value in the file, creating file, section and key as needed. The file is
// rewritten in one step. Returns 1 on success, 0 on failure.
qint16 WriteIniString(const QString& path, const QString& section, const QString& key,
                      const QString& value);
// Appends the text and CR LF to the file, creating it when missing. Failures are ignored.
void AppendFileLine(const QString& path, const QString& text);
// Writes the bytes as the file's new content: beside the old file first, then moved over it
// in one step. False when anything failed, with the system's reason in `reason`; the old file
// is then untouched. With `ownerOnly` the file is readable and writable by its owner alone
// from its first byte on.
bool ReplaceFile(const QString& path, const QByteArray& content, QString* reason = nullptr,
                 bool ownerOnly = false);
