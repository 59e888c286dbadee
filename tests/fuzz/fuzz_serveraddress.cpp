// The server of a remote port as typed ("host:port", "[v6 address]:port") and as a COMn.rfc2217
// file holds it, from arbitrary bytes.

#include "channels/portlinks.h"
#include "channels/rfc2217.h"
#include "fuzzcheck.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    QString host;
    quint16 port = 0;
    if (Rfc2217::ParseServer(QString::fromUtf8(bytes), &host, &port)) {
        FUZZ_CHECK(port >= 1);
        FUZZ_CHECK(!host.isEmpty());
        // Written out and read again, it is the same server.
        QString again;
        quint16 againPort = 0;
        FUZZ_CHECK(Rfc2217::ParseServer(Rfc2217::FormatServer(host, port), &again, &againPort));
        FUZZ_CHECK(again == host);
        FUZZ_CHECK(againPort == port);
    }

    // What a file names reads back as itself.
    const QString server = ServerInRemoteFileText(bytes);
    if (!server.isEmpty()) {
        FUZZ_CHECK(Rfc2217::ParseServer(server, &host, &port));
        FUZZ_CHECK(port >= 1);
        FUZZ_CHECK(ServerInRemoteFileText(server.toUtf8()) == server);
        FUZZ_CHECK(ServerInRemoteFileText(server.toUtf8() + "\n# more\n") == server);
    }
    return 0;
}
