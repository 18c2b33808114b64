// The help page's logic under Node's test runner: Ask Quib's words, scores, limits and results over
// the carried questions and manuals, the Markdown renderer, the slideshow's timing and the update
// screen's download share.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("fs");
const path = require("path");

const help = require("../../web/help.js");
const tour = require("../../web/tour.js");

const HELP = path.join(__dirname, "../../web/help");
const read = (f) => fs.readFileSync(path.join(HELP, f), "utf8");
const docs = () => [["manual.md", "User manual", "manual"], ["technical.md", "IT guide", "technical"],
  ["support.md", "Support and backup", "support"], ["privacy.md", "Privacy", "privacy"]]
  .map(([f, name, tab]) => ({name, tab, md: read(f)}));

test("question words drop stop words and map synonyms", () => {
  const cases = [
    ["how do i email statements to debtors", ["email", "statement", "receivable"]],
    ["Aged creditors, P&L and the TB?", ["ageing", "payable", "profit", "trial"]],
    ["ZWG e-mail SMTP upgrade", ["zig", "e-mail", "email", "update"]],
    ["what is the", []],
  ];
  for (const [q, words] of cases) assert.deepEqual(help.quibWords(q), words, q);
});

test("a candidate scores 3 for a key prefix, 2 for the title, 0.5 for the text, over the root of the word count", () => {
  const c = {keys: ["statements"], title: "Customer statement", text: "send a statement"};
  assert.equal(help.quibScore(["statement"], c), 5.5);
  assert.equal(help.quibScore(["statement", "zebra"], c), 5.5 / Math.sqrt(2));
  assert.equal(help.quibScore(["state"], {keys: ["restate"], title: "", text: ""}), 0, "keys match from their start");
  assert.equal(help.quibScore([], c), 0);
});

test("questions need 1.2 and sections 1 after the 0.8 factor; three and four are shown", () => {
  const faq = [
    {q: "Title word alpha", keys: [], a: ""},              // 2: kept
    {q: "Other", keys: [], a: "alpha in the answer"},      // 0.5: dropped
  ];
  assert.deepEqual(help.quibSearch("alpha", faq, []).faq.map((x) => x.f.q), ["Title word alpha"]);
  // Two words, both in the text only: (0.5 + 0.5) / sqrt 2 is below 1.2.
  assert.equal(help.quibSearch("alpha beta", [{q: "x", keys: [], a: "alpha beta"}], []).faq.length, 0);

  const md = "## Alpha here\ntext\n### Text only\nalpha\n## Gamma\nnothing";
  const secs = help.quibSearch("alpha", [], [{name: "Doc", tab: "manual", md}]).sections;
  assert.deepEqual(secs.map((s) => s.title), ["Alpha here"]);
  assert.ok(Math.abs(secs[0].score - 2 * 0.8) < 1e-9);

  const many = Array.from({length: 6}, (_, i) => ({q: "alpha " + i, keys: ["alpha"], a: ""}));
  assert.equal(help.quibSearch("alpha", many, []).faq.length, 3);
  const sections = Array.from({length: 6}, (_, i) => "## Alpha " + i + "\nalpha").join("\n");
  assert.equal(help.quibSearch("alpha", [], [{name: "D", tab: "t", md: sections}]).sections.length, 4);
  assert.deepEqual([help.QUIB_FAQ_MIN, help.QUIB_FAQ_SHOWN, help.QUIB_SECTION_FACTOR, help.QUIB_SECTION_MIN,
    help.QUIB_SECTIONS_SHOWN], [1.2, 3, 0.8, 1, 4]);
});

