// The endpoint check from arbitrary address and port texts (the input cut at its first NUL).

#include "channels/endpoint.h"
#include "fuzzcheck.h"
#include "model/codepage.h"
#include "tests/common/recordingprompts.h"
#include "widgets/endpointprompt.h"

#include <QByteArray>
#include <QStringList>

#include <algorithm>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype cut = bytes.indexOf('\0');
    const QString address = FromCodePage(cut < 0 ? bytes : bytes.left(cut));
    const QString port = cut < 0 ? QString() : FromCodePage(bytes.mid(cut + 1));

    RecordingPrompts prompts;
    const EndpointCheck check = CheckEndpoint(address, port);

    // A passing endpoint has four numeric dot-separated parts and a numeric port.
    const QStringList parts = address.split(u'.');
    const bool addressOk = address.contains(u'.') && parts.size() == 4 &&
                           std::all_of(parts.begin(), parts.end(), IsNumericText);
    FUZZ_CHECK(check.ok() == (addressOk && IsNumericText(port)));

    // A failure is one of the three fixed texts, each with its own title.
    if (!check.ok()) {
        if (!address.contains(u'.'))
            FUZZ_CHECK(check.text == QLatin1String("Not a valid IP address."));
        else if (!addressOk)
            FUZZ_CHECK(check.text == QLatin1String("Invalid IP address."));
        else
            FUZZ_CHECK(check.text == QLatin1String("Invalid port number"));
        FUZZ_CHECK(check.title == (check.text == QLatin1String("Invalid port number")
                                       ? QLatin1String("Check port number")
                                       : QLatin1String("Check IP address")));
    }

    // Numeric text is never empty or blank.
    if (IsNumericText(port))
        FUZZ_CHECK(!port.trimmed().isEmpty());

    // The quiet check never shows anything; the other shows exactly one message on failure.
    FUZZ_CHECK(ValidateEndpoint(address, port, true) == check.ok());
    FUZZ_CHECK(prompts.shown.isEmpty());
    FUZZ_CHECK(ValidateEndpoint(address, port, false) == check.ok());
    FUZZ_CHECK(prompts.shown.size() == (check.ok() ? 0 : 1));
    if (!check.ok()) {
        FUZZ_CHECK(prompts.shown.first().text == check.text);
        FUZZ_CHECK(prompts.shown.first().icon == UserPrompts::Icon::Exclamation);
    }
    return 0;
}
