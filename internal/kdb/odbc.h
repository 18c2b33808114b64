// The ODBC connector of the database handle: sessions opened through the system's driver manager
// (unixODBC here, the Windows one there) with the driver that settings.h describes.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "kdb/db.h"
#include "kdb/settings.h"

namespace lumeo::kdb {

// The SQL Server driver to use: the one named by the environment variable LUMEO_ODBC_DRIVER
// (a registered name or a library path), else the first installed of Microsoft's ODBC Driver 18,
// 17 and FreeTDS, else the FreeTDS library found when the program was built. Looked up once.
base::Result<Driver> FindDriver();

// The drivers the driver manager knows, by registered name.
std::vector<std::string> InstalledDrivers();

// A connector that opens sessions with a connection string; dial bounds each login (and the
// context's remaining time, when shorter).
std::shared_ptr<Connector> OdbcConnector(std::string connString, std::chrono::seconds dial);

}  // namespace lumeo::kdb
