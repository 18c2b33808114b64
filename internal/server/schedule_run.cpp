// Scheduled reports at work: the report of a schedule, its e-mail, and the background run that
// claims and sends every due schedule on the one sending computer (--reports).
#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "agent/agent.h"
#include "arap/arap.h"
#include "base/log.h"
#include "base/strings.h"
#include "config/config.h"
#include "export/liquidity.h"
#include "export/position_docs.h"
#include "export/statement.h"
#include "export/table.h"
#include "mailer/mailer.h"
#include "platform/platform.h"
#include "position/position.h"
#include "server/app.h"
#include "server/modes.h"
#include "server/position_req.h"
#include "server/report.h"
#include "server/schedule.h"
#include "server/stock.h"
#include "stmt/stmt.h"
#include "store/claim.h"

namespace lumeo::server {

using namespace std::chrono_literals;

namespace {

// Turns stored schedules into e-mailed reports and keeps a record of how the sending went.
// ReportsMain settles whether this computer sends and hands over to RunSchedules, which claims a
// due schedule in the store, calls sendSchedule and then replaces the claim with the outcome.
// sendSchedule finds the addresses, has buildReport make the files and mails them. The last-run
// record is the state that runs share: it must say SENDING before the mail goes out and SENT or
// FAILED afterwards, because a record left at SENDING is taken for an interrupted send.
constexpr std::string_view kPdf = "application/pdf";
constexpr std::string_view kXlsx = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

constexpr std::array<const char*, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                 "July",    "August",   "September", "October", "November", "December"};

// Drops the time of day, so that later steps work on whole calendar days.
base::Civil dayOnly(const base::Civil& c) { return base::Civil{c.year, c.month, c.day}; }

// "9 March 2026".
std::string longDate(const base::Civil& c) { return fmt::format("{} {} {}", c.day, kMonths[size_t(c.month - 1)], c.year); }

base::Civil firstOfMonth(const base::Civil& c) { return base::Civil{c.year, c.month, 1}; }
// Gives the first day of the month before, with January rolling back a year: 1 January 2026
// becomes 1 December 2025.
base::Civil monthBefore(const base::Civil& first) {
  return first.month == 1 ? base::Civil{first.year - 1, 12, 1} : base::Civil{first.year, first.month - 1, 1};
}

// Compares year, then month, then day, so the later fields count only when the earlier ones are
// equal.
bool isoLess(const base::Civil& a, const base::Civil& b) {
  return std::tie(a.year, a.month, a.day) < std::tie(b.year, b.month, b.day);
}

// The parts of a company text separated by ";" and ",", trimmed.
std::vector<std::string> companyParts(std::string_view text) {
  std::vector<std::string> out;
  for (const std::string& a : base::Split(text, ";"))
    for (const std::string& b : base::Split(a, ",")) out.push_back(base::Trim(b));
  return out;
}

// The files of a document in the schedule's formats, the PDF first.
base::Result<std::vector<schedFile>> documents(const Schedule& s, const std::string& base,
                                               const std::function<base::Result<std::string>(bool pdf)>& render) {
  // Only the formats asked for are rendered, and the first render that fails returns its error, so
  // a report never goes out with one of its two files absent. Any format other than XLSX includes
  // the PDF.
  std::vector<schedFile> out;
  if (s.Format != "XLSX") out.push_back({base + ".pdf", std::string(kPdf), TRY(render(true))});
  if (s.Format == "XLSX" || s.Format == "BOTH") out.push_back({base + ".xlsx", std::string(kXlsx), TRY(render(false))});
  return out;
}

std::string titleOr(const std::string& title, const std::string& company) {
  std::string t = base::Trim(title);
  return t.empty() ? company : t;
}

std::string inQuotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

}  // namespace

