// The error texts of the program: every sentence its C++ sources pass to Err, Fail, Errorf and
// the connection wording, with "{}" read as "X", and the page's own texts.
"use strict";
const fs = require("fs");
const path = require("path");

function sources(dir, out) {
  for (const e of fs.readdirSync(dir, {withFileTypes: true})) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) sources(p, out);
    else if (/\.(cpp|h)$/.test(e.name)) out.push(p);
  }
  return out;
}

// The string literals (adjacent ones joined) that begin at index i of text, or null.
function literalsAt(text, i) {
  let s = "";
  let any = false;
  const re = /\s*(?:u8)?"((?:[^"\\\n]|\\.)*)"/y;
  for (;;) {
    re.lastIndex = i;
    const m = re.exec(text);
    if (!m) break;
    s += m[1].replace(/\\"/g, '"').replace(/\\\\/g, "\\").replace(/\\n/g, "\n");
    i = re.lastIndex;
    any = true;
  }
  return any ? s : null;
}

const PHONE_ONLY = ["internal/server/phone.cpp", "internal/server/phone_views.cpp"];

function programErrorTexts(root) {
  const texts = new Set();
  for (const file of sources(path.join(root, "internal"), [])) {
    // The phone server's answers are shown by the phone page, never by the desktop's error dialog.
    if (PHONE_ONLY.includes(path.relative(root, file).split(path.sep).join("/"))) continue;
    const text = fs.readFileSync(file, "utf8");
    const starts = /\b(?:Err|Fail|Errorf|Error|worded\(\s*e\s*,)\s*\(?|constexpr std::string_view k[A-Za-z]+ =/g;
    let m;
    while ((m = starts.exec(text))) {
      const lit = literalsAt(text, starts.lastIndex);
      if (lit === null || lit.length < 8 || !/[a-z]/.test(lit) || !/ /.test(lit)) continue;
      texts.add(lit.replace(/\{[^}]*\}/g, "X"));
    }
  }
  for (const t of ["No answer from the program (502)", "Failed to fetch", "NetworkError when attempting to fetch resource.", "Error 500"])
    texts.add(t);
  return Array.from(texts).sort();
}

module.exports = {programErrorTexts};

if (require.main === module) {
  const app = require(path.join(__dirname, "../../web/app.js"));
  for (const t of programErrorTexts(path.join(__dirname, "../.."))) {
    const i = app.errInfo(t, true);
    if (i.rule) console.log(JSON.stringify(t) + "\n    -> " + i.title);
  }
}
