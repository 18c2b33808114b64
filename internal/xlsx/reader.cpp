/*
 * Reads the cells of an XLSX workbook held in memory: libzip unpacks a part and expat streams it
 * into a handler object derived from Sax. Opening follows the relationships to the workbook part,
 * then gathers the sheet list, the shared texts and the kind of each cell style into State. A
 * sheet's own part is parsed only when its cells are asked for, and again on each request, because
 * it needs those shared texts and kinds. A handler reports trouble by setting failure, which stops
 * the parser and comes back as an error result. Limits on file, part, text and cell counts bound
 * the work.
 */
#include "xlsx/reader.h"

#include <expat.h>
#include <zip.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <map>

#include "base/strings.h"

namespace lumeo::xlsx {

using base::Err;
using base::Error;
using base::Errorf;
using base::Result;
using base::Status;

namespace {

// Element and attribute names come as "namespace|local" (or just "local"); the prefixes that
// writers choose differ, the local names do not.
std::string_view local(const XML_Char* name) {
  // The search runs from the right because a namespace address might itself hold the separator,
  // while a local name cannot.
  std::string_view n(name);
  size_t bar = n.rfind('|');
  return bar == std::string_view::npos ? n : n.substr(bar + 1);
}

std::string_view nsOf(const XML_Char* name) {
  std::string_view n(name);
  size_t bar = n.rfind('|');
  return bar == std::string_view::npos ? std::string_view() : n.substr(0, bar);
}

// Finds an attribute that carries no namespace, so asking for "id" never picks up a prefixed r:id.
// The array holds name and value by turns and ends with a null. The returned pointer belongs to
// expat and is good only during the handler call.
const XML_Char* attr(const XML_Char** atts, std::string_view name) {
  for (int i = 0; atts[i]; i += 2) {
    if (local(atts[i]) == name && nsOf(atts[i]).empty()) return atts[i + 1];
  }
  return nullptr;
}

// The relationship id of a sheet: r:id in the relationships namespace (transitional or strict).
const XML_Char* relId(const XML_Char** atts) {
  for (int i = 0; atts[i]; i += 2) {
    if (local(atts[i]) == "id" && nsOf(atts[i]).find("relationships") != std::string_view::npos) {
      return atts[i + 1];
    }
  }
  return nullptr;
}

// Joins a relationship target to the folder of the part that names it, resolving "..".
std::string resolve(std::string_view fromDir, std::string_view target) {
  // A leading slash means the target counts from the archive's root, so the folder is ignored.
  // From "xl/", the target "worksheets/sheet1.xml" gives "xl/worksheets/sheet1.xml" and "../a.xml"
  // gives "a.xml"; a ".." at the root is dropped.
  std::string joined = target.starts_with("/") ? std::string(target.substr(1))
                                               : std::string(fromDir) + std::string(target);
  std::vector<std::string> parts;
  for (auto& p : base::Split(joined, "/")) {
    if (p.empty() || p == ".") continue;
    if (p == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(p);
  }
  return base::Join(parts, "/");
}

// Keeps the trailing slash, which resolve and the path building in open rely on: "xl/workbook.xml"
// gives "xl/", and a part at the root gives an empty string.
std::string dirOf(std::string_view part) {
  size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

// Discarding closes the archive without writing anything back, which suits one opened read-only.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};

// A SAX pass over one part with the handlers of a reader object.
class Sax {
 public:
  virtual ~Sax() = default;
  virtual void start(std::string_view name, const XML_Char** atts) = 0;
  virtual void end(std::string_view name) = 0;
  virtual void text(std::string_view t) = 0;
  // Set by a handler to stop the parse with a message.
  std::optional<Error> failure;
};

// The longest single XML token (a tag with its attributes, a comment, a name) that is read. Expat
// scans a token that is still open again with every chunk fed to it, so one huge token costs time
// that grows with the square of its length; no part a spreadsheet program writes comes near this.
constexpr XML_Index kMaxTokenBytes = 1 << 20;

// The user data of the expat callbacks for one parse. It lives on the stack of State::parse, which
// reads doctype first and the handler's failure second to choose the error message.
struct ParseCtx {
  Sax* sax;
  XML_Parser parser;
  bool doctype = false;
  XML_Index lastEvent = 0;  // where the last complete token began
};

// Every callback that marks progress calls this, so that the distance from lastEvent to the bytes
// fed so far measures a token that is still open.
void seen(ParseCtx* c) { c->lastEvent = XML_GetCurrentByteIndex(c->parser); }

void XMLCALL onStart(void* ud, const XML_Char* name, const XML_Char** atts) {
  auto* c = static_cast<ParseCtx*>(ud);
  seen(c);
  c->sax->start(local(name), atts);
  // Stopping without the option to resume makes XML_Parse return an error, and State::parse then
  // reports the handler's own message in place of expat's.
  if (c->sax->failure) XML_StopParser(c->parser, XML_FALSE);
}
void XMLCALL onEnd(void* ud, const XML_Char* name) {
  auto* c = static_cast<ParseCtx*>(ud);
  seen(c);
  c->sax->end(local(name));
  if (c->sax->failure) XML_StopParser(c->parser, XML_FALSE);
}
void XMLCALL onText(void* ud, const XML_Char* s, int len) {
  auto* c = static_cast<ParseCtx*>(ud);
  seen(c);
  c->sax->text(std::string_view(s, size_t(len)));
  if (c->sax->failure) XML_StopParser(c->parser, XML_FALSE);
}
// Comments and processing instructions carry no data here, but they must count as progress:
// otherwise a long run of short comments would look like one overlong token.
void XMLCALL onOther(void* ud, const XML_Char*) { seen(static_cast<ParseCtx*>(ud)); }
void XMLCALL onInstruction(void* ud, const XML_Char*, const XML_Char*) { seen(static_cast<ParseCtx*>(ud)); }

// Stops at the start of a document type declaration, before any entity it declares could be
// expanded.
void XMLCALL onDoctype(void* ud, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto* c = static_cast<ParseCtx*>(ud);
  c->doctype = true;
  XML_StopParser(c->parser, XML_FALSE);
}

}  // namespace

// What an open book holds. The zip handle reads straight from bytes, so bytes must stay unchanged
// and outlive it; declaring bytes first makes it the later of the two to be destroyed. The entries
// of sheets and sheetParts match by index.
struct Book::State {
  std::string bytes;
  ReadLimits limits;
  std::unique_ptr<zip_t, ZipCloser> zip;
  std::vector<std::string> sheets;
  std::vector<std::string> sheetParts;
  std::vector<std::string> strings;
  std::vector<CellKind> styleKinds;  // by cell style (the s attribute of a cell)
  // Text kept from the shared table; each sheet read starts its own count from this figure.
  size_t textBytes = 0;

  bool exists(const std::string& part) const {
    return zip_name_locate(zip.get(), part.c_str(), ZIP_FL_NOCASE) >= 0;
  }

  // Streams one part of the archive through the parser, never unpacking more than the limit.
  Status parse(const std::string& part, Sax& sax) const {
    // Part names are matched without regard to case, the same way exists does it, so a part that
    // exists accepts is also found here.
    zip_int64_t idx = zip_name_locate(zip.get(), part.c_str(), ZIP_FL_NOCASE);
    if (idx < 0) return base::Fail("the workbook has no part {}", part);
    zip_stat_t st;
    zip_stat_init(&st);
    // This rejects early by the size the archive states. The running total in the loop checks the
    // bytes really unpacked, as the stated size may be absent or false.
    if (zip_stat_index(zip.get(), zip_uint64_t(idx), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
        st.size > limits.maxPartBytes) {
      return base::Fail("the part {} of the workbook is too large to read", part);
    }
    zip_file_t* f = zip_fopen_index(zip.get(), zip_uint64_t(idx), 0);
    if (!f) return base::Fail("the part {} of the workbook cannot be opened", part);
    // With this separator expat hands over names as "namespace|local", the form that local and
    // nsOf take apart.
    XML_Parser p = XML_ParserCreateNS(nullptr, '|');
    ParseCtx ctx{&sax, p};
    XML_SetUserData(p, &ctx);
    XML_SetElementHandler(p, onStart, onEnd);
    XML_SetCharacterDataHandler(p, onText);
    XML_SetStartDoctypeDeclHandler(p, onDoctype);
    XML_SetCommentHandler(p, onOther);
    XML_SetProcessingInstructionHandler(p, onInstruction);
    Status result;
    std::vector<char> buf(1 << 16);
    size_t total = 0;
    for (;;) {
      zip_int64_t n = zip_fread(f, buf.data(), buf.size());
      if (n < 0) {
        result = base::Fail("the part {} of the workbook is damaged", part);
        break;
      }
      total += size_t(n);
      if (total > limits.maxPartBytes) {
        result = base::Fail("the part {} of the workbook is too large to read", part);
        break;
      }
      // A read of 0 bytes marks the end. The empty final call to XML_Parse is still needed, since
      // only then does expat report a document that breaks off with elements open.
      bool last = n == 0;
      if (XML_Parse(p, buf.data(), int(n), last) == XML_STATUS_ERROR) {
        if (ctx.doctype) {
          result = base::Fail("the part {} of the workbook declares a document type, which a "
                              "workbook never does", part);
        } else if (sax.failure) {
          result = std::unexpected(*sax.failure);
        } else {
          result = base::Fail("the part {} of the workbook is not valid XML (line {}: {})", part,
                              XML_GetCurrentLineNumber(p), XML_ErrorString(XML_GetErrorCode(p)));
        }
        break;
      }
      if (last) break;
      // Checked after each chunk. With full chunks of 65536 bytes, a tag open since byte 0 passes
      // at 16 chunks (1048576 bytes, not above the limit) and fails at the 17th. Long cell text is
      // not caught, because expat delivers it in pieces and each piece moves lastEvent on.
      if (XML_Index(total) - ctx.lastEvent > kMaxTokenBytes) {
        result = base::Fail("the part {} of the workbook holds an XML item (a tag, name or comment) longer than "
                            "can be read",
                            part);
        break;
      }
    }
    XML_ParserFree(p);
    zip_fclose(f);
    return result;
  }
};

namespace {

// Relationships of one part: id -> target part, and type suffix -> target part.
struct RelsSax : Sax {
  // The folder that targets are relative to, with its trailing slash; it must be set before the
  // parse and stays empty for the root relationships.
  std::string dir;
  std::map<std::string, std::string> byId;
  std::vector<std::pair<std::string, std::string>> byType;
  void start(std::string_view name, const XML_Char** atts) override {
    if (name != "Relationship") return;
    const XML_Char* id = attr(atts, "Id");
    const XML_Char* target = attr(atts, "Target");
    const XML_Char* type = attr(atts, "Type");
    const XML_Char* mode = attr(atts, "TargetMode");
    // External targets point outside the archive, so they are never recorded as parts.
    if (!target || (mode && std::string_view(mode) == "External")) return;
    std::string part = resolve(dir, target);
    if (id) byId[id] = part;
    if (type) byType.emplace_back(type, part);
  }
  void end(std::string_view) override {}
  void text(std::string_view) override {}
  // Returns the first part whose type ends with the suffix, or an empty string. Matching the
  // ending accepts both the transitional and the strict namespace, which differ in the front of
  // the address.
  std::string ofType(std::string_view suffix) const {
    for (const auto& [t, part] : byType) {
      if (t.ends_with(suffix)) return part;
    }
    return {};
  }
};

// Collects the sheets in workbook order. Their parts are not known yet: open matches the ids
// against the workbook's relationships afterwards.
struct WorkbookSax : Sax {
  std::vector<std::pair<std::string, std::string>> sheets;  // name, relationship id
  void start(std::string_view name, const XML_Char** atts) override {
    if (name != "sheet") return;
    const XML_Char* n = attr(atts, "name");
    const XML_Char* id = relId(atts);
    if (n && id) sheets.emplace_back(n, id);
  }
  void end(std::string_view) override {}
  void text(std::string_view) override {}
};

// The text of a string item (<si> of the string table, <is> of an inline cell): the <t> runs,
// joined, without the phonetic guides (<rPh>).
struct RichText {
  // A counter, so that text runs inside a phonetic guide are ignored until the guide has closed.
  int phonetic = 0;
  bool inT = false;
  void start(std::string_view name) {
    if (name == "rPh") phonetic++;
    else if (name == "t" && phonetic == 0) inT = true;
  }
  void end(std::string_view name) {
    if (name == "t") inT = false;
    else if (name == "rPh") phonetic--;
  }
};

// Counts kept text against the limit; false once it is passed.
bool keepText(size_t* used, size_t add, const ReadLimits& limits, std::optional<Error>& failure) {
  *used += add;
  // The count stays above the limit once passed, and the failure set here stops the parse after
  // the current callback.
  if (*used <= limits.maxTextBytes) return true;
  failure = Error("the workbook holds more text than can be read");
  return false;
}

// Fills the shared string table. Cells refer to it by position, so each item adds exactly one
// entry, even an empty one; skipping any would shift all later texts. The three pointers must be
// set before the parse.
struct StringsSax : Sax {
  const ReadLimits* limits;
  size_t* textBytes;
  std::vector<std::string>* out;
  RichText rich;
  bool inItem = false;
  std::string cur;
  void start(std::string_view name, const XML_Char**) override {
    if (name == "si") {
      inItem = true;
      cur.clear();
    } else if (inItem) {
      rich.start(name);
    }
  }
  void end(std::string_view name) override {
    if (name != "si") {
      rich.end(name);
      return;
    }
    inItem = false;
    if (out->size() >= limits->maxSharedStrings) {
      failure = Error("the workbook holds more texts than can be read");
      return;
    }
    out->push_back(std::move(cur));
    cur.clear();
  }
  void text(std::string_view t) override {
    // Expat may split one text over several calls, so pieces are appended until the item closes.
    if (rich.inT && keepText(textBytes, t.size(), *limits, failure)) cur.append(t);
  }
};

// What a number format shows a number as. Built-in formats by id; a format of the file's own by
// its code, read outside quoted texts, escaped characters and bracketed parts ([Red], [$-409]),
// but for the elapsed-time brackets [h], [mm] and [ss].
CellKind formatKind(int id, const std::string* code) {
  // No code means the file does not define this id itself, so only the built-in ids can tell; an
  // unlisted id counts as plain.
  if (!code) {
    if (id == 9 || id == 10) return CellKind::Percent;
    if ((id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58))
      return CellKind::Date;
    return CellKind::Plain;
  }
  bool percent = false, date = false;
  const std::string& c = *code;
  for (size_t i = 0; i < c.size(); i++) {
    char ch = c[i];
    if (ch == '"') {
      size_t close = c.find('"', i + 1);
      // An unclosed quote ends the scan, and what was found before it decides the kind.
      if (close == std::string::npos) break;
      i = close;
    } else if (ch == '\\' || ch == '_' || ch == '*') {
      // A backslash, underscore or asterisk applies to the character after it, which is therefore
      // skipped: the d in "0\d" does not make a date.
      i++;
    } else if (ch == '[') {
      size_t close = c.find(']', i + 1);
      if (close == std::string::npos) break;
      std::string inner = base::ToLower(c.substr(i + 1, close - i - 1));
      // Only brackets made up wholly of h, m and s count, so "[h]:mm" is a date while the d in
      // "[Red]0" is passed over.
      if (!inner.empty() && inner.find_first_not_of("hms") == std::string::npos) date = true;
      i = close;
    } else if (ch == '%') {
      percent = true;
    } else {
      // Setting this bit turns an ASCII capital into its small letter, so "YYYY" and "yyyy" are
      // treated alike.
      char l = char(ch | 0x20);
      if (l == 'y' || l == 'm' || l == 'd' || l == 'h' || l == 's') date = true;
    }
  }
  // A date letter outweighs a percent sign. Examples: "dd/mm/yyyy" gives Date, "0.0%" gives
  // Percent, and 0" days" gives Plain because its letters stand in quotes.
  if (date) return CellKind::Date;
  return percent ? CellKind::Percent : CellKind::Plain;
}

// The number format of each cell style: the file's own formats (numFmts) and the cell styles
// (cellXfs) that point at them.
struct StylesSax : Sax {
  std::map<int, std::string> formats;
  std::vector<int> styleFormats;
  bool inCellXfs = false;
  // Depth counts the open elements, and xfDepth is the level directly below cellXfs. The depth is
  // raised before the names are compared, so both use the same scale.
  int depth = 0, xfDepth = -1;
  void start(std::string_view name, const XML_Char** atts) override {
    depth++;
    if (name == "numFmt") {
      const XML_Char* id = attr(atts, "numFmtId");
      const XML_Char* code = attr(atts, "formatCode");
      if (id && code) formats[int(std::strtol(id, nullptr, 10))] = code;
    } else if (name == "cellXfs") {
      inCellXfs = true;
      xfDepth = depth + 1;
    } else if (name == "xf" && inCellXfs && depth == xfDepth) {
      const XML_Char* id = attr(atts, "numFmtId");
      if (styleFormats.size() >= 65536) {
        failure = Error("the workbook has more cell styles than can be read");
        return;
      }
      // A style without a format id is stored as 0 so that the following styles keep their index.
      styleFormats.push_back(id ? int(std::strtol(id, nullptr, 10)) : 0);
    }
  }
  void end(std::string_view name) override {
    if (name == "cellXfs") inCellXfs = false;
    depth--;
  }
  void text(std::string_view) override {}
};

constexpr long kMaxRow = 1048576;
constexpr long kMaxCol = 16384;

// Builds the grid of one sheet. A cell's position, type and style are taken when it opens, its
// text is gathered while it is open, and store files it when it closes. The four pointers must be
// set before the parse; strings and styleKinds must already be complete.
struct SheetSax : Sax {
  const ReadLimits* limits;
  const std::vector<std::string>* strings;
  const std::vector<CellKind>* styleKinds;
  size_t* textBytes;
  std::vector<CellRow> rows;
  // Row entries and cell entries created so far, empty ones included, since a far-off cell costs
  // memory for the gaps before it.
  size_t slots = 0;
  long row = 0, col = 0;      // 1-based; the last seen
  std::string type;
  std::string value, inline_;
  CellKind styled = CellKind::Plain;
  bool inV = false, inIs = false, inCell = false, formula = false;
  RichText rich;

  void start(std::string_view name, const XML_Char** atts) override {
    if (name == "row") {
      const XML_Char* r = attr(atts, "r");
      // A row without a number follows the last one seen, so the first such row is 1. The column
      // restarts at 0 because cells without a reference count up from it.
      long n = r ? std::strtol(r, nullptr, 10) : row + 1;
      if (n < 1 || n > kMaxRow) {
        failure = Errorf("the sheet has a row number that a workbook cannot hold ({})", r ? r : "");
        return;
      }
      row = n;
      col = 0;
    } else if (name == "c") {
      inCell = true;
      formula = false;
      value.clear();
      inline_.clear();
      const XML_Char* t = attr(atts, "t");
      // A cell without a type holds a number, the only type for which store uses the style's kind.
      type = t ? t : "n";
      styled = CellKind::Plain;
      if (const XML_Char* st = attr(atts, "s")) {
        unsigned long idx = std::strtoul(st, nullptr, 10);
        // A style index beyond the table leaves the cell plain.
        if (idx < styleKinds->size()) styled = (*styleKinds)[idx];
      }
      const XML_Char* r = attr(atts, "r");
      if (r) {
        std::string_view ref(r);
        long c = 0;
        size_t i = 0;
        // Reads the column letters as a number in base 26 with A as 1: XFD goes 24, 630, 16384,
        // the last column allowed. The loop stops once the value passes kMaxCol, so a long run of
        // letters cannot overflow.
        while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z' && c <= kMaxCol) {
          c = c * 26 + (ref[i] - 'A' + 1);
          i++;
        }
        // A reference without digits gives 0 here and keeps the current row; with digits, its row
        // must be in range and replaces the current one.
        long rr = i < ref.size() ? std::strtol(ref.data() + i, nullptr, 10) : 0;
        if (c < 1 || c > kMaxCol || (i < ref.size() && (rr < 1 || rr > kMaxRow))) {
          failure = Errorf("the sheet has a cell reference that a workbook cannot hold ({})", ref);
          return;
        }
        col = c;
        if (rr > 0) row = rr;
      } else {
        col++;
        if (col > kMaxCol) {
          failure = Error("the sheet has more columns than a workbook can hold");
          return;
        }
      }
      // Covers a cell met before any row number is known; store subtracts 1 from the row and needs
      // at least 1.
      if (row == 0) row = 1;
    } else if (name == "v" && inCell) {
      inV = true;
    } else if (name == "f" && inCell) {
      formula = true;
    } else if (name == "is" && inCell) {
      inIs = true;
      rich = {};
    } else if (inIs) {
      rich.start(name);
    }
  }

  void end(std::string_view name) override {
    if (name == "v") {
      inV = false;
    } else if (name == "is") {
      inIs = false;
    } else if (inIs) {
      rich.end(name);
    } else if (name == "c" && inCell) {
      inCell = false;
      store();
    }
  }

  void text(std::string_view t) override {
    // Inline text counts only inside a text run, while the content of a value element is taken
    // whole.
    bool inT = inIs && rich.inT;
    if ((inV || inT) && keepText(textBytes, t.size(), *limits, failure)) {
      (inV ? value : inline_).append(t);
    }
  }

  // Turns the closed cell into text and a kind and puts it in the grid. A cell written twice keeps
  // the later content.
  void store() {
    std::string out;
    if (type == "s") {
      std::string_view v = base::TrimView(value);
      if (v.empty()) return;
      char* endp = nullptr;
      std::string vs(v);
      unsigned long idx = std::strtoul(vs.c_str(), &endp, 10);
      // The index must be a number with nothing after it and lie inside the table; a table of 3
      // texts accepts 0 to 2.
      if (*endp != '\0' || idx >= strings->size()) {
        failure = Errorf("a cell of the sheet refers to a text the workbook does not hold ({})", vs);
        return;
      }
      // Every cell gets a copy of its text, so each copy counts against the limit.
      if (!keepText(textBytes, (*strings)[idx].size(), *limits, failure)) return;
      out = (*strings)[idx];
    } else if (type == "inlineStr") {
      out = std::move(inline_);
    } else if (type == "b") {
      std::string_view v = base::TrimView(value);
      if (v.empty()) return;
      out = (v == "1" || base::EqualFold(v, "true")) ? "TRUE" : "FALSE";
    } else {
      out = std::move(value);
    }
    CellKind kind = CellKind::Plain;
    if (type == "d") kind = CellKind::Date;
    else if (type == "n") kind = styled;
    if (out.empty()) {
      // An empty cell takes no slot, unless it holds a formula whose result was not saved: that
      // one is kept as NoValue so that callers can tell it from a blank.
      if (!formula || type == "inlineStr") return;
      kind = CellKind::NoValue;
    }
    // Grows a list to n entries, counting the new ones against the cell limit.
    auto grow = [&](auto& list, size_t n) {
      if (n <= list.size()) return true;
      slots += n - list.size();
      if (slots > limits->maxCellSlots) {
        failure = Error("the sheet has more cells than can be read");
        return false;
      }
      list.resize(n);
      return true;
    };
    // A lone cell C5 in an empty sheet uses 8 slots: 5 rows and 3 cells. The rows must grow before
    // the reference to the row is taken, because resizing would invalidate it.
    if (!grow(rows, size_t(row))) return;
    CellRow& r = rows[size_t(row - 1)];
    if (!grow(r, size_t(col))) return;
    r[size_t(col - 1)] = Cell{std::move(out), kind};
  }
};

}  // namespace

namespace {
// Memory running out on an untrusted workbook is a failure to read it, never a crash.
template <class F>
auto guarded(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return Err("the workbook is too large to read");
  } catch (const std::length_error&) {
    return Err("the workbook is too large to read");
  }
}
}  // namespace

Result<Book> Book::Open(std::string_view bytes, ReadLimits limits) {
  return guarded([&] { return open(bytes, limits); });
}

Result<Book> Book::open(std::string_view bytes, ReadLimits limits) {
  if (bytes.size() > limits.maxFileBytes) return Err("the workbook is too large to read");
  auto s = std::make_shared<State>();
  s->bytes.assign(bytes);
  s->limits = limits;
  zip_error_t zerr;
  zip_error_init(&zerr);
  // The 0 leaves the buffer in our ownership. State already sits on the heap at this point, so the
  // address given to libzip stays valid when the pointer is handed to the Book.
  zip_source_t* src = zip_source_buffer_create(s->bytes.data(), s->bytes.size(), 0, &zerr);
  if (!src) {
    zip_error_fini(&zerr);
    return Err("the workbook could not be read");
  }
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &zerr);
  if (!z) {
    // The archive takes over the source only when opening succeeds, so after a failure it must be
    // freed here.
    zip_source_free(src);
    zip_error_fini(&zerr);
    return Err("the file is not an XLSX workbook (it is not a zip archive)");
  }
  zip_error_fini(&zerr);
  s->zip.reset(z);

