// The customer statement: open documents per currency with their balance due and ageing, the
// orders not yet invoiced for information, and the company's statement note.
#include <algorithm>
#include <array>
#include <map>

#include "arap/documents.h"
#include "base/money.h"
#include "base/strings.h"
#include "pdffont/pdffont.h"

namespace lumeo::arap {

namespace {

constexpr pdf::Rgb kHeadFill{232, 238, 244};
// Both tables below add up to this width, 22+30+42+22+14+24+24 and 26+40+60+20+32, and the ageing
// strip divides it by kBuckets. A column made wider must take the space from another, or the edges
// no longer line up.
constexpr double kTableW = 178;

struct column {
  double w;
  const char* head;
  pdf::Align align;
};

constexpr std::array<column, 7> kItemCols{{{22, "Date", pdf::Align::Left},
                                           {30, "Document", pdf::Align::Left},
                                           {42, "Reference", pdf::Align::Left},
                                           {22, "Due", pdf::Align::Left},
                                           {14, "Days", pdf::Align::Right},
                                           {24, "Amount", pdf::Align::Right},
                                           {24, "Balance", pdf::Align::Right}}};

constexpr std::array<column, 5> kOrderCols{{{26, "Date", pdf::Align::Left},
                                            {40, "Order", pdf::Align::Left},
                                            {60, "Reference", pdf::Align::Left},
                                            {20, "Currency", pdf::Align::Left},
                                            {32, "Amount", pdf::Align::Right}}};

// Draws the heading cells side by side; the last one ends the line, so the next row starts below.
// The font is left bold, which row undoes for itself.
template <size_t N>
void heads(pdf::Document& doc, const std::array<column, N>& cols) {
  doc.SetFont("Helvetica", "B", 8);
  doc.SetFillColor(kHeadFill);
  for (size_t i = 0; i < N; i++)
    doc.Cell(cols[i].w, 6, cols[i].head, pdf::kNoBorder, i + 1 == N ? pdf::Next::NewLine : pdf::Next::Right,
             cols[i].align, true);
}

// One table row in regular 8, each text cut to fit its column (no ellipsis: the column edge shows
// the cut).
template <size_t N>
void row(pdf::Document& doc, const std::array<column, N>& cols, const std::array<std::string, N>& texts) {
  doc.SetFont("Helvetica", "", 8);
  for (size_t i = 0; i < N; i++)
    doc.Cell(cols[i].w, 5, pdffont::Cut(doc, texts[i], "", cols[i].w - 1), pdf::kNoBorder,
             i + 1 == N ? pdf::Next::NewLine : pdf::Next::Right, cols[i].align);
}

}  // namespace

base::Result<std::string> StatementPDF(const CompanyInfo& co, const Party& p, const base::Time& date,
                                       std::string_view note, const std::vector<OpenOrder>& orders) {
  auto [docPtr, clean] = newDoc();
  pdf::Document& doc = *docPtr;
  doc.AddPage();
  letterhead(doc, clean, "STATEMENT", co);

  // The customer on the left, account and date on the right.
  const double top = doc.Y();
  doc.SetFont("Helvetica", "B", 9.5);
  doc.Cell(100, 5, clean(p.Name), pdf::kNoBorder, pdf::Next::NewLine);
  doc.SetFont("Helvetica", "", 8.5);
  for (const std::string& line : p.Address) doc.Cell(100, 4, clean(line), pdf::kNoBorder, pdf::Next::NewLine);
  if (!p.Contact.empty()) doc.Cell(100, 4, "Attention: " + clean(p.Contact), pdf::kNoBorder, pdf::Next::NewLine);
  // Where the customer block ends; it grows with the address lines and the contact, so its height
  // is not known beforehand.
  const double leftBottom = doc.Y();

  doc.SetXY(130, top);
  const std::pair<const char*, std::string> facts[] = {{"Account", clean(p.Account)},
                                                        {"Statement date", docDate(date)}};
  for (const auto& [label, value] : facts) {
    // Set again for each fact, because the value cell before it ended the line.
    doc.SetX(130);
    doc.SetFont("Helvetica", "", 8.5);
    doc.Cell(28, 4.6, label);
    doc.SetFont("Helvetica", "B", 8.5);
    doc.Cell(0, 4.6, value, pdf::kNoBorder, pdf::Next::NewLine, pdf::Align::Right);
  }
  // Continues below the taller of the two blocks. The right one is 2 x 4.6 = 9.2 high; a customer
  // with a name and three address lines takes 5 + 12 = 17 and decides.
  doc.SetY(std::max(leftBottom, doc.Y()) + 5);

  // Balances are never converted or added across currencies: one table per currency.
  std::map<std::string, std::vector<const Item*>> byCur;
  // Items keep their order within a currency, and the currencies come sorted. The lists point into
  // p.Items, which does not change here.
  for (const Item& it : p.Items) byCur[it.Currency].push_back(&it);
  const double bucketW = kTableW / kBuckets;
  for (const auto& [cur, items] : byCur) {
    std::string code = clean(cur);
    doc.SetFont("Helvetica", "B", 9.5);
    doc.Cell(0, 6, "Amounts in " + code, pdf::kNoBorder, pdf::Next::NewLine);
    heads(doc, kItemCols);
    base::Decimal balance;
    std::array<base::Decimal, kBuckets> buckets{};
    for (const Item* it : items) {
      // Days stays blank for a document not yet overdue rather than showing 0 or a negative
      // number.
      row(doc, kItemCols,
          {docDate(it->Date), clean(it->Doc), clean(it->Ref), docDate(it->Due),
           it->DaysOver > 0 ? std::to_string(it->DaysOver) : std::string(), base::FormatAmount(it->Amount),
           base::FormatAmount(it->Open)});
      // Only Open goes into the balance and the ageing; Amount is just shown.
      base::Decimal open = base::Decimal::FromDouble(it->Open);
      balance += open;
      // The clamp keeps the index inside the array: a bucket of -1 counts in the first, one past
      // the end in the last. Each item lands in exactly one, so the strip adds up to the balance
      // due above it.
      buckets[size_t(std::clamp(it->Bucket, 0, kBuckets - 1))] += open;
    }
    doc.SetFont("Helvetica", "B", 8.5);
    // 154 is the width of the first six item columns (22+30+42+22+14+24), which puts the amount
    // under Balance, 24 wide.
    doc.Cell(154, 6, "Balance due (" + code + ")", pdf::kTop, pdf::Next::Right, pdf::Align::Right);
    doc.Cell(24, 6, base::FormatAmount(balance), pdf::kTop, pdf::Next::NewLine, pdf::Align::Right);
    doc.SetY(doc.Y() + 2);

    // The strip's two rows stay together on one page.
    if (doc.Y() + 10.5 > doc.BreakLine()) doc.AddPage();
    // The 10.5 tested above is these labels at 5 plus the amounts at 5.5; changing a height here
    // means changing it there.
    doc.SetFont("Helvetica", "B", 7.5);
    doc.SetFillColor(kHeadFill);
    for (int b = 0; b < kBuckets; b++)
      doc.Cell(bucketW, 5, kBucketLabels[size_t(b)], pdf::kFrame,
               b + 1 == kBuckets ? pdf::Next::NewLine : pdf::Next::Right, pdf::Align::Center, true);
    doc.SetFont("Helvetica", "", 8);
    const double amountsTop = doc.Y();
    for (int b = 0; b < kBuckets; b++)
      doc.Cell(bucketW, 5.5, base::FormatAmount(buckets[size_t(b)]), pdf::kFrame,
               b + 1 == kBuckets ? pdf::Next::NewLine : pdf::Next::Right, pdf::Align::Center);
    // Measured from the top of the amounts: 9 less the row's own 5.5 leaves a gap of 3.5 before
    // the next currency or the orders.
    doc.SetY(amountsTop + 9);
  }

  // The orders share one table whatever their currency, so each row names its own and no total is
  // drawn.
  if (!orders.empty()) {
    doc.SetFont("Helvetica", "B", 9.5);
    doc.Cell(0, 6, "Orders not yet invoiced (for information - not included in the balance due)", pdf::kNoBorder,
             pdf::Next::NewLine);
    heads(doc, kOrderCols);
    for (const OpenOrder& o : orders)
      row(doc, kOrderCols,
          {docDate(o.Date), clean(o.Doc), clean(o.Ref), clean(o.Currency), base::FormatAmount(o.Amount)});
    doc.SetY(doc.Y() + 5);
  }

  if (!base::TrimView(note).empty()) {
    doc.SetFont("Helvetica", "", 8.5);
    doc.MultiCell(0, 4.4, clean(note), pdf::kNoBorder, pdf::Align::Left);
  }
  return doc.Output();
}

}  // namespace lumeo::arap
