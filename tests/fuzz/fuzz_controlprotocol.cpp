// Request lines of arbitrary bytes as `varnel ctl`'s peer reads them, the same bytes cut at NUL
// into command-line arguments, and as a response line. A request that is read writes a line
// that reads back to it; arguments that make a request make one the peer takes.

#include "automation/controlprotocol.h"
#include "fuzzcheck.h"

#include <QStringList>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView line(reinterpret_cast<const char*>(data), qsizetype(size));

    ControlRequest request;
    QString error;
    QJsonValue id;
    if (ParseControlRequest(line, &request, &error, &id)) {
        FUZZ_CHECK(error.isEmpty() && id == request.id);
        const QByteArray written = ControlRequestLine(request);
        FUZZ_CHECK(written.endsWith('\n') && written.count('\n') == 1);
        ControlRequest again;
        FUZZ_CHECK(ParseControlRequest(written, &again, &error, &id));
        FUZZ_CHECK(again == request);
    } else {
        FUZZ_CHECK(!error.isEmpty());
    }

    QStringList arguments;
    for (const QByteArray& a : line.toByteArray().split('\0'))
        arguments.append(QString::fromUtf8(a));
    const CtlArguments parsed = ParseCtlArguments(arguments);
    if (parsed.error.isEmpty()) {
        ControlRequest taken;
        FUZZ_CHECK(ParseControlRequest(ControlRequestLine(parsed.request), &taken, &error, &id));
        FUZZ_CHECK(taken == parsed.request);
    }

    ControlResponse response;
    if (ParseControlResponse(line, &response, &error)) {
        const CtlOutput output = CtlOutputOf(response, false);
        FUZZ_CHECK(output.exitStatus == (response.ok ? 0 : response.timedOut ? 1 : 2));
        FUZZ_CHECK(output.standardError.isEmpty() == response.ok);
    }
    return 0;
}
