// The last steps that the report screens share: a list of tables saved into the export folder or
// e-mailed, documents rendered per format and e-mailed, the income statement that the planning
// reports start from, and the branding of a one-company statement.
#include "brand/brand.h"
#include "base/strings.h"
#include "export/table.h"
#include "mailer/mailer.h"
#include "server/app.h"
#include "server/report.h"
#include "stmt/stmt.h"

namespace lumeo::server {
using namespace std::chrono_literals;

namespace {
constexpr const char* kXlsxType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// Building a new Civil from the three date parts drops the time of day before the date is
// formatted.
std::string ymd(const base::Time& t) {
  base::Civil c = t.ToCivil();
  return base::IsoDate(base::Civil{c.year, c.month, c.day});
}
}  // namespace

// Builds the whole message before anything is sent: a document that fails to render returns its
// error here, so no mail leaves with an attachment missing.
Result<mailer::Message> reportMessage(const emailReq& req, std::string_view name, std::string_view defaultSubject,
                                      const Render& render) {
  mailer::Message m;
  m.To = mailer::SplitAddrs(req.To);
  m.CC = mailer::SplitAddrs(req.CC);
  // A subject of blanks only counts as none; any other is used exactly as typed.
  m.Subject = base::TrimView(req.Subject).empty() ? std::string(defaultSubject) : req.Subject;
  // The typed message and the footer are escaped, so a "<" in them shows as text and does not
  // become markup.
  m.HTML = htmlEsc(req.Message) + "<br><br><span style='color:#777;font-size:8pt'>" + htmlEsc(export_::FooterLine()) +
           "</span>";
  // A request that ticks neither format gets the PDF; one that ticks both gets two attachments,
  // the PDF first.
  if (req.PDF || !req.Excel) {
    std::string pdf = TRY(render("pdf"));
    m.Attachments.push_back({std::string(name) + ".pdf", "application/pdf", std::move(pdf), ""});
  }
  if (req.Excel) {
    std::string xlsx = TRY(render("xlsx"));
    m.Attachments.push_back({std::string(name) + ".xlsx", kXlsxType, std::move(xlsx), ""});
  }
  return m;
}

Result<Json> App::emailFiles(const emailReq& email, std::string_view name,
                             const std::function<Result<std::string>(std::string_view format)>& render) {
  mailer::Message m = TRY(reportMessage(email, name, name, render));
  // A delivery that has begun goes on when the page goes away.
  base::Ctx cx = base::Ctx::Background().WithTimeout(5min);
  // The answer is held, not unwrapped with TRY, so that the context is cancelled after a failed
  // delivery too.
  auto answer = deliverReport(cx, email, name, m);
  cx.Cancel();
  return answer;
}

Result<Json> App::emailTables(const std::vector<export_::Table>& tables, std::string_view name,
                              const emailReq& email) {
  // The lambda refers to tables without copying them, which holds because emailFiles renders
  // before it returns.
  return emailFiles(email, name, [&](std::string_view format) {
    return format == "pdf" ? export_::TablesPDF(tables) : export_::TablesXLSX(tables);
  });
}

Result<Json> App::exportTables(const std::vector<export_::Table>& tables, std::string_view name,
                               std::string_view format, const emailReq* email) {
  // With an e-mail the format argument is ignored, since the ticks in the e-mail choose the
  // documents. Without one, anything but "pdf" in either case gives a workbook.
  if (email) return emailTables(tables, name, *email);
  bool pdf = base::EqualFold(format, "pdf");
  std::string bytes = TRY(pdf ? export_::TablesPDF(tables) : export_::TablesXLSX(tables));
  std::string path = TRY(saveExport(std::string(name) + (pdf ? ".pdf" : ".xlsx"), bytes, true));
  return Json{{"path", path}};
}

Result<stmt::Statement> fetchIS(const base::Ctx& ctx, const stmt::Runner& r, std::string_view company,
                                const base::Time& from, const base::Time& to) {
  stmt::Params p;
  p.Statement = "IS_KLIP";
  p.Company = std::string(company);
  p.Department = "ALL";
  p.Currencies = "ALL";
  p.Columns = "CURRENCY";
  p.StartDate = ymd(from);
  p.FinishDate = ymd(to);
  p.Detail = 1;
  return stmt::Fetch(ctx, r, p);
}

// Branding is an extra: when the company, the store or the brand cannot be had, the statement
// stays printable as it was and no error is raised.
void App::brandStatement(const base::Ctx& ctx, Client& c, stmt::Statement& s) {
  std::vector<std::string> items;
  for (const std::string& part : base::Split(s.Params.Company, ";"))
    for (const std::string& item : base::Split(part, ",")) items.push_back(item);
  // Only a statement of exactly one company is branded; "A;B" and "A,B" both give two items and
  // stop here.
  if (items.size() != 1) return;
  std::string entry = base::Trim(items[0]);
  std::string up = store::UpperName(entry);
  if (entry.empty() || up == "ALL" || up.starts_with("G:")) return;
  auto companies = c.Companies(ctx);
  if (!companies) return;
  const kdb::Company* found = nullptr;
  // The entry may be the database or the company's name. The loop runs to the end, so the last
  // match counts; found points into companies, which must stay alive.
  for (const kdb::Company& co : *companies)
    if (store::EqualFoldName(co.DB, entry) || store::EqualFoldName(co.Name, entry)) found = &co;
  if (!found) return;
  auto st = c.Store();
  if (!st) return;
  auto [b, logo] = brand::Load(ctx, st->get(), found->DB);
  // The logo is set before the brand is tested, so a company with a logo and no other branding
  // still gets it.
  s.Logo = logo;
  if (!b) return;
  // A brand name replaces the label and the letterhead together; address lines without a name
  // change the letterhead only and leave the label.
  if (!b->Name.empty()) {
    s.CompanyLabel = b->Name;
    s.Letterhead = b->Lines();
  } else if (b->HasLines()) {
    s.Letterhead = b->Lines();
  }
}

}  // namespace lumeo::server
