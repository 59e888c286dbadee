#pragma once

#include <QString>

// The outcome of the endpoint check: empty `text` means the endpoint passes.
struct EndpointCheck {
    QString text;  // "Not a valid IP address.", "Invalid IP address." or "Invalid port number"
    QString title; // "Check IP address" or "Check port number"
    bool ok() const { return text.isEmpty(); }
};

// The plain check, no messages: four dot-separated numeric parts and a numeric port text.
EndpointCheck CheckEndpoint(const QString& address, const QString& port);

// Numeric as the endpoint check means it: text that converts to a number in the user's
// locale, blanks around it allowed; empty text is not numeric.
bool IsNumericText(const QString& text);
