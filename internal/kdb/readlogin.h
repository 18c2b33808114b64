// The everyday reporting login: a SQL login that reads the ticked Klipboard companies and nothing
// more there, and in the own database reads, runs the program's procedures and keeps the settings
// tables, without any right to change a procedure or the database's security. The two-step
// secrets, the sign-in settings and the sign-in log it reaches only through the database's
// procedures, which never answer a secret (usp_SecureEverydayUsers of the install script).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumeo::kdb {

// The own database's tables that the settings store writes.
inline constexpr std::string_view kStoreTables[] = {
    "SuiteSettings", "SuiteCompanies", "SchemaMap", "ARReminderRules", "ARContacts", "ARReminderLog",
    "EmailLog",      "AccessLog",      "ARNotes",   "CompanyGroups",   "DepartmentGroups",
};

// The script that IT runs in SQL Server Management Studio to make the login (with a placeholder
// for the password).
std::string ReportLoginScript(std::string_view name, const std::vector<std::string>& dbs);

}  // namespace lumeo::kdb
