// Result rows of the statement procedure for tests that answer in its place.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/money.h"
#include "kdb/value.h"

namespace lumeo::testsupport {

// One result row of the statement procedure, the 22 columns in order.
struct ProcRow {
  int rowSeq;
  std::string type;
  std::string line;
  int colSeq;
  std::string colKey, colName;
  std::optional<std::string> amount;
  std::optional<int> classId = std::nullopt;
  std::string label = "Label";
  std::string warning = "";
  std::string basis = "All currencies - original transaction amounts, consolidated in USD";
};

inline kdb::Rows makeRows(const std::vector<ProcRow>& in) {
  static const char* names[] = {"RowSeq", "RowType", "Indent", "Bold", "Label", "LineCode", "AccountCode", "ClassID",
                                "ColKey", "DisplayLabel", "RowText", "ColText", "ColSeq", "ColName", "Amount",
                                "Title", "SubTitle", "PeriodText", "BasisText", "CompanyLabel", "Footer", "Warning"};
  auto cols = std::make_shared<kdb::Columns>();
  for (const char* n : names) cols->push_back({n, kdb::Type::Text});
  std::vector<kdb::Row> rows;
  for (const ProcRow& p : in) {
    using V = kdb::Value;
    rows.emplace_back(cols, std::vector<V>{
        V::Int(p.rowSeq), V::Text(p.type), V::Int(1), V::Bool(p.type == "T"), V::Text(p.label), V::Text(p.line),
        V::Null(), p.classId ? V::Int(*p.classId) : V::Null(kdb::Type::Int), V::Text(p.colKey), V::Text(p.label),
        V::Text("x"), V::Text("y"), V::Int(p.colSeq), V::Text(p.colName),
        p.amount ? V::Dec(base::Decimal::Parse(*p.amount).value()) : V::Null(kdb::Type::Decimal), V::Text("Statement of Profit or Loss"),
        V::Text("Statement of Profit or Loss 01 Jan 2026 to 31 Jan 2026"), V::Text("01 Jan 2026 to 31 Jan 2026"),
        V::Text(p.basis), V::Text("Consolidated: 2 companies"), V::Text("maker"),
        p.warning.empty() ? V::Null() : V::Text(p.warning)});
  }
  return kdb::Rows(cols, std::move(rows));
}

// A statement laid out by month (keys "yyyy-mm"): in month i (from 0) revenue 10 * (i + 1) and
// profit i + 1, then the total column; warnings[i], when there, rides on month i's rows.
inline std::vector<ProcRow> monthStatement(const std::vector<std::string>& keys,
                                           const std::vector<std::string>& warnings = {}) {
  std::vector<ProcRow> out;
  for (size_t i = 0; i <= keys.size(); i++) {
    bool total = i == keys.size();
    int seq = total ? 999 : int(i + 1);
    std::string key = total ? "~TOTAL" : keys[i], name = total ? "Total USD" : keys[i];
    std::string warning = i < warnings.size() ? warnings[i] : "";
    double n = total ? double(keys.size() * (keys.size() + 1) / 2) : double(i + 1);
    out.push_back({1, "L", "REV", seq, key, name, std::to_string(int(n * 10)) + ".00", std::nullopt, "Revenue", warning});
    out.push_back({2, "T", "PFY", seq, key, name, std::to_string(int(n)) + ".00", std::nullopt, "Profit", warning});
  }
  return out;
}

}  // namespace lumeo::testsupport
