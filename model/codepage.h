#pragma once

#include <QByteArray>
#include <QString>

// Text in Varnel is one byte per character (the Windows-1252 code page). These two
// functions convert between those bytes and QString. The mapping is one-to-one for all
// 256 byte values (the five bytes that Windows-1252 leaves undefined map to the C1 control
// characters of the same number), so bytes -> text -> bytes always gives the bytes back.
// Characters that have no byte become '?'.
QString FromCodePage(const QByteArray& bytes);
QByteArray ToCodePage(const QString& text);
// The index of the first character of `text` that has no byte in the code page; -1 when
// every character has one.
qsizetype FirstUnencodable(const QString& text);