  std::string wbPart;
  if (s->exists("_rels/.rels")) {
    RelsSax root;
    TRY(s->parse("_rels/.rels", root));
    wbPart = root.ofType("/officeDocument");
  }
  // Falls back to the usual location when the root relationships are absent or name no workbook
  // part.
  if (wbPart.empty()) wbPart = "xl/workbook.xml";
  if (!s->exists(wbPart)) return Err("the file is not an XLSX workbook (it has no workbook part)");

  WorkbookSax wb;
  TRY(s->parse(wbPart, wb));
  std::string wbDir = dirOf(wbPart);
  // Relationships of a part lie in a _rels folder beside it: "xl/workbook.xml" gives
  // "xl/_rels/workbook.xml.rels".
  std::string relsPart = wbDir + "_rels/" + wbPart.substr(wbDir.size()) + ".rels";
  RelsSax rels;
  rels.dir = wbDir;
  if (s->exists(relsPart)) TRY(s->parse(relsPart, rels));
  for (const auto& [name, id] : wb.sheets) {
    auto it = rels.byId.find(id);
    // A sheet whose id has no internal target is left out of both lists, which keeps them matched
    // by index.
    if (it == rels.byId.end()) continue;
    s->sheets.push_back(name);
    s->sheetParts.push_back(it->second);
  }