// Apart from LASTMONTH, periods end yesterday, the last complete day, and take their month or year
// from yesterday too. On 1 March 2026 the month to date is therefore 1 to 28 February, not an
// empty March.
stmtDates statementDates(std::string_view period, const base::Time& now, const base::Time& yearStart) {
  base::Civil today = dayOnly(now.ToCivil());
  base::Civil yesterday = base::AddDays(today, -1);
  stmtDates out;
  if (period == "YTD") {
    // Only the month of yearStart is used; an unknown year start counts as January.
    int month = yearStart.IsZero() ? 1 : yearStart.ToCivil().month;
    base::Civil start{yesterday.year, month, 1};
    // A start later than yesterday belongs to the next financial year, so it moves back one. With
    // an April start and a run on 9 March 2026, 1 April 2026 becomes 1 April 2025; on 1 April 2026
    // the period is the whole year to 31 March.
    if (isoLess(yesterday, start)) start.year--;
    out = {base::IsoDate(start), base::IsoDate(yesterday), "year to " + longDate(yesterday)};
  } else if (period == "LASTMONTH") {
    base::Civil first = firstOfMonth(today);
    base::Civil from = monthBefore(first);
    // The day before the first of this month is the last day of the previous one, whatever its
    // length: a run on 9 March 2026 gives 1 to 28 February, labelled "February 2026".
    out = {base::IsoDate(from), base::IsoDate(base::AddDays(first, -1)),
           fmt::format("{} {}", kMonths[size_t(from.month - 1)], from.year)};
  } else {
    out = {base::IsoDate(firstOfMonth(yesterday)), base::IsoDate(yesterday), "month to " + longDate(yesterday)};
  }
  return out;
}

