// The Financial Statements family: option lists, statements, drill-down and their exports, the
// management pack job, jobs, company and department groups, and the export folder.
//
// A report engine is borrowed per request and given back as soon as the rows are read: in hosted
// mode it is the one session of the server, so nothing is rendered, saved or sent while it is held.
#include <algorithm>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "base/files.h"
#include "base/log.h"
#include "base/strings.h"
#include "export/statement.h"
#include "export/table.h"
#include "kdb/names.h"
#include "mailer/mailer.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "server/app.h"
#include "server/report.h"
#include "stmt/stmt.h"

namespace lumeo::server {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kXlsxType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

Status needObject(const Json& j) {
  if (j.is_object()) return {};
  return base::Fail("expected an object, found {}", j.type_name());
}

// The member of a request body, when present and not null; the wrong type is an error.
template <class T>
Status member(const Json& j, const char* key, T& out) {
  TRY(needObject(j));
  return base::ReadMember(j, key, out);
}

struct groupBody {
  std::string Kind, Name;
  std::vector<std::string> Members;
};
LUMEO_JSON(groupBody, LUMEO_FIELD("Kind", Kind), LUMEO_FIELD("Name", Name), LUMEO_FIELD("Members", Members))

// What no statement request can hold, refused before anything is read.
Status checkStatement(const stmt::Params& p) {
  if (auto st = stmt::CheckParams(p); !st) return base::Fail("bad request: {}", st.error().text());
  TRY(checkCompanyChoice("company choice", p.Company));
  TRY(checkCompanyChoice("department choice", p.Department));
  TRY(checkCompanyChoice("currency choice", p.Currencies));
  TRY(checkCount("rows to open", p.Expand.size(), 100000));
  for (const std::string& k : p.Expand) TRY(checkName("row to open", k, 400));
  return {};
}

Status checkDrill(const stmt::DrillParams& p) {
  TRY(checkStatement(p));
  TRY(checkName("line code", p.LineCode, 20));
  TRY(checkName("account code", p.AccountCode, 50));
  TRY(checkName("column", p.ColKey, 130));
  return {};
}

// The statement of the parameters, read with a borrowed engine that is given back before the
// caller goes on; the company choice is resolved for the signed-in user first.
Result<stmt::Statement> readStatement(App& app, const base::Ctx& cx, Client& c, stmt::Params p) {
  p.Company = TRY(app.sanitizeCompany(cx, c, p.Company));
  Result<stmt::Statement> s = base::Err("");
  {
    kdb::Lease lease = TRY(c.Engine(cx));
    s = stmt::FetchOpen(cx, stmt::EngineRunner(*lease), c.ServerID() + "|" + c.Profile.Name, p);
  }
  if (s) app.brandStatement(cx, c, *s);
  return s;
}

// The department list of the option procedure made over only the companies in open, for a user
// limited to some companies: the other companies' departments and names stay out of it. The
// same rows and labels as the procedure's; a company whose departments cannot be read is left out.
Result<std::vector<kdb::Option>> departmentsOf(const base::Ctx& cx, Client& c, const std::set<std::string>& open) {
  struct dept {
    std::string desc;
    std::vector<std::string> companies;
  };
  std::map<int64_t, dept> depts;
  for (const kdb::Company& co : TRY(c.Companies(cx))) {
    if (!opens(open, co.DB)) continue;
    std::string table = kdb::QuoteName(co.DB) + ".dbo.tblDepartments";
    auto rows = c.M.Query(cx, "IF OBJECT_ID(N'" + table + "') IS NOT NULL SELECT CAST(intDept AS int), "
                          "CAST(strDesc AS nvarchar(60)) FROM " + table);
    if (!rows) {
      if (cx.Done()) return std::unexpected(rows.error());
      continue;
    }
    for (const kdb::Row& row : *rows) {
      auto n = row.Get<int64_t>(0);
      if (!n) continue;
      dept& d = depts[*n];
      std::string desc = row.GetOr<std::string>(1, "");
      if (base::ToUpper(desc) > base::ToUpper(d.desc)) d.desc = desc;
      if (d.companies.empty() || d.companies.back() != co.Name) d.companies.push_back(co.Name);
    }
  }
  std::vector<kdb::Option> out = {{"ALL", "All departments", 0}};
  std::set<std::string> groups;
  for (const store::Group& g : TRY(c.Groups(cx, store::kDepartmentGroups)))
    if (groups.insert(g.Name).second) out.push_back({"G:" + g.Name, "Group: " + g.Name, 1});
  std::vector<kdb::Option> numbers;
  for (const auto& [n, d] : depts) {
    std::string of = d.companies.size() == 1 ? d.companies.front() : fmt::format("{} companies", d.companies.size());
    numbers.push_back({std::to_string(n), fmt::format("{} - {} ({})", n, d.desc, of), 2});
  }
  std::sort(numbers.begin(), numbers.end(), [](const kdb::Option& a, const kdb::Option& b) { return a.Code < b.Code; });
  out.insert(out.end(), numbers.begin(), numbers.end());
  return out;
}

// "<title> - <company label> - <finish date>", the name of a statement's files.
std::string statementName(const stmt::Statement& s, const stmt::Params& asked) {
  return fmt::format("{} - {} - {}", s.Title, s.CompanyLabel, asked.FinishDate);
}

}  // namespace

