#pragma once

#include <QByteArray>
#include <QString>

#include <deque>
#include <vector>

// The bytes a terminal received and sent, as they came (before any line-end translation), with
// the time each piece arrived and which way it went. The other views of a console are drawn
// from it. It is bounded like the console's own text: cut() uses the console's rule.
class RawLog {
public:
    // From `offset` (an index into bytes()) to the next mark, the bytes came at `msecs` (local
    // time, milliseconds since the epoch) in one direction.
    struct Mark {
        qsizetype offset = 0;
        qint64 msecs = 0;
        bool sent = false;
    };

    // A line the console writes itself between the bytes (a client came or went): not a byte
    // of the channel's, so it is kept beside them, at the offset of the next byte.
    struct Note {
        quint64 offset = 0; // counted like firstOffset()
        QString text;
    };

    void append(const QByteArray& bytes, qint64 msecs, bool sent);
    // A note after the bytes so far.
    void addNote(const QString& text);
    // Forgets every byte and starts counting offsets from 0 again.
    void clear();
    // Cuts the front by the console's rule (see CutDisplayBuffer); returns how many bytes went.
    qsizetype cut();

    const QByteArray& bytes() const { return bytes_; }
    const std::vector<Mark>& marks() const { return marks_; }
    // How many bytes came before bytes()[0] since the log began or was cleared: the offset of
    // its first byte.
    quint64 firstOffset() const { return firstOffset_; }
    // Raised by every clear(), so that a view drawn before can tell.
    quint64 clears() const { return clears_; }
    // The mark that covers bytes()[index].
    const Mark& markAt(qsizetype index) const;
    // The notes of the bytes kept (and after them), in order; a note at firstOffset() stands
    // before the first byte. Notes are numbered from the first since the last clear():
    // notes()[0] is number firstNote().
    const std::deque<Note>& notes() const { return notes_; }
    quint64 firstNote() const { return firstNote_; }

private:
    QByteArray bytes_;
    // Drops the notes of bytes no longer kept.
    void dropNotes();

    std::vector<Mark> marks_;
    std::deque<Note> notes_;
    quint64 firstNote_ = 0;
    quint64 firstOffset_ = 0;
    quint64 clears_ = 0;
};