base::Result<schedReport> buildReport(const base::Ctx& ctx, App& app, kdb::Client& c, const base::Time& now,
                                      const Schedule& s) {
  std::vector<kdb::Company> companies = TRY(c.Companies(ctx));
  // RunSchedules passes the scheduled moment as now, not the clock time. A report set for 23:30 on
  // 9 March and picked up at 00:10 on 10 March is still the report of 9 March.
  base::Civil today = dayOnly(now.ToCivil());
  base::Time midnight = base::Time::Local(base::FromLocalCivil(today));
  const std::string todayISO = base::IsoDate(today);
  const std::string& code = s.Report;
  schedReport out;

  if (code == "POSITION" || code == "LIQUIDITY") {
    // Any period other than TODAY means the previous working day here.
    base::Civil day = s.Period == "TODAY" ? today : position::PreviousWorkingDay(today);
    posReq q;
    q.Database = s.Company;
    q.Date = base::IsoDate(day);
    q.noNewAcc = true;
    if (code == "LIQUIDITY") {
      posDaily d = TRY(app.posReportLiq(ctx, c, q, true));
      if (!d.liquidity) return base::Err("the liquidity statement could not be made");
      const position::Liquidity& l = *d.liquidity;
      std::vector<export_::Table> tables = export_::LiquidityTables(l);
      std::string name = "Liquidity statement " + l.Date + " - " + titleOr(l.Title, l.Company);
      out.title = name;
      out.files = TRY(documents(s, name, [&](bool pdf) {
        return pdf ? export_::TablesPDF(tables) : export_::TablesXLSX(tables);
      }));
      return out;
    }
    posDaily d = TRY(app.posReportLiq(ctx, c, q, false));
    std::string rest = d.report.Date + " - " + titleOr(d.report.Title, d.report.Company);
    out.title = "Treasury position " + rest;
    out.files = TRY(documents(s, "Treasury Position " + rest, [&](bool pdf) {
      return pdf ? export_::PositionPDF(d.report, d.logo) : export_::PositionXLSX(d.report, d.logo);
    }));
    return out;
  }

  if (code == "PROFIT" || code == "STOCKCOVER" || code == "STOCKPOS") {
    stockQuery q;
    q.Report = code == "PROFIT" ? "PROFIT" : code == "STOCKCOVER" ? "COVER" : "POSITION";
    q.DB = s.Company;
    q.Trading = true;
    if (code == "PROFIT") {
      base::Civil yesterday = base::AddDays(today, -1);
      // Without MTD or LASTMONTH the profit report covers yesterday alone. The month to date again
      // starts in yesterday's month, so on the first of a month it covers the whole previous
      // month.
      base::Civil from = yesterday, to = yesterday;
      if (s.Period == "MTD") {
        from = firstOfMonth(yesterday);
      } else if (s.Period == "LASTMONTH") {
        base::Civil first = firstOfMonth(today);
        from = monthBefore(first);
        to = base::AddDays(first, -1);
      }
      q.From = base::IsoDate(from);
      q.To = base::IsoDate(to);
    }
    auto [res, table] = TRY(runStock(ctx, c, midnight, q));
    out.title = table.Title;
    // The return type is spelled out because TRY can leave the lambda with an error while the
    // normal path returns a string, and the two types could not be deduced as one.
    out.files = TRY(documents(s, table.Title + " " + todayISO, [&](bool pdf) -> base::Result<std::string> {
      return TRY(stockFile(res, pdf ? "pdf" : "xlsx", table)).first;
    }));
    return out;
  }

  if (code == "ARAGE" || code == "APAGE") {
    std::string side(code == "ARAGE" ? arap::kAR : arap::kAP);
    // The database code stands in as the name when no company in the list matches it.
    std::string name = s.Company;
    for (const kdb::Company& co : companies)
      if (base::EqualFold(co.DB, s.Company)) {
        name = co.Name;
        break;
      }
    std::shared_ptr<store::Store> st = TRY(c.Store());
    arap::Ledger ledger;
    TRY(arap::Load(ctx, c.M, st.get(), s.Company, name, side, midnight, ledger));
    export_::Table t = ledgerTable(ledger, false);
    out.title = t.Title;
    out.files = TRY(documents(s, t.Title + " " + todayISO, [&](bool pdf) {
      return pdf ? export_::TablesPDF({t}) : export_::TableXLSX(t);
    }));
    return out;
  }

  // Statements and the management pack.
  base::Time yearStart;
  // The year start comes from the first database named in the text that has one. "ALL" and groups
  // are passed over, so "G:North;ABC" uses the year of ABC, and "ALL" alone leaves yearStart zero,
  // which makes a year to date begin in January.
  for (const std::string& part : companyParts(s.Company)) {
    if (base::EqualFold(part, "ALL") || base::StartsWithFold(part, "G:")) continue;
    auto it = std::find_if(companies.begin(), companies.end(), [&](const kdb::Company& co) {
      return base::EqualFold(co.DB, part) && !co.YearStart.IsZero();
    });
    if (it != companies.end()) {
      yearStart = it->YearStart;
      break;
    }
  }
  stmtDates dates = statementDates(s.Period, now, yearStart);

  if (code == "PACK") {
    pack::Request req;
    req.Company = s.Company;
    // "ALL" becomes the databases of the companies whose Decision is not "N", and a plain part is
    // taken as a database. Groups add nothing to this list, but they stay in req.Company, which
    // keeps the whole text.
    for (const std::string& part : companyParts(s.Company)) {
      if (base::EqualFold(part, "ALL")) {
        for (const kdb::Company& co : companies)
          if (co.Decision != "N") req.CompanyDBs.push_back(co.DB);
      } else if (!base::StartsWithFold(part, "G:") && !part.empty()) {
        req.CompanyDBs.push_back(part);
      }
    }
    req.Department = "ALL";
    req.Currency = "ALL";
    req.StartDate = dates.from;
    req.FinishDate = dates.to;
    req.WithAR = true;
    req.PreparedBy = "VORA Lumeo (scheduled)";
    // The store is optional for the pack: when it cannot be opened, PackBuild gets a null pointer
    // and the pack is still attempted.
    auto st = c.Store();
    pack::Built built;
    {
      kdb::Lease lease = TRY(c.Engine(ctx));
      auto b = app.PackBuild(ctx, stmt::EngineRunner(*lease), c.M, st ? st->get() : nullptr,
                             [](std::string_view, int) {}, req);
      // The lease is given back before the result is looked at, so the error path and the normal
      // path both release the engine at the same point.
      lease.Release();
      if (!b) return std::unexpected(b.error());
      built = std::move(*b);
    }
    out.title = "Management pack " + dates.label;
    // The pack exists only as a workbook, so the schedule's Format is not consulted.
    out.files = {{built.Name, std::string(kXlsx), std::move(built.Bytes)}};
    return out;
  }

  stmt::Params p;
  p.Statement = code;
  p.Company = s.Company;
  p.Department = "ALL";
  p.Currencies = "ALL";
  p.Columns = "CURRENCY";
  p.StartDate = dates.from;
  p.FinishDate = dates.to;
  p.Detail = 2;
  stmt::Statement st;
  {
    kdb::Lease lease = TRY(c.Engine(ctx));
    auto fetched = stmt::Fetch(ctx, stmt::EngineRunner(*lease), p);
    // Fetching is the only step that needs the engine, so it is released before the branding and
    // the rendering of files.
    lease.Release();
    if (!fetched) return std::unexpected(fetched.error());
    st = std::move(*fetched);
  }
  app.brandStatement(ctx, c, st);
  std::string name = fmt::format("{} - {} - {}", st.Title, st.CompanyLabel, st.Params.FinishDate);
  out.title = st.Title + " - " + st.CompanyLabel + " - " + dates.label;
  out.files = TRY(documents(s, name, [&](bool pdf) {
    return pdf ? export_::StatementPDF(st) : export_::StatementXLSX(st);
  }));
  return out;
}

