// The payment planning tab's own rules, without a browser.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const pay = require("../../web/pay.js");

const suppliers = [
  {account: "A1", name: "Acme", items: [
    {doc: "I-1", currency: "USD", open: 100, bucket: 0, days: 3},
    {doc: "CR-1", currency: "USD", open: -20, bucket: 0, days: 9},
    {doc: "I-2", currency: "ZAR", open: 50, bucket: 1, days: -2},
    {doc: "I-3", currency: "USD", open: 70, bucket: 3, days: -20}]},
  {account: "B2", name: "Beta", items: [{doc: "X-9", currency: "USD", open: 10, bucket: 2, days: -9}]},
];

test("quick ticks take positive open amounts of their buckets", () => {
  assert.deepEqual(pay.quickTick(suppliers, "overdue"), [pay.payKey("A1", "I-1")]);
  assert.deepEqual(pay.quickTick(suppliers, "week"), [pay.payKey("A1", "I-1"), pay.payKey("A1", "I-2")]);
  assert.deepEqual(pay.quickTick(suppliers, "none"), []);
});

test("due rows, ticked sums and the lines sent", () => {
  const rows = pay.dueRows({ZAR: [0, 50, 0, 0, 0], USD: [80, 0, 10, 70, 0]}, {USD: 100});
  assert.deepEqual(rows.map((r) => [r.cur, r.total, r.cash, r.after]), [["USD", 160, 100, -60], ["ZAR", 50, null, null]]);
  const ticked = new Map([[pay.payKey("A1", "I-1"), 60], [pay.payKey("A1", "I-2"), 50], [pay.payKey("B2", "X-9"), 10]]);
  assert.deepEqual(pay.tickedSums(suppliers, ticked, {USD: 50}),
    [{cur: "USD", amount: 70, cash: 50, left: -20}, {cur: "ZAR", amount: 50, cash: null, left: null}]);
  const lines = pay.payLines(suppliers, ticked);
  assert.deepEqual(lines[0], {Account: "A1", Doc: "I-1", Amount: 60});
  assert.equal(pay.remitQuestion(lines),
    "Email a remittance advice to 2 supplier(s)? Send these only after the payments have been made.");
  // The suppliers e-mailed already are unticked, so that sending again reaches only the others.
  pay.untickSuppliers(suppliers, ticked, ["A1"]);
  assert.deepEqual(pay.payLines(suppliers, ticked), [{Account: "B2", Doc: "X-9", Amount: 10}]);
});

test("when, search and typed amounts", () => {
  const buckets = ["Overdue", "This week", "Next week", "Later this month", "Later"];
  assert.equal(pay.payWhen(suppliers[0].items[0], buckets), "3 days overdue");
  assert.equal(pay.payWhen(suppliers[0].items[3], buckets), "Later this month");
  assert.deepEqual(pay.filterSuppliers(suppliers, "x-9").map((x) => x.i), [1]);
  assert.deepEqual(pay.filterSuppliers(suppliers, "acme").map((x) => x.i), [0]);
  assert.equal(pay.typedAmount("1,250.50"), 1250.5);
  assert.equal(pay.typedAmount("abc"), null);
  assert.equal(pay.typedAmount(""), null);
});
