// The Help page: its tabs, the manuals rendered from the Markdown texts in help/, Ask Quib (an
// offline search over prepared questions and the manuals), printing of the manuals, and the
// Updates tab.
//
// The top part has no browser in it, so that Node's test runner can load it (tests/web).
"use strict";

// ---------------------------------------------------------------------------------------------
// Ask Quib

const QUIB_STOP = new Set(("a an the is are do does i we my our how what why where when can to of in on for and or " +
  "with it this that be by from me you your there").split(" "));

const QUIB_SYN = {
  debtors: "receivable", debtor: "receivable", creditors: "payable", creditor: "payable", zwg: "zig",
  pnl: "profit", "p&l": "profit", bs: "balance", tb: "trial", mail: "email", e: "email", smtp: "email",
  aged: "ageing", aging: "ageing", reminder: "reminders", statements: "statement", updates: "update",
  upgrade: "update",
};

// The search words of a text: lower case, only a-z, 0-9, "&", "-" and blanks, no stop words,
// synonyms mapped onto one word.
function quibWords(text) {
  const out = [];
  for (const w of String(text || "").toLowerCase().replace(/[^a-z0-9&\- ]/g, " ").split(" ")) {
    if (!w || QUIB_STOP.has(w)) continue;
    out.push(Object.prototype.hasOwnProperty.call(QUIB_SYN, w) ? QUIB_SYN[w] : w);
  }
  return out;
}

// A candidate's score for the question's words: 3 for a key word that begins with the word, 2 for
// the word in the title, 0.5 for the word in the text, over the square root of the word count.
function quibScore(words, cand) {
  if (words.length === 0) return 0;
  const title = String(cand.title || "").toLowerCase();
  const text = String(cand.text || "").toLowerCase();
  const keys = cand.keys || [];
  let sum = 0;
  for (const w of words) {
    if (keys.some((k) => k.startsWith(w))) sum += 3;
    if (title.includes(w)) sum += 2;
    if (text.includes(w)) sum += 0.5;
  }
  return sum / Math.sqrt(words.length);
}

const QUIB_FAQ_MIN = 1.2;
const QUIB_FAQ_SHOWN = 3;
const QUIB_SECTION_FACTOR = 0.8;
const QUIB_SECTION_MIN = 1;
const QUIB_SECTIONS_SHOWN = 4;

// The manuals that Ask Quib searches, with the names it shows.
const QUIB_DOCS = [
  {file: "manual.md", name: "User manual", tab: "manual"},
  {file: "technical.md", name: "IT guide", tab: "technical"},
  {file: "support.md", name: "Support and backup", tab: "support"},
  {file: "privacy.md", name: "Privacy", tab: "privacy"},
];

