#include "xlsx/workbook.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/strings.h"

namespace lumeo::xlsx {

namespace fs = std::filesystem;

base::Result<std::unique_ptr<Workbook>> Workbook::New(WorkbookOptions options) {
  std::unique_ptr<Workbook> w(new Workbook());
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string tmpl = (base / "lumeo-xlsx-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return base::Err("could not make a temporary folder for the workbook");
  w->dir_ = tmpl;
  w->path_ = (fs::path(tmpl) / "book.xlsx").string();
  lxw_workbook_options opt{};
  opt.constant_memory = options.constantMemory ? LXW_TRUE : LXW_FALSE;
  opt.tmpdir = w->dir_.data();
  opt.use_zip64 = LXW_FALSE;
  w->wb_ = workbook_new_opt(w->path_.c_str(), &opt);
  if (!w->wb_) return base::Err("could not start a new workbook");
  w->pendingFirst_ = "Sheet1";
  return w;
}

Workbook::~Workbook() {
  if (wb_ && !closed_) lxw_workbook_free(wb_);
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

void Workbook::materialiseFirst() {
  if (firstMade_ || closed_) return;
  firstMade_ = true;
  workbook_add_worksheet(wb_, pendingFirst_.c_str());
  names_.push_back(pendingFirst_);
}

lxw_worksheet* Workbook::Sheet(std::string_view name) {
  if (closed_) return nullptr;
  if (!firstMade_ && name == pendingFirst_) materialiseFirst();
  std::string n(name);
  return workbook_get_worksheet_by_name(wb_, n.c_str());
}

base::Result<lxw_worksheet*> Workbook::AddSheet(std::string_view name) {
  if (closed_) return base::Err("the workbook is already closed");
  materialiseFirst();
  std::string n(name);
  for (const auto& have : names_) {
    if (base::EqualFold(have, n)) return base::Fail("the workbook already has a sheet named \"{}\"", n);
  }
  lxw_error e = workbook_validate_sheet_name(wb_, n.c_str());
  if (e != LXW_NO_ERROR) {
    return base::Fail("\"{}\" cannot be used as a sheet name: {}", n, lxw_strerror(e));
  }
  lxw_worksheet* ws = workbook_add_worksheet(wb_, n.c_str());
  if (!ws) return base::Fail("the sheet \"{}\" could not be added", n);
  names_.push_back(n);
  return ws;
}

base::Status Workbook::RenameSheet(std::string_view from, std::string_view to) {
  if (closed_) return base::Err("the workbook is already closed");
  if (firstMade_ || from != pendingFirst_) {
    return base::Fail("the sheet \"{}\" can no longer be renamed", from);
  }
  std::string n(to);
  lxw_error e = workbook_validate_sheet_name(wb_, n.c_str());
  if (e != LXW_NO_ERROR) {
    return base::Fail("\"{}\" cannot be used as a sheet name: {}", n, lxw_strerror(e));
  }
  pendingFirst_ = n;
  return {};
}

std::vector<std::string> Workbook::SheetNames() const {
  if (firstMade_) return names_;
  std::vector<std::string> out{pendingFirst_};
  return out;
}

lxw_format* Workbook::AddFormat() { return closed_ ? nullptr : workbook_add_format(wb_); }

base::Result<std::string> Workbook::Bytes() {
  if (closed_) return base::Err("the workbook is already closed");
  materialiseFirst();
  closed_ = true;
  lxw_error e = workbook_close(wb_);
  wb_ = nullptr;
  if (e != LXW_NO_ERROR) return base::Fail("the workbook could not be written: {}", lxw_strerror(e));
  std::ifstream in(path_, std::ios::binary);
  if (!in) return base::Err("the written workbook could not be read back");
  std::ostringstream ss;
  ss << in.rdbuf();
  return std::move(ss).str();
}

std::string ColumnName(int col) {
  std::string s;
  while (col > 0) {
    int r = (col - 1) % 26;
    s.insert(s.begin(), char('A' + r));
    col = (col - 1) / 26;
  }
  return s;
}

std::string CellName(int col, int row) { return ColumnName(col) + std::to_string(row); }

}  // namespace lumeo::xlsx
