// The logic of the stock screens without a browser: the ledger comparison, the category view,
// the search, the margin cell, the profit dates and the export body.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("path");
const s = require(path.join(__dirname, "../../web/stock.js"));

test("stock against the ledger agrees within one", () => {
  assert.deepEqual(s.ledgerCompare(1000.40, 1000), {agrees: true, diff: 1000.40 - 1000});
  assert.equal(s.ledgerCompare(1001, 1000).agrees, false);
  assert.equal(s.ledgerCompare(998.5, 1000).diff, -1.5);
});

test("the category view and the search", () => {
  const rows = [
    {code: "B1", desc: "Bolt", category: "HW", onHand: 2, cost: 0, value: 0},
    {code: "Z9", desc: "(not in item list)", category: "", onHand: -1, cost: 3, value: -3},
    {code: "N1", desc: "Nut", category: "HW", onHand: 5, cost: 1, value: 5},
  ];
  const g = s.categoryGroups(rows);
  assert.deepEqual(g.map((x) => [x.name, x.rows.length, x.noCost, x.negative, x.value]),
    [["(no category)", 1, 0, 1, -3], ["HW", 2, 1, 0, 5]]);
  assert.deepEqual(s.searchRows(rows, "nu").map((r) => r.code), ["N1"]);
  assert.deepEqual(s.searchRows(rows, " b1 ").map((r) => r.code), ["B1"]);
  assert.equal(s.searchRows(rows, "").length, 3);
});

test("the margin cell, the subject, the profit dates and the export body", () => {
  const money = (x) => x.toFixed(2);
  assert.equal(s.marginText({noCost: true, perUnit: 0}, money), "no cost recorded");
  assert.equal(s.marginText({litre: true, perUnit: 30}, money), "30.00 c/L");
  assert.equal(s.marginText({perUnit: 2.5, unit: "EA"}, money), "2.50 per EA");
  assert.equal(s.marginText({perUnit: 2.5, unit: ""}, money), "2.50 each");
  assert.equal(s.stockSubject("Stock cover", "", "2026-03-05"), "Stock cover - 2026-03-05");
  assert.deepEqual(s.profitDefaults(new Date(2026, 2, 1)),
    {from: "2026-02-01", to: "2026-02-28", yesterday: "2026-02-28", weekAgo: "2026-02-22"});
  const b = s.exportBody("COVER", {db: "paldbDEMO1", days: "", threshold: "7", trading: "0"}, "pdf");
  assert.equal(b.days, 0);
  assert.equal(b.threshold, 7);
  assert.equal(b.trading, false);
  assert.equal(b.format, "pdf");
  assert.equal(s.exportBody("COVER", {trading: "1"}).trading, true);
  assert.equal("format" in s.exportBody("COVER", {}), false);
});