export_::Table drillTable(const stmt::DrillParams& p, std::vector<stmt::Txn> lines, bool byAccount) {
  export_::Table t;
  t.Title = "Transactions";
  t.Subtitle = {fmt::format("{}  {} to {}", p.Statement, p.StartDate, p.FinishDate),
                "Line " + p.LineCode + "  Account " + p.AccountCode};
  t.Headers = {"Company", "Date",     "Journal", "Source", "Reference",       "Description", "Account", "Account name",
               "Dept",    "Currency", "Debit",   "Credit", "Original amount", "Rate",        "User"};
  t.Widths = {3, 2, 1.5, 1.5, 2, 5, 1.6, 3.5, 1, 1.2, 2, 2, 2.2, 1.4, 1.5};
  t.Landscape = true;
  t.TotalsAsValues = byAccount;
  if (byAccount)
    std::stable_sort(lines.begin(), lines.end(),
                     [](const stmt::Txn& a, const stmt::Txn& b) { return a.Account < b.Account; });

  base::Decimal debit, credit, groupDebit, groupCredit;
  int groupLines = 0;
  const stmt::Txn* prev = nullptr;
  auto endGroup = [&] {
    if (byAccount && prev && groupLines > 0)
      t.Rows.push_back({std::string(), {}, {}, {}, {}, fmt::format("Subtotal: {} line{}", groupLines, groupLines == 1 ? "" : "s"), prev->Account,
                        prev->AccountName, {}, {}, groupDebit.ToDouble(), groupCredit.ToDouble(), {}, {}, {}});
    groupDebit = groupCredit = {};
    groupLines = 0;
  };
  for (const stmt::Txn& l : lines) {
    if (prev && l.Account != prev->Account) endGroup();
    export_::Cell date;
    if (auto d = base::ParseIsoDate(l.Date); d && d->day <= base::DaysInMonth(d->year, d->month))
      date = base::Time::UTC(base::FromCivil(*d, 0));
    t.Rows.push_back({l.Company, date, l.Journal, l.Source, l.Reference, l.Description, l.Account, l.AccountName,
                      l.Dept, l.Currency, l.Debit, l.Credit, l.Orig, export_::Rate{l.Rate}, l.User});
    base::Decimal d = base::Decimal::FromDouble(l.Debit), c = base::Decimal::FromDouble(l.Credit);
    debit += d, credit += c, groupDebit += d, groupCredit += c;
    groupLines++;
    prev = &l;
  }
  endGroup();
  t.Totals = export_::CellRow{"Total", {}, {}, {}, {}, fmt::format("{} line{}", lines.size(), lines.size() == 1 ? "" : "s"), {}, {}, {}, {},
                              debit.ToDouble(), credit.ToDouble()};
  return t;
}

Result<fs::path> insideExports(const std::string& exportDir, std::string_view file) {
  // Links and junctions are followed before the comparison, so that one inside the folder that
  // leads out of it counts as outside; the file opened is the one compared.
  fs::path dir = platform::RealPath(base::PathOf(exportDir));
  fs::path real = platform::RealPath(base::PathOf(file));
  fs::path rel = real.lexically_relative(dir);  // empty on another drive
  if (rel.empty() || *rel.begin() == "..") return base::Err("that file is not in the export folder");
  return real;
}

