// Sending reminder letters and the quotation follow-ups under one discipline: a SENDING row in the
// reminder log before a message goes, closed with its outcome afterwards. A row that cannot be
// written stops the whole run (ErrLog), because without it a step could go twice.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "base/time.h"

namespace lumeo::arap {

// The kind tag of ErrLog errors.
inline constexpr std::string_view kErrLog = "arap.errlog";

// "could not write the reminder log: " + the cause's text, with the cause kept and the tag set.
base::Error ErrLog(const base::Error& cause);
// Whether the error, or one it wraps, is an ErrLog: every caller that loops over letters or
// follow-ups stops its run on one.
bool IsErrLog(const base::Error& e);

// Up to max bytes of text, cut before a character that the cut would split.
std::string cutBytes(std::string_view text, size_t max);

// "05 Mar 2026": two-digit day, English month, four-digit year of a moment in its own offset.
std::string letterDate(const base::Time& t);

// The five characters that can break out of HTML text or an attribute, as entities.
std::string htmlEscape(std::string_view text);

}  // namespace lumeo::arap
