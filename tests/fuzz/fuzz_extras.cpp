// Companion files of arbitrary bytes: start-up's reading of the terminals' extras, and the file
// that the next exit writes from what was read.

#include "fuzzcheck.h"
#include "model/extras.h"

#include <QJsonObject>
#include <QStringList>

#include <cstdint>

namespace {

const QStringList kRecords{
    QStringLiteral("SERIAL|A|COM1|9600|8|1|NONE|NONE|ASCII <CR>|ASCII <CR+LF>|1|-1|-1|-1|-1|0"),
    QStringLiteral("ETHERNET|B|TCP|127.0.0.1|23|ASCII <CR>|ASCII <CR+LF>|0|0|0|7100|7500|0"),
    QStringLiteral("SERIAL|A|COM2|19200|7|2|EVEN|RTS/CTS|ASCII <LF>|ASCII <CR>|0|15|30|-1|-1|2"),
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray content(reinterpret_cast<const char*>(data), qsizetype(size));
    ExtrasDamage damage;
    const QList<QJsonObject> loaded = ReadExtras(content, kRecords, &damage);
    FUZZ_CHECK(loaded.size() == kRecords.size());
    if (damage.isDamaged()) {
        // A damaged file gives nothing, and where it went wrong lies inside it.
        for (const QJsonObject& extras : loaded)
            FUZZ_CHECK(extras.isEmpty());
        FUZZ_CHECK(damage.line >= 0 && damage.column >= 0);
        FUZZ_CHECK((damage.line == 0) == (damage.column == 0));
        FUZZ_CHECK(damage.line <= content.count('\n') + 1);
        FUZZ_CHECK(damage.column <= content.size() + 1);
        return 0;
    }
    // What was read is written at exit, and the next start reads the same back.
    const QByteArray written = ExtrasContent(kRecords, loaded);
    ExtrasDamage again;
    FUZZ_CHECK(ReadExtras(written, kRecords, &again) == loaded);
    FUZZ_CHECK(!again.isDamaged());
    return 0;
}
