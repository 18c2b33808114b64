// Inside the mailer: shared between the MIME builder and the SMTP conversation.
#pragma once

#include "mailer/mailer.h"

namespace lumeo::mailer {

Result<std::string> build(bool draft, const Settings& s, const Message& m);
// Refuses addresses that hold a line break or another control character (they would add headers
// or SMTP commands of their own).
Status checkAddresses(const Settings& s, const Message& m);

}  // namespace lumeo::mailer