// The cheap checks come first, so no report is built when there is nobody to send it to or no mail
// host. These early returns leave logged as a success, since no e-mail was attempted and no row is
// due.
schedSent sendSchedule(const base::Ctx& ctx, App& app, kdb::Client& c, const std::vector<SchedRecipient>& recipients,
                       const base::Time& now, const Schedule& s, const std::vector<std::string>& to) {
  std::vector<std::string> addrs = to.empty() ? resolveRecipients(recipients, s) : to;
  if (addrs.empty()) return {{}, base::Err("no recipients with an email address"), {}};
  agent::MailResult mail = agent::MailSettings(ctx, c);
  if (!mail.status) return {{}, mail.status, {}};
  if (base::TrimView(mail.settings.Host).empty()) return {{}, base::Err("enter the email settings first (Email)"), {}};
  auto report = buildReport(ctx, app, c, now, s);
  if (!report) return {{}, base::Status(std::unexpected(report.error())), {}};

  mailer::Message m;
  m.To = addrs;
  m.Subject = report->title;
  // A subject set on the schedule goes in front of the title and does not replace it: "Monthly
  // figures" gives "Monthly figures - " and then the report's title.
  if (std::string sub = base::Trim(s.Subject); !sub.empty()) m.Subject = sub + " - " + report->title;
  std::string footer = "This report is sent automatically by VORA Lumeo on the schedule " + inQuotes(s.Name) + " (" +
                       s.whenText() + ").";
  if (!base::TrimView(mail.settings.FromAddr).empty())
    footer += " To stop receiving it, reply to " + mail.settings.FromAddr + ".";
  std::string html;
  // The message and the footer contain text typed by users, so both are escaped before they go
  // into the HTML.
  if (!base::TrimView(s.Message).empty()) html += htmlEsc(s.Message) + "<br><br>";
  html += "<span style='color:#555'>" + htmlEsc(footer) + "</span><br><br><span style='color:#777;font-size:8pt'>" +
          htmlEsc(config::Footer()) + "</span>";
  m.HTML = std::move(html);
  // The file contents are moved, not copied, so report->files holds no usable data after this
  // loop.
  for (schedFile& f : report->files) m.Attachments.push_back({f.Name, f.Type, std::move(f.Data), ""});

  base::Status sent = mailer::Send(mail.settings, m, ctx);
  // The row is written even when the run's time is up, so a send that went out is in the log.
  base::Ctx logCtx = base::Ctx::Background().WithTimeout(30s);
  base::Status logged = c.LogEmail(logCtx, "SCHEDULED", base::Join(addrs, "; "), m.Subject, sent ? "SENT" : "FAILED",
                                   sent ? std::string() : sent.error().text());
  logCtx.Cancel();
  return {addrs, sent, logged};
}

