// The open items of one side of a company, aged as at a date, and the company's letterhead.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "arap/arap.h"
#include "base/money.h"
#include "base/strings.h"

namespace lumeo::arap {
namespace {

using base::Ctx;
using base::Decimal;

std::string lower(std::string_view s) { return base::ToLower(s); }

// NULL and blank-padded columns both come out as plain trimmed text, so callers need only test for
// empty.
std::string text(const kdb::Row& r, size_t i) { return base::Trim(r.GetOr<std::string>(i, "")); }

// Empty for NULL and also for a value that cannot be read as a number, so an unreadable amount
// counts as missing and does not stop the load.
std::optional<double> number(const kdb::Row& r, size_t i) {
  if (r[i].IsNull()) return std::nullopt;
  auto v = r.Get<double>(i);
  if (!v) return std::nullopt;
  return *v;
}

// Exact running sums beside the ledger's doubles: cent amounts added as doubles drift.
struct partySums {
  // One entry per party, at the same position as the party in the ledger; converted to doubles
  // only once all rows are in.
  std::array<Decimal, kBuckets> buckets{};
  Decimal total, overdue;
  std::map<std::string, Decimal> byCur;
};

// Drops the clock time, so a due date worked out from terms falls on midnight UTC.
base::Time dayStart(const base::Civil& c) {
  return base::Time::UTC(base::FromCivil(base::Civil{c.year, c.month, c.day}, 0));
}

// Falls back to USD when the query fails, returns no row or gives a blank code, so the caller
// always has a home currency to compare with.
std::string homeCurrency(const Ctx& ctx, const Querier& q, std::string_view db) {
  auto row = q.QueryRow(ctx, fmt::format("SELECT TOP 1 UPPER(strCurrency) FROM {}.dbo.tblCurrency WHERE bitHome = 1",
                                         quoteName(db)));
  if (!row) return "USD";
  auto cur = row->Get<std::string>(0);
  // A char column pads the code with blanks: "USD       " is USD.
  std::string code = cur ? base::CurrencyCode(*cur) : std::string();
  return code.empty() ? "USD" : code;
}

std::string cast(const std::string& expr, std::string_view type) { return fmt::format("CAST({} AS {})", expr, type); }

}  // namespace

// Bucket 0 holds what is not yet overdue. Upper edges are inclusive: 30 days fall in bucket 1, 31
// in bucket 2, 120 in bucket 4 and 121 in bucket 5.
int BucketOf(int64_t days) {
  if (days <= 0) return 0;
  if (days <= 30) return 1;
  if (days <= 60) return 2;
  if (days <= 90) return 3;
  if (days <= 120) return 4;
  return 5;
}

// Counts calendar days and ignores the clock: from 23:00 on 1 March to 01:00 on 2 March is 1.
// Negative when b falls on an earlier day than a.
int64_t daysBetween(const base::Time& a, const base::Time& b) {
  using namespace std::chrono;
  auto day = [](const base::Time& t) {
    base::Civil c = t.ToCivil();
    return sys_days{year_month_day{year{c.year}, month{unsigned(c.month)}, std::chrono::day{unsigned(c.day)}}};
  };
  return (day(b) - day(a)).count();
}

// An unmapped field becomes the literal NULL instead of being left out, so each selected column
// keeps its position whatever the mapping holds.
std::string col(const std::map<std::string, std::string>& fields, std::string_view field, std::string_view alias) {
  auto it = fields.find(std::string(field));
  if (it == fields.end()) return "NULL";
  return std::string(alias) + "." + quoteName(it->second);
}

// Works out the column mapping, builds one query from it, and streams the rows into parties while
// exact sums run alongside. The sums are then written back, the saved contacts laid over the
// parties, and everything sorted. The ledger is cleared first and filled as it goes, so after an
// error it may hold only part of the data and should not be used.
base::Status Load(const Ctx& ctx, const Querier& q, store::Store* st, std::string_view db, std::string_view company,
                  std::string_view side0, const base::Time& asAt, Ledger& out) {
  std::string side = SideOf(side0);
  out = Ledger{};
  out.DB = std::string(db);
  out.Company = std::string(company);
  out.Side = side;
  out.AsAt = base::IsoDate(asAt.ToCivil());
  out.Mapping = Detect(ctx, q, st, db, side);
  const Mapping& m = out.Mapping;
  if (!m.OK) {
    return base::Fail("{}: cannot read {} - missing {} (see Setup > Schema check)", company, side,
                      base::Join(m.Missing, ", "));
  }
  std::string homeOpen = balExpr(m, false);
  if (homeOpen.empty()) {
    // Only an override that switches the amount off gets here: nothing tells what is open.
    return base::Fail("{}: cannot read {} - missing {}.Amount (see Setup > Schema check)", company, side,
                      m.TransTable);
  }
  out.HomeCur = homeCurrency(ctx, q, db);
  const std::string& home = out.HomeCur;

  // An ID switched off on the transaction side leaves nothing to join on.
  bool join = !m.MasterTable.empty() && m.Master.count("ID") > 0 && m.Trans.count("ID") > 0;
  auto t = [&](std::string_view f) { return col(m.Trans, f, "t"); };
  // Without a join there is no "c" alias in the query, so master fields must turn into NULL here.
  auto c = [&](std::string_view f) { return join ? col(m.Master, f, "c") : std::string("NULL"); };
  std::string foreignOpen = balExpr(m, true);
  // The reading loop below fetches these by position, for instance 5 for the due date, 12 for the
  // name and 20 for the terms. A column added in the middle shifts every later index.
  std::vector<std::string> sel = {
      cast(t("ID"), "nvarchar(50)"),
      cast(t("Doc"), "nvarchar(60)"),
      cast(t("Ref"), "nvarchar(100)"),
      cast(t("Type"), "nvarchar(20)"),
      cast(t("Date"), "datetime"),
      cast(t("Due"), "datetime"),
      "UPPER(" + cast(t("Currency"), "nvarchar(10)") + ")",
      cast(t("Amount"), "float"),
      cast(t("AmountF"), "float"),
      cast(homeOpen, "float"),
      cast(foreignOpen.empty() ? "NULL" : foreignOpen, "float"),
      cast(t("Rate"), "float"),
      cast(c("Name"), "nvarchar(120)"),
      cast(c("Email"), "nvarchar(400)"),
      cast(c("Phone"), "nvarchar(60)"),
      cast(c("Contact"), "nvarchar(100)"),
      cast(c("Addr1"), "nvarchar(120)"),
      cast(c("Addr2"), "nvarchar(120)"),
      cast(c("Addr3"), "nvarchar(120)"),
      cast(c("Addr4"), "nvarchar(120)"),
      cast(c("Terms"), "int"),
  };
  std::string sql = "SELECT " + base::Join(sel, ", ") +
                    fmt::format(" FROM {}.dbo.{} t", quoteName(db), quoteName(m.TransTable));
  if (join) {
    // A left join keeps transactions whose account has no master record; their party then takes
    // the account as its name.
    sql += fmt::format(" LEFT JOIN {}.dbo.{} c ON c.{} = t.{}", quoteName(db), quoteName(m.MasterTable),
                       quoteName(m.Master.at("ID")), quoteName(m.Trans.at("ID")));
  }
  // Drops balances that round to nothing: 0.004 is left out, while 0.005 and -0.005 stay.
  sql += " WHERE ABS(" + homeOpen + ") >= 0.005";
  if (m.Trans.count("Void")) sql += " AND ISNULL(" + t("Void") + ", 0) = 0";
  // The settled flag decides only when neither a balance nor a paid column is mapped; otherwise
  // the open amount already tells.
  if (m.Trans.count("Settled") && !m.Trans.count("Balance") && !m.Trans.count("Paid"))
    sql += " AND ISNULL(" + t("Settled") + ", 0) = 0";

  auto reading = [&](const base::Error& e) {
    return base::Fail("{}: reading {}: {}", company, m.TransTable, e);
  };
  auto cursor = q.Stream(ctx, sql);
  if (!cursor) return reading(cursor.error());

  std::map<std::string, size_t> index;  // account -> position in Parties
  std::vector<partySums> sums;
  std::array<Decimal, kBuckets> totals{};
  while (true) {
    auto more = cursor->Next();
    if (!more) return reading(more.error());
    if (!*more) break;
    const kdb::Row& r = cursor->row();
    Item it;
    it.Account = text(r, 0);
    it.Doc = text(r, 1);
    it.Ref = text(r, 2);
    it.Type = text(r, 3);
    // A NULL date is accepted and leaves the item's default, but a date that cannot be read fails
    // the whole load, as it does for the due date and terms.
    if (!r[4].IsNull()) {
      auto d = r.Get<base::Time>(4);
      if (!d) return reading(d.error());
      it.Date = *d;
    }
    it.Currency = base::CurrencyCode(text(r, 6));
    if (it.Currency.empty()) it.Currency = home;

    std::optional<int64_t> terms;
    if (!r[20].IsNull()) {
      auto v = r.Get<int64_t>(20);
      if (!v) return reading(v.error());
      terms = *v;
    }
    std::optional<base::Time> due;
    if (!r[5].IsNull()) {
      auto d = r.Get<base::Time>(5);
      if (!d) return reading(d.error());
      // A due date in 1900 or earlier counts as not given, so the terms below decide.
      if (d->ToCivil().year > 1900) due = *d;
    }
    if (due) {
      it.Due = *due;
    } else {
      // Terms outside 1 to 399 days, or none, give 30: an invoice of 5 March with terms 0 is due
      // on 4 April.
      int64_t days = terms && *terms >= 1 && *terms <= 399 ? *terms : 30;
      it.Due = dayStart(base::AddDays(it.Date.ToCivil(), int(days)));
    }

    double h = number(r, 9).value_or(0);
    std::optional<double> amount = number(r, 7), amountF = number(r, 8), openF = number(r, 10),
                          rate = number(r, 11);
    it.OpenBase = h;
    // The amounts in the document's own currency come from the first source that applies: the home
    // figures for a home currency item, then a foreign balance that is not zero, then the home
    // figures divided by the rate. A home balance of 50 at rate 1.25 gives 40.
    if (base::SameCurrency(it.Currency, home)) {
      it.Open = h;
      it.Amount = amount.value_or(0);
    } else if (openF && *openF != 0) {
      it.Open = *openF;
      it.Amount = amountF.value_or(0);
    } else if (rate && *rate != 0) {
      it.Open = h / *rate;
      it.Amount = amount.value_or(0) / *rate;
    } else {
      it.Open = h;
      it.Amount = amount.value_or(0);
    }
    // Some credits are stored as positive amounts, so the type decides the sign: an open 100
    // becomes -100. One that is already negative skips this and is not flipped back.
    if (it.OpenBase > 0 && std::find(m.CreditTypes.begin(), m.CreditTypes.end(), it.Type) != m.CreditTypes.end()) {
      it.Open = -it.Open;
      it.OpenBase = -it.OpenBase;
      it.Amount = -std::abs(it.Amount);
    }
    // Credits count as 0 days over, so they stay in bucket 0 and out of the overdue sum however
    // old they are. For other items a negative count means not yet due.
    it.DaysOver = it.OpenBase < 0 ? 0 : daysBetween(it.Due, asAt);
    it.Bucket = BucketOf(it.DaysOver);

    // The party's position is the size of the list before it is added. The index, the parties and
    // the sums must therefore grow together, one entry each per new account.
    auto [pos, fresh] = index.try_emplace(it.Account, out.Parties.size());
    if (fresh) {
      Party p;
      p.Account = it.Account;
      p.Name = text(r, 12);
      if (p.Name.empty()) p.Name = it.Account;
      p.Email = text(r, 13);
      p.Phone = text(r, 14);
      p.Contact = text(r, 15);
      for (size_t i = 16; i <= 19; i++)
        if (std::string line = text(r, i); !line.empty()) p.Address.push_back(std::move(line));
      out.Parties.push_back(std::move(p));
      sums.emplace_back();
    }
    // These references are taken only after the additions above, because growing either vector can
    // move its elements.
    Party& p = out.Parties[pos->second];
    partySums& s = sums[pos->second];
    Decimal openBase = Decimal::FromDouble(it.OpenBase);
    s.buckets[size_t(it.Bucket)] += openBase;
    s.total += openBase;
    // Kept in the document's currency, whereas the buckets, total and overdue sum are in home
    // currency.
    s.byCur[it.Currency] += Decimal::FromDouble(it.Open);
    if (it.DaysOver > 0) {
      s.overdue += openBase;
      p.MaxDays = std::max(p.MaxDays, it.DaysOver);
    }
    totals[size_t(it.Bucket)] += openBase;
    // Must stay last in the loop, since the item is moved from and everything above still reads
    // it.
    p.Items.push_back(std::move(it));
  }
  if (auto st2 = cursor->Close(); !st2) return reading(st2.error());

  Decimal grand;
  for (int b = 0; b < kBuckets; b++) {
    out.Totals[size_t(b)] = totals[size_t(b)].ToDouble();
    grand += totals[size_t(b)];
  }
  // Added up from the exact bucket sums, not from the doubles just stored, so no rounding drift
  // enters.
  out.Total = grand.ToDouble();
  for (size_t i = 0; i < out.Parties.size(); i++) {
    Party& p = out.Parties[i];
    const partySums& s = sums[i];
    for (int b = 0; b < kBuckets; b++) p.Buckets[size_t(b)] = s.buckets[size_t(b)].ToDouble();
    p.Total = s.total.ToDouble();
    p.Overdue = s.overdue.ToDouble();
    for (const auto& [cur, v] : s.byCur) p.ByCur[cur] = v.ToDouble();
  }

  // Has to run before the parties are sorted, because the index still holds the positions in which
  // they were added. Saved accounts with no open items are passed over.
  if (side == kAR && st) {
    auto saved = st->Contacts(ctx, db);
    if (!saved) return base::Fail("could not read the customer contacts and exclusions kept by VORA Lumeo: {}", saved.error());
    for (const auto& [account, contact] : *saved) {
      auto pos = index.find(base::Trim(account));
      if (pos == index.end()) continue;
      Party& p = out.Parties[pos->second];
      // A blank saved address keeps the one from the accounts; the copy list, exclusion and people
      // are taken from the saved contact even when empty.
      if (!contact.Email.empty()) p.Email = contact.Email;
      p.CC = contact.CC;
      p.Exclude = contact.Exclude;
      p.People = contact.People;
    }
  }

  // The query sets no order, so items are put by date here; those with the same date stay in the
  // order they were read.
  for (Party& p : out.Parties)
    std::stable_sort(p.Items.begin(), p.Items.end(), [](const Item& a, const Item& b) { return a.Date < b.Date; });
  std::stable_sort(out.Parties.begin(), out.Parties.end(),
                   [](const Party& a, const Party& b) { return lower(a.Name) < lower(b.Name); });
  out.Notes = m.Notes;
  return {};
}

// Reports no error: if the company row cannot be read, the database name stands as the company
// name and there are no lines.
CompanyInfo Letterhead(const Ctx& ctx, const Querier& q, std::string_view db) {
  CompanyInfo info;
  info.DB = std::string(db);
  info.Name = std::string(db);
  struct line {
    std::vector<std::string> candidates;
    std::string_view prefix;
  };
  static const std::vector<line> lines = {
      {{"strAddress1", "strAddr1", "strAddress"}, ""},
      {{"strAddress2", "strAddr2"}, ""},
      {{"strAddress3", "strAddr3", "strCity"}, ""},
      {{"strAddress4", "strCountry"}, ""},
      {{"strPhone", "strPhone1", "strTel"}, "Tel: "},
      {{"strEmail", "strEMail"}, "Email: "},
      {{"strVATNo", "strVatNo", "strTaxNo", "strTaxID", "strBPNo"}, "VAT/BP: "},
  };
  // A failed column lookup counts as an empty list, so the query then asks for the name alone.
  std::vector<std::string> cols = columns(ctx, q, db, "tblCompany").value_or(std::vector<std::string>{});
  std::vector<std::string> sel = {"CAST(strName AS nvarchar(200))"};
  // Grows in step with the selected columns after the name, so prefix i belongs to column i + 1.
  std::vector<std::string_view> prefixes;
  for (const line& l : lines) {
    std::string c = pick(cols, l.candidates);
    if (c.empty()) continue;
    sel.push_back("CAST(" + quoteName(c) + " AS nvarchar(200))");
    prefixes.push_back(l.prefix);
  }
  auto row = q.QueryRow(ctx, fmt::format("SELECT TOP 1 {} FROM {}.dbo.tblCompany", base::Join(sel, ", "), quoteName(db)));
  if (!row) return info;
  if (std::string name = text(*row, 0); !name.empty()) info.Name = name;
  // Lines with no value are left out, so a bare "Tel: " does not appear on the letterhead.
  for (size_t i = 0; i < prefixes.size(); i++)
    if (std::string v = text(*row, i + 1); !v.empty()) info.Lines.push_back(std::string(prefixes[i]) + v);
  return info;
}

// Sums the items again in their own currencies, as the party's overdue figure is in home currency
// only. Codes come in ascending order from the map, and the text is empty when no item qualifies.
// Credits have 0 days over, so they reduce the sums only with allItems.
std::string overdueByCur(const Party& p, bool allItems) {
  std::map<std::string, Decimal> sums;
  for (const Item& it : p.Items)
    if (allItems || it.DaysOver > 0) sums[it.Currency] += Decimal::FromDouble(it.Open);
  std::vector<std::string> parts;
  for (const auto& [cur, v] : sums) parts.push_back(cur + " " + base::FormatAmount(v));
  return base::Join(parts, ", ");
}

void to_json(base::Json& j, const Party& p) {
  j = base::Json::object();
  j["account"] = p.Account;
  j["name"] = p.Name;
  j["email"] = p.Email;
  j["phone"] = p.Phone;
  j["contact"] = p.Contact;
  j["cc"] = p.CC;
  // An empty address is written as null, while empty people and items are left out altogether, so
  // a reader must allow for both forms.
  if (p.Address.empty()) j["address"] = nullptr;
  else j["address"] = p.Address;
  j["exclude"] = p.Exclude;
  if (!p.People.empty()) j["people"] = p.People;
  j["buckets"] = p.Buckets;
  j["total"] = p.Total;
  j["byCurrency"] = p.ByCur;
  j["overdue"] = p.Overdue;
  j["maxDaysOverdue"] = p.MaxDays;
  if (!p.Items.empty()) j["items"] = p.Items;
}

void to_json(base::Json& j, const Ledger& l) {
  j = base::Json::object();
  j["db"] = l.DB;
  j["company"] = l.Company;
  j["side"] = l.Side;
  j["homeCurrency"] = l.HomeCur;
  j["asAt"] = l.AsAt;
  // Parties and notes are likewise null when empty, not an empty array.
  if (l.Parties.empty()) j["parties"] = nullptr;
  else j["parties"] = l.Parties;
  j["totals"] = l.Totals;
  j["total"] = l.Total;
  j["mapping"] = l.Mapping;
  if (l.Notes.empty()) j["notes"] = nullptr;
  else j["notes"] = l.Notes;
}

}  // namespace lumeo::arap
