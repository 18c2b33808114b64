// The documents that go to customers and suppliers: the customer statement, the invoice copy, and
// the page set-up with the letterhead block that the remittance advice shares with them.
//
//   auto [doc, clean] = arap::newDoc();
//   doc->AddPage();
//   arap::letterhead(*doc, clean, "REMITTANCE ADVICE", company);
//   doc->Cell(0, 5, clean(supplier.Name), pdf::kNoBorder, pdf::Next::NewLine);
//   std::string bytes = TRY(doc->Output());
//
// Every text taken from data, settings or the letterhead goes through the clean-up before it is
// drawn or measured, so symbols the embedded font lacks never reach the page; fixed heads and
// amounts are drawn as they are.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "arap/arap.h"
#include "arap/open_order.h"
#include "base/result.h"
#include "base/time.h"
#include "pdf/document.h"

namespace lumeo::arap {

// The text clean-up of the documents (the font's symbol replacements).
using TextClean = std::function<std::string(std::string_view)>;

// An A4 portrait document in millimetres (margins 16, 14, 16; page breaks 18 above the bottom), the
// Carlito faces under "Helvetica", and on every page the footer line and "Page n of N". No page is
// added yet.
std::pair<std::unique_ptr<pdf::Document>, TextClean> newDoc();

// Draws the letterhead block at the current position: logo, company name (made smaller, down to 9
// points, until it fits beside the title), the title on the right, the letterhead lines and a rule.
// Leaves the position at the left margin 4 mm below the rule. A logo that cannot be drawn leaves no
// space.
void letterhead(pdf::Document& doc, const TextClean& clean, std::string_view title, const CompanyInfo& co);

// The statement of one customer as at date: one table of open documents per currency (ascending
// code) with its balance due and ageing strip, the orders not yet invoiced for information, then
// the note when it is not blank. The bytes, or the writer's error.
base::Result<std::string> StatementPDF(const CompanyInfo& co, const Party& p, const base::Time& date,
                                       std::string_view note, const std::vector<OpenOrder>& orders);

// An invoice copy: the accounting system's own PDF found in the invoice folder (Original set), or
// a one-page copy of the invoice details made here.
struct InvoiceFile {
  std::string Name;   // the base file name to save or attach it under
  std::string Bytes;
  bool Original = false;
};
// Looks in the company's own folder of the invoice folder (when folder and document number are both
// given) and falls back to a made copy when there is no such folder, no file is found or the file
// cannot be read; the error is only the writer's.
base::Result<InvoiceFile> InvoiceCopy(const CompanyInfo& co, const Party& p, const Item& it, std::string_view folder);

// The company's own subfolder of the invoice folder (named as the database or the company, letter
// case and surrounding blanks ignored); empty when there is none or the folder cannot be listed,
// since the invoice folder itself may hold any company's files.
std::string companyFolder(std::string_view folder, const CompanyInfo& co);

// The full path of the one PDF under folder (at most 3 levels down) whose name, or a piece of it
// between blanks, "_", "(" and ")", is the document number (letter case ignored); among several,
// the one whose path holds the customer account. Empty when there is no single such file, or the
// number is shorter than 3 characters.
std::string findInvoiceFile(std::string_view folder, std::string_view doc, std::string_view account);

// The text with each of \ / : * ? " < > | replaced by "-", fit for a file name.
std::string safeName(std::string_view text);
// "Statement <account> <as-at yyyy-mm-dd>.pdf", the account as it is.
std::string statementFileName(std::string_view account, std::string_view asAt);
// "Invoice <document, made safe>.pdf": the name of a made copy.
std::string invoiceCopyName(std::string_view doc);

// "05 Mar 2026"; empty for the zero moment (a document without a date).
std::string docDate(const base::Time& t);

}  // namespace lumeo::arap
