// The fonts of every PDF document: the carried Carlito faces, registered in a document under the
// families "Helvetica" and "Carlito"; the filter that replaces symbols the font cannot show; and
// the cutting of texts to a width.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pdf/document.h"

namespace lumeo::pdffont {

// The carried faces, loaded once per process and shared read-only by all documents.
struct Faces {
  pdf::FontRef regular, bold, italic;
};
// The faces, or the error that loading them gave.
base::Result<Faces> Carlito();

// The faces of the system that draw what Carlito lacks (found once per process in the system's
// font folders; none when there are none).
const std::vector<pdf::FontRef>& Fallbacks();

// Registers Regular as "", Bold as "B", Italic as "I" and Bold again as "BI" (there is no bold
// italic face) under both families, with Fallbacks as the fallback faces (looked for only when a
// text needs a character Carlito lacks). A face that cannot be loaded puts the document in its
// error state.
void Use(pdf::Document& doc);

// The text composed (NFC), with the symbols that the font lacks replaced (arrows, ticks, crosses,
// ballot boxes, stars, triangles; other pictographs and dingbats by "*"; variation selector 16,
// the zero width joiner and the soft hyphen dropped; no-break spaces as plain blanks). Invalid
// UTF-8 bytes come back as U+FFFD.
std::string Text(std::string_view text);

// The text when it fits the width in the document's current font; otherwise its longest start (at
// least one character) that fits with the suffix behind it, followed by the suffix.
std::string Cut(const pdf::Document& doc, std::string_view text, std::string_view suffix,
                double width);

}  // namespace lumeo::pdffont