// A Markdown text cut at every heading of level 2 or 3: title and the text up to the next one.
function manualSections(md) {
  const out = [];
  let cur = null;
  for (const line of String(md || "").split("\n")) {
    const m = /^(#{2,3})\s+(.*)$/.exec(line);
    if (m) {
      cur = {title: m[2].trim(), text: ""};
      out.push(cur);
    } else if (cur) {
      cur.text += line + "\n";
    }
  }
  return out;
}

// faq: the questions of faq.json; docs: [{name, tab, md}]. The best questions (with their score)
// and the best manual sections.
function quibSearch(question, faq, docs) {
  const words = quibWords(question);
  if (words.length === 0) return {words, faq: [], sections: []};
  const qs = (faq || []).map((f) => ({f, score: quibScore(words, {
    keys: quibWords((f.keys || []).join(" ") + " " + f.q), title: f.q, text: f.a})}))
    .filter((x) => x.score >= QUIB_FAQ_MIN)
    .sort((a, b) => b.score - a.score)
    .slice(0, QUIB_FAQ_SHOWN);
  const secs = [];
  for (const d of docs || []) {
    for (const s of manualSections(d.md)) {
      const score = quibScore(words, {keys: [], title: s.title, text: s.text}) * QUIB_SECTION_FACTOR;
      if (score >= QUIB_SECTION_MIN) secs.push({doc: d.name, tab: d.tab, title: s.title, score});
    }
  }
  secs.sort((a, b) => b.score - a.score);
  return {words, faq: qs, sections: secs.slice(0, QUIB_SECTIONS_SHOWN)};
}

const QUIB_EXAMPLES = ["How do I connect?", "Income statement in USD and ZiG", "Send customer statements",
  "Switch on reminders safely", "Debtors ageing does not agree", "Set up Office 365 email", "How do updates work?",
  "Is my data sent to the cloud?"];

// ---------------------------------------------------------------------------------------------
// Markdown

function mdEsc(s) {
  return String(s).replace(/[&<>"']/g, (c) => ({"&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;"})[c]);
}

// The anchor of a heading: lower case, runs of other characters than letters and digits as "-".
function mdSlug(text) {
  return String(text).toLowerCase().replace(/[^a-z0-9]+/g, "-");
}

// Inline code, bold, italics and bare web addresses, on escaped text.
function mdInline(s) {
  const codes = [];
  let t = String(s).replace(/`([^`]+)`/g, (m, c) => { codes.push(c); return "\u0000" + (codes.length - 1) + "\u0000"; });
  t = mdEsc(t);
  t = t.replace(/\*\*([^*]+)\*\*/g, "<b>$1</b>");
  t = t.replace(/(^|[^*\w])\*([^*\s][^*]*)\*(?!\w)/g, "$1<i>$2</i>");
  t = t.replace(/(^|[^\w"=/])(https?:\/\/[^\s<)]+[^\s<).,;:])/g, '$1<a href="$2" target="_blank" rel="noopener">$2</a>');
  return t.replace(/\u0000(\d+)\u0000/g, (m, i) => "<code>" + mdEsc(codes[+i]) + "</code>");
}

// The small Markdown renderer of the help texts: headings 1 to 4 with anchors, paragraphs,
// bulleted and numbered lists (also "a)" items), tables with a header row, fenced code, images
// from help/ with their caption, and the inline forms above.
function mdRender(md) {
  const lines = String(md || "").replace(/\r/g, "").split("\n");
  let html = "";
  let para = [];
  let list = null;  // {tag, type, items}
  const flushPara = () => {
    if (para.length) html += "<p>" + mdInline(para.join(" ")) + "</p>\n";
    para = [];
  };
  const flushList = () => {
    if (!list) return;
    html += "<" + list.tag + (list.type ? ' type="' + list.type + '"' : "") + ">" +
      list.items.map((i) => "<li>" + mdInline(i) + "</li>").join("") + "</" + list.tag + ">\n";
    list = null;
  };
  const flush = () => { flushPara(); flushList(); };
  const cells = (row) => row.trim().replace(/^\|/, "").replace(/\|$/, "").split("|").map((c) => c.trim());
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (/^```/.test(line)) {
      flush();
      const code = [];
      for (i++; i < lines.length && !/^```/.test(lines[i]); i++) code.push(lines[i]);
      html += "<pre><code>" + mdEsc(code.join("\n")) + "</code></pre>\n";
      continue;
    }
    let m = /^(#{1,4})\s+(.*)$/.exec(line);
    if (m) {
      flush();
      const n = m[1].length;
      html += "<h" + n + ' id="' + mdSlug(m[2].trim()) + '">' + mdInline(m[2].trim()) + "</h" + n + ">\n";
      continue;
    }
    if (/^\s*\|/.test(line) && i + 1 < lines.length && /^\s*\|?\s*:?-{3,}/.test(lines[i + 1])) {
      flush();
      const head = cells(line);
      html += "<table><thead><tr>" + head.map((c) => "<th>" + mdInline(c) + "</th>").join("") + "</tr></thead><tbody>";
      for (i += 2; i < lines.length && /^\s*\|/.test(lines[i]); i++)
        html += "<tr>" + cells(lines[i]).map((c) => "<td>" + mdInline(c) + "</td>").join("") + "</tr>";
      i--;
      html += "</tbody></table>\n";
      continue;
    }
    m = /^!\[([^\]]*)\]\(([^)\s]+)\)\s*$/.exec(line);
    if (m) {
      flush();
      const src = m[2].replace(/^\/?(help\/)?/, "");
      if (/^[A-Za-z0-9_\-./]+$/.test(src) && src.indexOf("..") < 0)
        html += '<figure><img src="/help/' + mdEsc(src) + '" alt="' + mdEsc(m[1]) + '"><figcaption>' + mdInline(m[1]) + "</figcaption></figure>\n";
      continue;
    }
    m = /^\s*[-*]\s+(.*)$/.exec(line);
    let kind = m ? {tag: "ul", type: ""} : null;
    if (!m) {
      m = /^\s*\d+[.)]\s+(.*)$/.exec(line);
      if (m) kind = {tag: "ol", type: ""};
    }
    if (!m) {
      m = /^\s*[a-f]\)\s+(.*)$/.exec(line);
      if (m) kind = {tag: "ol", type: "a"};
    }
    if (m) {
      flushPara();
      if (!list || list.tag !== kind.tag || list.type !== kind.type) {
        flushList();
        list = {tag: kind.tag, type: kind.type, items: []};
      }
      list.items.push(m[1]);
      continue;
    }
    if (line.trim() === "") {
      flush();
      continue;
    }
    if (list && /^\s{2,}\S/.test(line)) {
      list.items[list.items.length - 1] += " " + line.trim();
      continue;
    }
    flushList();
    para.push(line.trim());
  }
  flush();
  return html;
}

// A release note's subject: 2 to 40 characters before a colon at its start.
function noteParts(note) {
  const m = /^([^:]{2,40}):\s*(.*)$/.exec(String(note || ""));
  return m ? {subject: m[1], text: m[2]} : {subject: "", text: String(note || "")};
}

const HELP_TABS = [
  {id: "quib", title: "Ask Quib"},
  {id: "quick", title: "Get Started", file: "quickstart.md", print: true},
  {id: "manual", title: "User manual", file: "manual.md", print: true},
  {id: "technical", title: "Technical manual", file: "technical.md"},
  {id: "updates", title: "Updates"},
  {id: "whatsnew", title: "What's new"},
  {id: "look", title: "Appearance"},
  {id: "privacy", title: "Privacy", file: "privacy.md"},
  {id: "support", title: "Support and backup", file: "support.md"},
  {id: "about", title: "Contact and about"},
];

if (typeof module !== "undefined" && module.exports) {
  module.exports = {quibWords, quibScore, quibSearch, manualSections, mdRender, mdSlug, noteParts, QUIB_STOP, QUIB_SYN,
    QUIB_FAQ_MIN, QUIB_FAQ_SHOWN, QUIB_SECTION_FACTOR, QUIB_SECTION_MIN, QUIB_SECTIONS_SHOWN, QUIB_EXAMPLES, HELP_TABS};
}

// ---------------------------------------------------------------------------------------------
// The browser part

if (typeof document !== "undefined") {
(function () {
const V = window;
const $ = (sel, root) => (root || document).querySelector(sel);
const $$ = (sel, root) => Array.from((root || document).querySelectorAll(sel));

// The help files, loaded once; a file that cannot be loaded stays empty.
const files = {};
async function helpFile(name) {
  if (!(name in files)) {
    files[name] = fetch("/help/" + name).then((r) => (r.ok ? r.text() : "")).catch(() => "");
  }
  return files[name];
}
async function faqList() {
  try {
    const list = JSON.parse(await helpFile("faq.json"));
    return Array.isArray(list) ? list : [];
  } catch (e) {
    return [];
  }
}

function notesHtml(notes) {
  return "<ul>" + (notes || []).map((n) => {
    const p = noteParts(n);
    return "<li>" + (p.subject ? "<b>" + V.esc(p.subject) + ":</b> " : "") + V.esc(p.text) + "</li>";
  }).join("") + "</ul>";
}

function releasesHtml(list) {
  return (list || []).map((r) => '<div class="release"><h3>' + V.esc(V.vlabel(r.version)) +
    ' <span class="muted">' + V.esc(V.fdate(r.date)) + "</span></h3>" + notesHtml(r.notes) + "</div>").join("");
}

// Opens a help tab or a page: "help:<tab>", else a page id.
function openTarget(target, anchor) {
  if (String(target).startsWith("help:")) V.go("help", target.slice(5)).then(() => scrollTo(anchor));
  else V.go(target);
}

function scrollTo(anchor) {
  if (!anchor) return;
  setTimeout(() => {
    const el = document.getElementById(mdSlug(anchor));
    if (el) el.scrollIntoView({block: "start"});
  }, 50);
}

// --- the page ---

async function helpScreen(el) {
  let tab = V.VORA.tab || "quib";
  if (tab === "start") tab = "quick";
  if (!HELP_TABS.some((t) => t.id === tab)) tab = "quib";
  V.VORA.tab = tab;
  const tabs = $("#tabs");
  tabs.innerHTML = "";
  for (const t of HELP_TABS) {
    const b = document.createElement("button");
    b.type = "button";
    b.className = "tab" + (t.id === tab ? " active" : "");
    b.dataset.tab = t.id;
    b.textContent = t.title;
    b.addEventListener("click", () => V.go("help", t.id));
    tabs.appendChild(b);
  }
  const def = HELP_TABS.find((t) => t.id === tab);
  el.innerHTML = '<div class="card help-body help-' + tab + '"></div>';
  const body = el.firstElementChild;
  if (def.file) return textTab(body, def);
  ({quib: quibTab, updates: updatesTab, whatsnew: whatsNewTab, look: lookTab, about: aboutTab})[tab](body);
}

async function textTab(body, def) {
  const md = await helpFile(def.file);
  body.innerHTML = (def.print ? '<div class="btns help-print"><button type="button" class="btn print-btn">Print or save as PDF</button></div>' : "") +
    '<div class="md">' + mdRender(md) + "</div>";
  const b = body.querySelector(".print-btn");
  if (b) b.addEventListener("click", () => printDoc(def));
}

// Prints the text on A4 with the print logos in the header and footer; the manual ends with the
// notes of the twelve newest releases.
async function printDoc(def) {
  let html = mdRender(await helpFile(def.file));
  if (def.id === "manual") {
    let notes = [];
    try { notes = await V.api("whatsnew"); } catch (e) { /* printed without them */ }
    if (Array.isArray(notes) && notes.length) html += "<h1 id=\"what-s-new\">What's new</h1>" + releasesHtml(notes.slice(0, 12));
  }
  let area = $("#print-area");
  if (!area) {
    area = document.createElement("div");
    area.id = "print-area";
    document.body.appendChild(area);
  }
  area.innerHTML = '<div class="print-head"><img src="/logo-nav.svg" alt=""> VORA Lumeo · ' + V.esc(def.title) + "</div>" +
    '<div class="print-foot"><img src="/icon.svg" alt=""> VORA Lumeo ' + V.esc(V.vlabel(V.VORA_VERSION)) + " · " + V.esc(def.title) + "</div>" +
    '<div class="md">' + html + "</div>";
  document.body.classList.add("printing");
  const done = () => { document.body.classList.remove("printing"); removeEventListener("afterprint", done); };
  addEventListener("afterprint", done);
  V.print();
  setTimeout(done, 1000);
}

async function quibTab(body) {
  body.innerHTML = '<h2>Ask Quib</h2><p class="muted">Quib searches the questions people ask most and the manuals, on this computer.</p>' +
    '<form class="quib-form"><input type="text" class="quib-q" placeholder="Type a question, for example: how do I email statements to debtors?">' +
    ' <button type="submit" class="btn primary">Ask</button></form>' +
    '<div class="quib-examples">' + QUIB_EXAMPLES.map((q) => '<a href="#" class="quib-ex">' + V.esc(q) + "</a>").join(" · ") + "</div>" +
    '<div class="quib-out"></div>';
  const input = body.querySelector(".quib-q");
  const out = body.querySelector(".quib-out");
  const run = async () => {
    const faq = await faqList();
    const docs = [];
    for (const d of QUIB_DOCS) docs.push({name: d.name, tab: d.tab, md: await helpFile(d.file)});
    const r = quibSearch(input.value, faq, docs);
    if (r.faq.length === 0 && r.sections.length === 0) {
      out.innerHTML = '<div class="quib-none"><p>I could not find that in the help. Try other words, or look in the ' +
        '<a href="#" data-help="manual">User manual</a>. For anything else, ask your IT administrator or the VORA Lumeo support ' +
        'team (see <a href="#" data-help="about">Contact and about</a>).</p></div>';
    } else {
      out.innerHTML = r.faq.map((x, i) => '<div class="quib-answer' + (i === 0 ? " best" : "") + '"><h3>' + V.esc(x.f.q) + "</h3>" +
        mdRender(x.f.a) + (x.f.go ? '<button type="button" class="btn small quib-go" data-go="' + V.esc(x.f.go) + '">Open</button>' : "") +
        "</div>").join("") +
        (r.sections.length ? '<div class="quib-sections"><h4>In the manuals</h4>' + r.sections.map((s) =>
          '<a href="#" class="quib-sec" data-tab="' + V.esc(s.tab) + '" data-anchor="' + V.esc(s.title) + '">' +
          V.esc(s.doc) + " › " + V.esc(s.title) + "</a>").join("") + "</div>" : "");
    }
    for (const b of $$(".quib-go", out)) b.addEventListener("click", () => openTarget(b.dataset.go));
    for (const a of $$(".quib-sec", out)) a.addEventListener("click", (ev) => { ev.preventDefault(); openTarget("help:" + a.dataset.tab, a.dataset.anchor); });
    for (const a of $$("[data-help]", out)) a.addEventListener("click", (ev) => { ev.preventDefault(); V.go("help", a.dataset.help); });
  };
  body.querySelector(".quib-form").addEventListener("submit", (ev) => { ev.preventDefault(); run(); });
  for (const a of $$(".quib-ex", body)) a.addEventListener("click", (ev) => { ev.preventDefault(); input.value = a.textContent; run(); });
  input.focus();
}

async function whatsNewTab(body) {
  body.innerHTML = "<h2>What's new</h2><div class=\"releases\"></div>";
  try {
    body.querySelector(".releases").innerHTML = releasesHtml(await V.api("whatsnew"));
  } catch (e) { /* left empty */ }
}

function lookTab(body) {
  body.innerHTML = "<h2>Appearance</h2><p>Choose the colour scheme of VORA Lumeo for your Windows user. It is kept on this computer.</p>" +
    '<div class="btns"><button type="button" class="btn primary look-open">Choose the look</button></div>';
  body.querySelector(".look-open").addEventListener("click", () => V.lookDialog());
}

function aboutTab(body) {
  body.innerHTML = "<h2>Contact and about</h2>" +
    "<p><b>VORA Lumeo</b> " + V.esc(V.vlabel(V.VORA_VERSION)) + " - management reporting for Klipboard companies.</p>" +
    "<p>For help, first ask your IT administrator: most questions are about the connection, sign-in or e-mail settings, " +
    "which IT looks after. For support from the maker, write to support@voralumeo.com with your version number, what you " +
    "did and the message you saw. Log files are in the logs folder of the VORA Lumeo data folder.</p>" +
    "<p>VORA Lumeo reads your Klipboard databases and never changes them. Its own settings live in the VORAReports " +
    "database on your SQL Server.</p>";
}

// --- the Updates tab ---

async function updatesTab(body) {
  body.innerHTML = '<h2>Updates</h2><div class="upd-state">Loading...</div><div class="upd-settings"></div>';
  let check, set;
  try {
    [check, set] = await Promise.all([V.api("update/check"), V.api("update/settings")]);
  } catch (e) {
    body.querySelector(".upd-state").textContent = "";
    return V.showErr(e);
  }
  drawCheck(body, check);
  const box = body.querySelector(".upd-settings");
  box.innerHTML = '<h3>Where updates come from</h3>' +
    '<label class="check"><input type="checkbox" class="upd-auto"> Check when the program opens (once a day)</label>' +
    '<label>Update source <input type="text" class="upd-src wide"></label>' +
    '<p class="muted">An address of an update file, or a shared folder that holds latest.json and the installer. Leave it empty for the maker\'s update site.</p>' +
    '<label class="check"><input type="checkbox" class="upd-site"> Use this for all computers connected to this server</label>' +
    '<div class="btns"><button type="button" class="btn upd-save">Save</button></div>';
  const auto = box.querySelector(".upd-auto"), src = box.querySelector(".upd-src"), site = box.querySelector(".upd-site");
  auto.checked = !!set.autoCheck;
  src.placeholder = set.default || "";
  src.value = set.level === "default" ? "" : set.source;
  site.checked = set.level === "site";
  box.querySelector(".upd-save").addEventListener("click", (ev) => V.act(ev.currentTarget, async () => {
    await V.api("update/settings", {source: src.value, siteWide: site.checked, autoCheck: auto.checked});
    V.toast("Saved.");
  }, "Saving"));
}

function drawCheck(body, u) {
  const box = body.querySelector(".upd-state");
  let html = "<p>Installed version: <b>" + V.esc(V.vlabel(u.current)) + "</b></p>";
  const never = !u.checkedAt || String(u.checkedAt).startsWith("0001");
  if (u.available) {
    html += '<div class="upd-available"><h3>Version ' + V.esc(V.vlabel(u.available.version)) + " is available" +
      (u.available.date ? " (" + V.esc(u.available.date) + ")" : "") + "</h3>" + notesHtml(u.available.notes) +
      '<button type="button" class="btn primary upd-install">Install update</button></div>';
  } else if (u.error) {
    html += '<p class="upd-error">Could not check: ' + V.esc(u.error) + "</p>";
  } else if (never) {
    html += "<p>Not checked yet.</p>";
  } else {
    html += "<p>VORA Lumeo is up to date (checked " + V.esc(new Date(u.checkedAt).toLocaleString()) + ").</p>";
  }
  html += '<div class="btns"><button type="button" class="btn upd-check">Check for updates</button></div>';
  box.innerHTML = html;
  box.querySelector(".upd-check").addEventListener("click", (ev) => V.act(ev.currentTarget, async () => {
    drawCheck(body, await V.api("update/check?force=1"));
  }, "Checking"));
  const inst = box.querySelector(".upd-install");
  if (inst) inst.addEventListener("click", async () => {
    if (!(await V.ask("Install the update now?", {yes: "Install", no: "Not now"}))) return;
    V.act(inst, async () => V.updateScreen(), "Starting");
  });
}

V.SCREENS.help = helpScreen;
Object.assign(V, {helpFile, notesHtml});
})();
}
