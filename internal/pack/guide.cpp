// The Ratio guide sheet: what each ratio measures, how to read it and where to look when it is
// weak, in the order of the Ratios sheet.
#include "pack/book.h"

namespace lumeo::pack {
namespace {

// One row of the guide, with the fields in the order of the sheet's columns 1 to 4. The table
// fills them by position and they share one type, so swapping two fields, or two texts in an
// entry, still compiles and puts the words under the wrong heading.
struct GuideRow {
  // Printed in bold as the row's name. It is plain text and not a key: nothing in the writer looks
  // it up, so a ratio renamed elsewhere has to be renamed here by hand.
  const char* ratio;
  const char* measures;
  const char* read;
  // Where to look when the ratio is poor. Several of these texts name other ratios or sheets, such
  // as the Liquidity sheet or inventory days, so renaming one of those means searching this column
  // too.
  const char* weak;
};

// The position of an entry decides its row: Gross margin is first and lands in row 5, Current
// ratio is eighth and lands in row 12. The array takes its size from the entries, so one can be
// added or removed without touching the writer. The texts are fixed and do not react to the
// figures; ranges quoted here, such as those for the current ratio, are separate from the
// thresholds in commentary and have to be kept in step with them by hand.
constexpr GuideRow kGuide[] = {
    {"Gross margin",
     "How much of each dollar of sales is left after the direct cost of what was sold (stock, materials, direct labour).",
     "Higher is better. Compare with the prior period and with what the business expects for its products; a falling margin means prices have not kept up with costs or the sales mix has moved to cheaper lines.",
     "Check selling prices against current costs, supplier price increases, discounts given, stock losses and whether exchange-rate moves were passed on."},
    {"Operating margin",
     "Profit from running the business, after all operating expenses but before finance costs and tax.",
     "Higher is better. It shows whether the trading model itself makes money, separate from how it is financed.",
     "Look at overheads growing faster than sales, and at gross margin first."},
    {"Net margin",
     "The bottom line: profit for the period as a share of sales, after everything including interest and tax.",
     "Higher is better. A business can have a healthy operating margin and a thin net margin if interest or tax is heavy.",
     "Compare with operating margin: a wide gap points to finance costs or tax."},
    {"Operating expenses to revenue",
     "Overheads (distribution, administration and other expenses) as a share of sales.",
     "Lower is better. Rising means costs are growing faster than sales.",
     "Review the largest expense lines in the profit or loss detail and the 12-month trend sheet."},
    {"Return on assets (annualised)",
     "Profit earned on everything the business owns, turned into a yearly rate.",
     "Higher is better. Compare with what the money could earn elsewhere, for example the cost of borrowing.",
     "Low returns come from thin margins (profitability ratios) or too many assets for the sales they produce (asset turnover)."},
    {"Return on equity (annualised)",
     "Profit earned for the owners on the money they have in the business, as a yearly rate.",
     "Higher is better, but a very high figure on very little equity can mean the business is heavily borrowed.",
     "Read it with gearing and debt to equity."},
    {"Revenue growth",
     "How sales moved against the prior period shown on the pack.",
     "Positive means growth. In a high-inflation or multi-currency setting, check whether growth is in volumes or only in prices and exchange rates.",
     "Look at sales by customer, product or currency in the detail reports."},
    {"Current ratio",
     "Whether the assets that turn into cash within a year cover the debts due within a year.",
     "Above 1.0 means short-term assets cover short-term debts; around 1.5 to 2 is often comfortable. Very high can mean idle cash or slow-moving stock and debtors.",
     "Look at overdue debtors, old stock, short-term borrowings and creditors that are past due."},
    {"Quick (acid-test) ratio",
     "Like the current ratio, but leaving out stock, which may take time to sell.",
     "Around 1.0 or above means the business can pay its short-term debts without relying on selling stock.",
     "If the current ratio is fine but this is weak, the business depends on stock turning into cash: check inventory days."},
    {"Cash ratio",
     "Cash and bank alone against debts due within a year: the strictest liquidity test.",
     "Higher means more cash on hand. It is usually well below 1.0; what matters is whether it is enough for the next few weeks' payments.",
     "Use the Liquidity sheet and the Treasury position to see cash by currency and its movement."},
    {"Working capital",
     "The money left to run day-to-day operations: current assets less current liabilities.",
     "Positive is needed to trade comfortably. A negative figure means short-term debts exceed short-term assets.",
     "Read with the cash conversion cycle: tied-up debtors and stock absorb working capital."},
    {"Receivable days",
     "On average, how many days customers take to pay.",
     "Lower is better. Compare with the credit terms given (for example 30 days); a figure well above the terms means collections are slipping.",
     "Run the Accounts Receivable ageing and the reminders for the oldest balances."},
    {"Payable days",
     "On average, how many days the business takes to pay its suppliers.",
     "Paying later keeps cash longer, but well beyond agreed terms damages supplier relationships and credit.",
     "Compare with supplier terms and with receivable days: paying suppliers faster than customers pay you squeezes cash."},
    {"Inventory days",
     "How many days of sales the stock on hand would cover.",
     "Lower is generally better, as long as the business does not run out. Rising days can mean slow-moving or obsolete stock.",
     "Check stock ageing and slow movers in Klipboard; consider whether imports need longer cover."},
    {"Inventory turnover (times, annualised)",
     "How many times in a year the stock is sold and replaced (the same idea as inventory days, as a count).",
     "Higher means stock moves faster.",
     "As for inventory days."},
    {"Asset turnover (annualised)",
     "Sales produced for each dollar of assets, as a yearly rate.",
     "Higher means assets are working harder. Asset-heavy businesses (manufacturing, property) naturally have lower turnover than traders.",
     "Look for idle assets, large receivables or stock, and cash that is not earning."},
    {"Cash conversion cycle (days)",
     "How many days cash is tied up in trading: from paying suppliers to collecting from customers (receivable days + inventory days - payable days).",
     "Lower is better; negative means customers pay before suppliers are paid.",
     "Reduce receivable and inventory days, or agree longer supplier terms."},
    {"Debt to equity",
     "Borrowings compared with the owners' equity.",
     "Lower means less reliance on lenders. What is acceptable depends on the industry and how steady the profits are.",
     "Read with interest cover: debt is a concern when profits only just pay the interest."},
    {"Gearing",
     "The share of long-term funding (borrowings plus equity) that comes from borrowings.",
     "Lower is safer; above about half is usually regarded as highly geared.",
     "Look at the borrowings lines on the financial position and their repayment dates."},
    {"Debt ratio",
     "The share of everything the business owns that is funded by what it owes (all liabilities, not only loans).",
     "Lower is safer; a figure near or above 100% means liabilities match or exceed assets.",
     "Read with the equity ratio: the two add up to 100%."},
    {"Equity ratio",
     "The share of the business's assets funded by the owners.",
     "Higher means a stronger cushion against losses.",
     "Losses, dividends or drawings reduce it; retained profits increase it."},
    {"Interest cover (times)",
     "How many times operating profit covers the finance costs.",
     "Higher is safer; below about 2 is a warning that profits only just pay the interest.",
     "Look at borrowings, interest rates and operating profit."},
    {"Operating cash flow ratio",
     "Whether the cash generated by trading covers the debts due within a year.",
     "Higher is better; below 1.0 means trading cash alone would not clear short-term debts.",
     "Read with cash conversion of profit and the cash flow statement."},
    {"Cash conversion of profit",
     "How much of the profit actually arrived as cash from operations.",
     "Around 1 or above is healthy. Well below 1 means profit is stuck in debtors or stock, or non-cash income is flattering the profit.",
     "Check the change in receivables and inventories and any large non-cash items."},
    {"Free cash flow",
     "Cash left after operating cash flow has paid for new assets (capital expenditure).",
     "Positive means the business funds its own investment; negative means it relies on borrowings, owners or cash reserves.",
     "See the investing section of the cash flow statement."},
};

}  // namespace

// Takes the workbook and ready-made formats instead of a Book, as it needs no figures. The five
// formats have the same type, so the compiler cannot catch two passed in the wrong order; the
// caller must keep to title, note, head, wrapped, bold.
void writeRatioGuide(xlsx::Workbook& wb, xlsx::Format title, xlsx::Format note, xlsx::Format head,
                     xlsx::Format wrapped, xlsx::Format bold) {
  // The name must match the one write adds to the workbook, letter for letter.
  xlsx::Sheet* ws = wb.Get("Ratio guide");
  // With no such sheet the guide is skipped without an error, so a mismatch in the name would show
  // up as an empty or absent guide and not as a failed pack. Book::sheet, by contrast, expects the
  // sheet to be there.
  if (!ws) return;
  // This and the page setup at the end are applied again by the closing loop in write. Having them
  // here as well lets the function give a complete sheet when it is called on its own.
  ws->HideGridlines();
  ws->WriteString(1, 1, "Ratio guide", title);
  ws->WriteString(2, 1,
                  "What each ratio on the Ratios sheet measures, how to read it, and where to look when it is weak. "
                  "The ranges are general rules of thumb, not targets: what is right depends on the industry and "
                  "the business.",
                  note);
  // The heads follow the field order of GuideRow, so the two have to change together.
  const char* heads[] = {"Ratio", "What it measures", "How to read it", "If it is weak, look at"};
  // The array index starts at 0 and the sheet's columns at 1, hence c + 1. The limit is written as
  // a number, so a fifth head would need it raised, along with a column width and a write in the
  // loop below.
  for (int c = 0; c < 4; c++) ws->WriteString(4, c + 1, heads[c], head);
  // The name column is narrow and the three text columns share one wide setting, which the wrapped
  // format needs to break the long sentences into lines.
  ws->SetColumn(1, 1, 26);
  ws->SetColumn(2, 4, 48);
  // The first row under the heads in row 4; the freeze below uses the same number, so the two must
  // move together.
  int row = 5;
  for (const GuideRow& g : kGuide) {
    ws->WriteString(row, 1, g.ratio, bold);
    ws->WriteString(row, 2, g.measures, wrapped);
    ws->WriteString(row, 3, g.read, wrapped);
    ws->WriteString(row, 4, g.weak, wrapped);
    // The height is set by hand and is the same for the long and the short entries. Excel does not
    // stretch a row with a set height to fit its wrapped text, so a text much longer than the
    // present ones may be cut off on screen and in print.
    ws->SetRowHeight(row, 62);
    row++;
  }
  // Row 5 is the first guide row, so the title, note and heads stay in view while the rows scroll.
  // The column is 1, which holds no column in place, unlike the comparative statements, which pass
  // column 2 to keep their labels visible.
  ws->FreezePanes(5, 1);
  ws->SetLandscape();
  // One page wide, with zero leaving the number of pages down open, so a longer guide runs on to
  // further pages and is not shrunk to fit a single one.
  ws->FitToPages(1, 0);
}

}  // namespace lumeo::pack
