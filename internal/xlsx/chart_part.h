// The chart part of a workbook (xl/charts/chartN.xml); used by the workbook writer only.
#pragma once

#include <string>

#include "xlsx/workbook.h"

namespace lumeo::xlsx {

std::string chartPartXml(const Chart& chart);

}  // namespace lumeo::xlsx