void App::reportRoutes(const Reg& reg) {
  reg("options", [this](Request& r) -> Result<Json> {
    auto c = TRY(conn());
    auto open = TRY(allowed());
    base::Ctx cx = ctx(r, 2min);
    Json out = Json::object();
    // The procedures list every company of the server; a user limited to some sees theirs.
    out["departments"] = open ? TRY(departmentsOf(cx, *c, *open)) : TRY(c->Departments(cx));
    if (auto cur = c->Currencies(cx)) out["currencies"] = *cur;
    if (auto co = c->CompanyOptions(cx)) {
      if (open) std::erase_if(*co, [&](const kdb::Option& o) { return o.Kind == 2 && !opens(open, o.Code); });
      out["companyOptions"] = *co;
    }
    return out;
  });

  reg("statement", [this](Request& r) -> Result<Json> {
    auto c = TRY(need());
    stmt::Params p;
    TRY(decodeJson(r.body, [&](const Json& j) -> Status {
      TRY(needObject(j));
      return base::FromJson(j, p);
    }));
    TRY(checkStatement(p));
    base::Ctx cx = ctx(r, 10min);
    return Json(TRY(readStatement(*this, cx, *c, p)));
  });

  reg("statement/export", [this](Request& r) -> Result<Json> {
    auto c = TRY(need());
    stmt::Params p;
    std::string format;
    std::optional<emailReq> email;
    TRY(decodeJson(r.body, [&](const Json& j) -> Status {
      TRY(member(j, "params", p));
      TRY(member(j, "format", format));
      return emailMember(j, email);
    }));
    TRY(checkStatement(p));
    base::Ctx cx = ctx(r, 10min);
    stmt::Statement s = TRY(readStatement(*this, cx, *c, p));
    std::string name = statementName(s, p);
    if (!email) {
      bool xlsx = format == "xlsx";
      std::string bytes = TRY(xlsx ? export_::StatementXLSX(s) : export_::StatementPDF(s));
      std::string path = TRY(saveExport(name + (xlsx ? ".xlsx" : ".pdf"), bytes, true));
      return Json{{"path", path}};
    }
    std::vector<std::string> parts;
    for (const std::string* part : {&s.Title, &s.CompanyLabel, &s.Period})
      if (!base::TrimView(*part).empty()) parts.push_back(base::Trim(*part));
    mailer::Message m = TRY(reportMessage(*email, name, base::Join(parts, " - "), [&](std::string_view f) {
      return f == "xlsx" ? export_::StatementXLSX(s) : export_::StatementPDF(s);
    }));
    return deliverReport(cx, *email, name, m);
  });

  reg("drill", [this](Request& r) -> Result<Json> {
    auto c = TRY(need());
    stmt::DrillParams p;
    std::string exportAs;
    bool byAccount = false;
    TRY(decodeJson(r.body, [&](const Json& j) -> Status {
      TRY(member(j, "export", exportAs));
      TRY(base::FromJson(j, p));
      return member(j, "byAccount", byAccount);
    }));
    TRY(checkDrill(p));
    base::Ctx cx = ctx(r, 10min);
    p.Company = TRY(sanitizeCompany(cx, *c, p.Company));
    if (base::EqualFold(p.Columns, "COMPANY") && !p.ColKey.empty() && p.ColKey != "~TOTAL") TRY(checkDB(p.ColKey));
    stmt::Drilled d;
    {
      kdb::Lease lease = TRY(c->Engine(cx));
      d = stmt::Drill(cx, stmt::EngineRunner(*lease), p);
    }
    if (!d.Err) return base::Err(d.Err.error());
    if (exportAs.empty()) {
      // Up to 20,000 lines go straight to text, never through a tree of them.
      if (d.Lines.empty()) return Json{{"rows", nullptr}};
      std::string out = "{\"rows\":[";
      out.reserve(d.Lines.size() * 320);
      for (size_t i = 0; i < d.Lines.size(); i++) {
        if (i) out += ',';
        stmt::AppendJson(out, d.Lines[i], true);
      }
      out += "]}";
      return RawJson(std::move(out));
    }

    export_::Table t = drillTable(p, std::move(d.Lines), byAccount);
    bool pdf = exportAs == "pdf";
    std::string bytes = TRY(pdf ? export_::TablesPDF({t}) : export_::TableXLSX(t));
    std::string name =
        "Transactions " + p.LineCode + p.AccountCode + " " + p.FinishDate + (pdf ? ".pdf" : ".xlsx");
    return Json{{"path", TRY(saveExport(name, bytes, true))}};
  });

  reg("pack", [this](Request& r) -> Result<Json> {
    auto c = TRY(need());
    pack::Request req;
    std::optional<emailReq> email;
    TRY(decodeJson(r.body, [&](const Json& j) -> Status {
      TRY(base::FromJson(j, req));
      return emailMember(j, email);
    }));
    // The job is started only for a request it can finish.
    TRY(checkCompanyChoice("company choice", req.Company));
    TRY(checkCompanyChoice("department choice", req.Department));
    TRY(checkCompanyChoice("currency choice", req.Currency));
    TRY(checkName("name of who prepared it", req.PreparedBy, 120));
    TRY(checkCount("companies aged", req.CompanyDBs.size()));
    for (const std::string& db : req.CompanyDBs) TRY(checkCompanyName("company aged", db));
    {
      auto start = base::ParseIsoDate(base::TrimView(req.StartDate));
      auto finish = base::ParseIsoDate(base::TrimView(req.FinishDate));
      if (!start || !finish || base::IsoDate(*finish) < base::IsoDate(*start))
        return base::Err("choose a valid start and finish date");
      TRY(checkDateRange("start date", req.StartDate));
      TRY(checkDateRange("finish date", req.FinishDate));
    }
    {
      base::Ctx cx = ctx(r, 2min);
      std::string choice = req.Company;
      req.Company = TRY(sanitizeCompany(cx, *c, choice));
      bool group = false;
      for (const std::string& part : base::Split(choice, ";"))
        for (const std::string& item : base::Split(part, ","))
          if (base::Trim(item).size() >= 2 && base::EqualFold(base::Trim(item).substr(0, 2), "G:")) group = true;
      if (group) {
        // The page sends the ticked companies along with a group; the pack is the group's.
        req.CompanyDBs = TRY(choiceDatabases(cx, *c, choice));
      } else {
        // Only the server's own companies that the user may open are aged.
        std::vector<kdb::Company> listed = TRY(c->Companies(cx));
        std::vector<std::string> kept;
        for (const std::string& db : req.CompanyDBs) {
          auto it = std::find_if(listed.begin(), listed.end(),
                                 [&](const kdb::Company& co) { return store::EqualFoldName(co.DB, base::Trim(db)); });
          if (it != listed.end() && checkDB(it->DB) &&
              std::find(kept.begin(), kept.end(), it->DB) == kept.end())
            kept.push_back(it->DB);
        }
        req.CompanyDBs = std::move(kept);
      }
      cx.Cancel();
    }
    // The pack shows what its starter may open: so must whoever reads the job.
    Job j = newJob(TRY(openCompanies()));
    std::thread([self = shared_from_this(), c, id = j.ID, req = std::move(req), email = std::move(email)] {
      self->runPack(c, id, req, email ? &*email : nullptr);
    }).detach();
    return Json(j);
  });

  reg("job", [this](Request& r) -> Result<Json> {
    auto j = job(r.Query("id"));
    if (!j) return base::Err("job not found");
    // A job of companies the caller may not open is as good as not there.
    if (j->Companies) {
      if (!j->Companies->empty()) {
        auto open = TRY(openCompanies());
        for (const std::string& db : *j->Companies)
          if (!opens(open, db)) return base::Err("job not found");
      }
    } else if (auto open = openCompanies(); !open || *open) {
      return base::Err("job not found");
    }
    return Json(*j);
  });

  reg("groups", [this](Request& r) -> Result<Json> {
    auto c = TRY(conn());
    base::Ctx cx = ctx(r, 1min);
    TRY(allowed());
    if (r.method == "POST") {
      std::optional<Session> s = session();
      if (!s || !s->Admin) return base::Err("only a SQL administrator can change groups");
      groupBody g;
      TRY(decode(r, g));
      // The name and members must fit where every report looks for them: the group tables of the
      // own database and of the hosted session.
      TRY(checkName("kind of group", g.Kind, 20));
      TRY(checkName("group name", g.Name, store::kGroupNameChars));
      TRY(checkCount("members", g.Members.size()));
      for (const std::string& m : g.Members) TRY(checkName("member", m, store::kGroupCompanyChars));
      std::string name = base::Trim(g.Name);
      if (name.empty()) return base::Err("give the group a name");
      TRY(c->SaveGroup(cx, g.Kind, name, g.Members));
    }
    std::vector<store::Group> companyGroups = TRY(c->Groups(cx, "company"));
    // A user limited to some companies sees the members they may open, and no group without one.
    if (auto open = TRY(openCompanies())) {
      std::map<std::string, std::string> db = companyLookup(TRY(c->Companies(cx)));
      std::erase_if(companyGroups, [&](const store::Group& g) {
        auto it = db.find(store::UpperName(base::Trim(g.Member)));
        return !opens(open, it == db.end() ? g.Member : it->second);
      });
    }
    Json out = Json::object();
    out["company"] = companyGroups;
    out["department"] = TRY(c->Groups(cx, "department"));
    return out;
  });

  reg("openexports", [this](Request&) -> Result<Json> {
    std::string dir;
    {
      auto lock = cfg_.Lock();
      dir = cfg_.ExportDir;
    }
    std::error_code ec;
    fs::create_directories(base::PathOf(dir), ec);
    TRY(platform::OpenFile(dir));
    return Json{{"ok", true}};
  });

  reg("openfile", [this](Request& r) -> Result<Json> {
    std::string path;
    TRY(decodeJson(r.body, [&](const Json& j) { return member(j, "Path", path); }));
    TRY(checkName("file", path, 4000));
    std::string dir;
    {
      auto lock = cfg_.Lock();
      dir = cfg_.ExportDir;
    }
    fs::path file = TRY(insideExports(dir, path));
    std::error_code ec;
    if (!fs::exists(file, ec)) return base::Err("the file is no longer there");
    TRY(platform::OpenFile(base::PathText(file)));
    return Json{{"ok", true}};
  });
}

