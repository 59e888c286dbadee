/*
 * Checks an address and port as text only. The address needs a dot, exactly four dot-separated
 * parts, each numeric, and then a numeric port; the first failure picks the message and title.
 * Numeric means the trimmed text holds a digit and converts to a finite number in the system
 * locale or, failing that, the C locale.
 */
#include "channels/endpoint.h"

#include <QLocale>
#include <QStringList>

#include <cmath>

bool IsNumericText(const QString& text) {
    const QString trimmed = text.trimmed();
    // The digit scan rejects empty parts and digit-free words before any conversion is tried.
    bool hasDigit = false;
    for (const QChar c : trimmed)
        hasDigit = hasDigit || c.isDigit();
    if (!hasDigit)
        return false;
    bool ok = false;
    // No range is checked, so parts like "300" or "-1" pass.
    double value = QLocale::system().toDouble(trimmed, &ok);
    if (!ok)
        value = QLocale::c().toDouble(trimmed, &ok);
    return ok && std::isfinite(value);
}

EndpointCheck CheckEndpoint(const QString& address, const QString& port) {
    const QString ipTitle = QStringLiteral("Check IP address");
    // "localhost" fails here with the first message, while "1.2.3" passes this test and fails the
    // count of parts below.
    if (!address.contains(u'.'))
        return {QStringLiteral("Not a valid IP address."), ipTitle};
    const QStringList parts = address.split(u'.');
    if (parts.size() != 4)
        return {QStringLiteral("Invalid IP address."), ipTitle};
    for (const QString& part : parts) {
        if (!IsNumericText(part))
            return {QStringLiteral("Invalid IP address."), ipTitle};
    }
    if (!IsNumericText(port))
        return {QStringLiteral("Invalid port number"), QStringLiteral("Check port number")};
    return {};
}
