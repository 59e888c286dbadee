/*
 * Runs the endpoint check and, unless quiet, shows a failure's text and title in a message box.
 * Returns whether the check passed.
 */
#include "widgets/endpointprompt.h"

#include "channels/endpoint.h"
#include "widgets/userprompts.h"

bool ValidateEndpoint(const QString& address, const QString& port, bool quiet, QWidget* parent) {
    const EndpointCheck check = CheckEndpoint(address, port);
    if (!check.ok() && !quiet)
        Prompts().message(parent, check.text, check.title, UserPrompts::Icon::Exclamation);
    return check.ok();
}