void App::runPack(std::shared_ptr<Client> c, std::string id, pack::Request req, const emailReq* email) {
  base::Ctx cx = base::Ctx::Background().WithTimeout(45min);
  auto finish = [&](std::string path, std::string error) {
    setJob(id, [&](Job& j) {
      j.Done = true;
      j.Pct = 100;
      j.Path = std::move(path);
      j.Error = std::move(error);
    });
    cx.Cancel();
    largeWorkDone();
  };

  Result<pack::Built> built = base::Err("");
  try {
    auto lease = c->Engine(cx);
    if (!lease) return finish("", lease.error().text());
    auto st = c->Store();
    store::Store* store = st ? st->get() : nullptr;
    pack::Progress progress = [this, &id](std::string_view step, int pct) {
      setJob(id, [&](Job& j) {
        j.Step = std::string(step);
        j.Pct = pct;
      });
    };
    built = PackBuild(cx, stmt::EngineRunner(**lease), c->M, store, progress, req);
  } catch (const std::exception& e) {
    // The job ends whatever happens in it; the page would otherwise wait for it for ever.
    base::Logf("pack: {}", e.what());
    built = base::Fail("the pack could not be made: {}", e.what());
  }
  if (!built) return finish("", built.error().text());

  Status sent;
  if (email) {
    mailer::Message m;
    m.To = mailer::SplitAddrs(email->To);
    m.CC = mailer::SplitAddrs(email->CC);
    std::string stem = built->Name;
    if (stem.ends_with(".xlsx")) stem.resize(stem.size() - 5);
    m.Subject = base::TrimView(email->Subject).empty() ? stem : email->Subject;
    m.HTML = htmlEsc(email->Message);
    m.Attachments = {{built->Name, kXlsxType, built->Bytes, ""}};
    sent = sendMail(cx, "PACK", email->signedMsg(std::move(m)));
  }
  // A pack is long work: it is kept in the export folder even when its e-mail fails, and the error
  // says where it is.
  auto path = saveExport(built->Name, built->Bytes, !email);
  if (!sent) {
    std::string why = sent.error().Is(kWentUnlogged) ? sent.error().text()
                                                     : "the email could not be sent: " + sent.error().text();
    if (path) return finish(*path, why + " - the pack was saved in " + *path);
    return finish("", why + "; the pack could not be saved either: " + path.error().text());
  }
  if (!path) return finish("", path.error().text());
  finish(*path, "");
}

}  // namespace lumeo::server