base::Status RunSchedules(const base::Ctx& ctx, App& app, kdb::Client& c) {
  const std::string me = config::ComputerName();
  std::shared_ptr<store::Store> st = TRY(c.Store());
  // The run claim is taken before the records are read, so this run works from what the previous
  // holder left behind. It stays in scope until the function returns.
  auto claim = TRY(store::RunClaim::Take(ctx, *st, store::RunClaim::Name("ScheduledReports"),
                                         agent::claimHolder("scheduled reports")));
  if (!claim.Held()) {
    base::Logf("scheduled reports: another run is sending ({}); this run leaves it to that one", claim.OtherText());
    return {};
  }
  schedRaw raw = TRY(loadSchedRaw(ctx, c));
  // One moment serves the whole run: a schedule that falls due while earlier ones are being sent
  // waits for the next run.
  const base::Time now = base::Time::Now();
  for (const Schedule& s : raw.schedules) {
    if (!s.Active) continue;
    schedLast last = raw.lastOf(s.ID);
    auto [m, isDue] = s.due(now, last);
    if (!isDue && staleSending(now, last)) {
      // An interrupted send gets one more try while its moment is still the latest and at most 12
      // hours old. With a moment at 07:30 and a first claim that died, a run at 08:15 tries again
      // with Tries 2; if that dies too, the next run records FAILED.
      if (last.Tries < 2 && !m.IsZero() && last.At == m && now.utc - m.utc <= 12h) {
        isDue = true;
      } else {
        // The copy keeps At, so the moment still counts as recorded.
        schedLast failed = last;
        failed.Status = "FAILED";
        failed.Message =
            "interrupted while sending (the computer was switched off or the program was closed); it was not sent";
        (void)c.ClaimSetting(ctx, std::string(kSchedLastPrefix) + s.ID, raw.rawOf(s.ID), lastText(failed));
      }
    }
    if (!isDue) continue;

    // The count carries on only for the same moment; a new moment starts again at 1, whatever
    // became of the one before.
    int tries = last.At == m ? last.Tries + 1 : 1;
    schedLast claim;
    claim.Claimed = now;
    claim.Tries = tries;
    claim.At = m;
    claim.Status = "SENDING";
    claim.Message = me;
    // The claim is made against the stored text as it was read, not against a re-encoded record,
    // so it also works for a record that did not decode. A store error here ends the run before
    // anything is mailed, so no report goes out unclaimed.
    bool won = TRY(c.ClaimSetting(ctx, std::string(kSchedLastPrefix) + s.ID, raw.rawOf(s.ID), lastText(claim)));
    if (!won) {
      base::Logf("scheduled report {}: already being sent elsewhere", inQuotes(s.Name));
      continue;
    }
    schedSent done = sendSchedule(ctx, app, c, raw.recipients, m, s, {});
    // At is set for a failure as well, so a send that ended in an error is not repeated for this
    // moment; only a record stuck at SENDING is tried again.
    schedLast result;
    result.At = m;
    result.SentAt = base::Time::Now();
    if (done.sent) {
      result.Status = "SENT";
      result.Message = base::Join(done.to, ", ");
      base::Logf("scheduled report {} sent to {}", inQuotes(s.Name), result.Message);
    } else {
      result.Status = "FAILED";
      result.Message = done.sent.error().text();
      base::Logf("scheduled report {}: {}", inQuotes(s.Name), result.Message);
    }
    // The result gets its own 60 seconds because the run's time may be used up by now. If it went
    // unwritten, the record would stay at SENDING and a later run could send the same report
    // again.
    base::Ctx own = base::Ctx::Background().WithTimeout(60s);
    if (auto w = setLast(own, c, s.ID, result); !w)
      base::Logf("scheduled report {}: could not record the result: {}", inQuotes(s.Name), w.error());
    own.Cancel();
    // An e-mail without its row in the e-mail log stops the run here, and the run fails.
    if (!done.logged)
      return base::Fail("scheduled report {}: could not write the e-mail log: {}", inQuotes(s.Name), done.logged.error());
  }
  return {};
}