  std::string stringsPart = rels.ofType("/sharedStrings");
  // The shared texts and the styles are optional: each is looked for by relationship, then under
  // its usual name, and a workbook with neither still opens.
  if (stringsPart.empty() && s->exists(wbDir + "sharedStrings.xml")) {
    stringsPart = wbDir + "sharedStrings.xml";
  }
  if (!stringsPart.empty() && s->exists(stringsPart)) {
    StringsSax ss;
    ss.limits = &s->limits;
    ss.textBytes = &s->textBytes;
    ss.out = &s->strings;
    TRY(s->parse(stringsPart, ss));
  }
  std::string stylesPart = rels.ofType("/styles");
  if (stylesPart.empty() && s->exists(wbDir + "styles.xml")) stylesPart = wbDir + "styles.xml";
  if (!stylesPart.empty() && s->exists(stylesPart)) {
    StylesSax styles;
    TRY(s->parse(stylesPart, styles));
    for (int id : styles.styleFormats) {
      auto f = styles.formats.find(id);
      // A format the file defines wins over the built-in meaning of the same id. The kinds are
      // pushed in style order, as cells look them up by index.
      s->styleKinds.push_back(formatKind(id, f == styles.formats.end() ? nullptr : &f->second));
    }
  }
  Book b;
  b.s_ = std::move(s);
  return b;
}

const std::vector<std::string>& Book::Sheets() const { return s_->sheets; }

namespace {
std::optional<size_t> findSheet(const std::vector<std::string>& names, std::string_view sheet) {
  // An exact match anywhere in the list comes before one that differs only in letter case.
  for (size_t i = 0; i < names.size(); i++) {
    if (names[i] == sheet) return i;
  }
  for (size_t i = 0; i < names.size(); i++) {
    if (base::EqualFold(names[i], sheet)) return i;
  }
  return std::nullopt;
}
}  // namespace

bool Book::Has(std::string_view sheet) const { return findSheet(s_->sheets, sheet).has_value(); }

Result<std::vector<Row>> Book::Rows(std::string_view sheet) const {
  return guarded([&]() -> Result<std::vector<Row>> {
    std::vector<CellRow> all = TRY(cells(sheet));
    std::vector<Row> out(all.size());
    // Trailing empties are trimmed again although cells has done so, because NoValue cells survive
    // there but have no text. Gaps before a filled cell stay, so positions still match the sheet.
    for (size_t i = 0; i < all.size(); i++) {
      out[i].reserve(all[i].size());
      for (Cell& c : all[i]) out[i].push_back(std::move(c.text));
      while (!out[i].empty() && out[i].back().empty()) out[i].pop_back();
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
  });
}

Result<std::vector<CellRow>> Book::cells(std::string_view sheet) const {
  auto i = findSheet(s_->sheets, sheet);
  if (!i) return base::Fail("the workbook has no sheet \"{}\"", sheet);
  const std::string& part = s_->sheetParts[*i];
  if (!s_->exists(part)) return base::Fail("the sheet \"{}\" is missing from the workbook", sheet);
  SheetSax sx;
  sx.limits = &s_->limits;
  sx.strings = &s_->strings;
  sx.styleKinds = &s_->styleKinds;
  // Counting on a copy gives each request the same allowance and leaves the state unchanged, so
  // reading sheets repeatedly does not use up the limit.
  size_t textBytes = s_->textBytes;
  sx.textBytes = &textBytes;
  TRY_WRAP(s_->parse(part, sx), fmt::format("the sheet \"{}\" could not be read", sheet));
  // Rows and cells that were written without a value do not count.
  auto blank = [](const Cell& c) { return c.text.empty() && c.kind != CellKind::NoValue; };
  for (auto& r : sx.rows) {
    while (!r.empty() && blank(r.back())) r.pop_back();
  }
  while (!sx.rows.empty() && sx.rows.back().empty()) sx.rows.pop_back();
  return std::move(sx.rows);
}

Result<std::vector<Row>> Book::FirstRows() const {
  if (s_->sheets.empty()) return Err("the workbook has no sheets");
  return Rows(s_->sheets.front());
}

Result<std::vector<CellRow>> Book::FirstCells() const {
  if (s_->sheets.empty()) return Err("the workbook has no sheets");
  // Guarded here because cells has no guard of its own; FirstRows gets its guard through Rows.
  return guarded([&] { return cells(s_->sheets.front()); });
}

}  // namespace lumeo::xlsx