test("the carried help answers the prepared questions", () => {
  const faq = JSON.parse(read("faq.json"));
  const r = help.quibSearch("how do i email statements to debtors", faq, docs());
  assert.match(r.faq[0].f.q, /e-mail statements to customers/i);
  assert.ok(r.sections.length > 0);
  for (const s of r.sections) assert.match(s.doc, /User manual|IT guide|Support and backup|Privacy/);

  const none = help.quibSearch("how do I", faq, docs());
  assert.deepEqual([none.faq.length, none.sections.length], [0, 0]);

  // Every example question finds something, and every "go" target is a page or a help tab.
  for (const q of help.QUIB_EXAMPLES) {
    const x = help.quibSearch(q, faq, docs());
    assert.ok(x.faq.length > 0, q);
  }
  const tabs = new Set(help.HELP_TABS.map((t) => t.id));
  for (const f of faq) if (f.go && f.go.startsWith("help:")) assert.ok(tabs.has(f.go.slice(5)), f.go);
  assert.ok(help.manualSections(read("manual.md")).length >= 40);
});

test("the Markdown renderer", () => {
  const html = help.mdRender([
    "# Get Started", "## 1. Connect (2 minutes)", "Use **bold**, *italics*, `a<b>` and https://example.com/x.",
    "", "- one", "- two", "", "1. first", "2. second", "", "a) left", "b) right", "",
    "| A | B |", "|---|---|", "| 1 | <script> |", "", "```", "x < y", "```", "",
    "![The statement screen](shots/statement.jpg)", "![bad](../../secret.jpg)",
  ].join("\n"));
  assert.match(html, /<h1 id="get-started">Get Started<\/h1>/);
  assert.match(html, /<h2 id="1-connect-2-minutes-">/);
  assert.match(html, /<b>bold<\/b>, <i>italics<\/i>, <code>a&lt;b&gt;<\/code>/);
  assert.match(html, /<a href="https:\/\/example\.com\/x" target="_blank" rel="noopener">https:\/\/example\.com\/x<\/a>\./);
  assert.match(html, /<ul><li>one<\/li><li>two<\/li><\/ul>/);
  assert.match(html, /<ol><li>first<\/li><li>second<\/li><\/ol>/);
  assert.match(html, /<ol type="a"><li>left<\/li><li>right<\/li><\/ol>/);
  assert.match(html, /<thead><tr><th>A<\/th><th>B<\/th><\/tr><\/thead><tbody><tr><td>1<\/td><td>&lt;script&gt;<\/td>/);
  assert.match(html, /<pre><code>x &lt; y<\/code><\/pre>/);
  assert.match(html, /<figure><img src="\/help\/shots\/statement\.jpg" alt="The statement screen"><figcaption>The statement screen<\/figcaption><\/figure>/);
  assert.doesNotMatch(html, /secret/);
});

test("release notes, tour and update screen constants", () => {
  assert.deepEqual(help.noteParts("Help: the manuals are inside"), {subject: "Help", text: "the manuals are inside"});
  assert.equal(help.noteParts("A: too short a subject").subject, "");
  const notes = JSON.parse(read("whatsnew.json"));
  for (const r of notes) {
    assert.match(r.version, /^\d+\.\d+\.\d+\.\d+$/);
    assert.match(r.date, /^\d{4}-\d{2}-\d{2}$/);
  }
  assert.equal(tour.TOUR_SLIDES.length, 12);
  assert.equal(tour.TOUR_SLIDES[11].title, "Your data stays on your server");
  assert.deepEqual([10, 50, 90, 0, 95].map(tour.downloadShare), [0, 50, 100, 0, 100]);
});

test("a slideshow moves every 7 seconds but holds a hand-moved slide for 20", () => {
  const s = tour.showState(12, 0);
  assert.equal(tour.showTick(s, 6999), 0);
  assert.equal(tour.showTick(s, 7000), 1);
  assert.equal(tour.showMove(s, 8000, 1), 2);
  for (const t of [15000, 20000, 27999]) assert.equal(tour.showTick(s, t), 2, "at " + t);
  assert.equal(tour.showTick(s, 28000), 3);
  assert.equal(tour.showTick(s, 35000), 4);
  assert.equal(tour.showMove(s, 36000, -5), 11);
  assert.equal(tour.showMove(s, 36000, 0, 0), 0);
});