namespace {

// The text stored under exactly name (blank when missing); the store's error when unreadable.
base::Result<std::string> storedSetting(const base::Ctx& ctx, kdb::Client& c, std::string_view name) {
  auto all = TRY(c.Settings(ctx, name));
  auto it = all.find(std::string(name));
  return it == all.end() ? std::string() : it->second;
}

}  // namespace

base::Result<std::string> schedHost(const base::Ctx& ctx, kdb::Client& c, std::string_view me) {
  std::string host = TRY(storedSetting(ctx, c, kSchedHost));
  // A blank value means that no computer has the role yet.
  if (!host.empty()) return host;
  if (TRY(c.ClaimSetting(ctx, kSchedHost, "", me))) return std::string(me);
  // Losing the claim means another computer took the role between the read and the claim, so the
  // value is read again to return the winner's name.
  return TRY(storedSetting(ctx, c, kSchedHost));
}

// Returns 0 when the run did its work or this computer has no sending to do, and 1 on an error.
// One limit of 840 seconds, 14 minutes, covers opening, settling the host and sending.
int ReportsMain() {
  base::Ctx ctx = base::Ctx::Background().WithTimeout(840s);
  auto opened = agent::Open(ctx);
  if (!opened) {
    base::Logf("scheduled reports: {}", opened.error());
    return 1;
  }
  std::shared_ptr<kdb::Client> c = *opened;
  // Closes the client on every return below, while the shared pointer c still holds it.
  struct closer {
    kdb::Client& c;
    ~closer() { c.Close(); }
  } close{*c};

  const std::string me = config::ComputerName();
  // A store that cannot be read or written says nothing about who sends: the task stays for the
  // next run, and the run fails so that Task Scheduler shows it.
  auto off = storedSetting(ctx, *c, kSchedOff);
  if (!off) {
    base::Logf("scheduled reports: {}", off.error());
    return 1;
  }
  // This has to come before schedHost, which would take the role for this computer if the host had
  // been left blank.
  if (*off == "1") {
    base::Logf("scheduled reports: sending was switched off on the Scheduled Reports screen; removing this "
               "computer's task");
    (void)platform::Run("schtasks", {"/Delete", "/F", "/TN", std::string(kSchedTask)});
    return 0;
  }
  auto claimed = schedHost(ctx, *c, me);
  if (!claimed) {
    base::Logf("scheduled reports: could not settle which computer sends: {}", claimed.error());
    return 1;
  }
  const std::string& host = *claimed;
  if (base::EqualFold(host, me)) {
    std::shared_ptr<App> app = App::New("");
    if (auto st = RunSchedules(ctx, *app, *c); !st) {
      base::Logf("scheduled reports: {}", st.error());
      return 1;
    }
    return 0;
  }
  // The outcome of the deletion is ignored: if the task is still there, its next run comes back to
  // this point and tries again.
  base::Logf("scheduled reports: sending is on {} now, not this computer; removing this computer's task", host);
  (void)platform::Run("schtasks", {"/Delete", "/F", "/TN", std::string(kSchedTask)});
  return 0;
}

}  // namespace lumeo::server
