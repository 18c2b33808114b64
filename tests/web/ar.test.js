// The logic of the receivables and payables pages under Node's own test runner.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const {glAgreement, filterParties, ageingSubject, startingPeople, filledPeople, fieldChoices, changedChoices, plural,
  statementRequest, statementOutcome, emailQuestion, invoiceSaid} = require("../../web/ar.js");
const {fmt} = require("../../web/app.js");

test("the balance-sheet check words the difference by its size", () => {
  const cases = [
    [100, 100.004, "ok", /^Difference: nil\./],
    [100, 99.5, "ok", /^Difference: 0\.50, only rounding/],
    [100, 101.5, "warn", /^Difference: \(1\.50\)\. The balance-sheet line may include other accounts/],
    [undefined, 0, "ok", /nil/],
  ];
  for (const [gl, total, level, text] of cases) {
    const g = glAgreement(gl, total, fmt);
    assert.equal(g.level, level, gl + " " + total);
    assert.match(g.text, text);
  }
});

test("the party search looks at names and accounts and keeps the ledger positions", () => {
  const parties = [{name: "Alpha Stores", account: "C001"}, {name: "Beta", account: "ALP9"}, {name: "Gamma", account: "C003"}];
  assert.deepEqual(filterParties(parties, " alp ").map((x) => x.i), [0, 1]);
  assert.deepEqual(filterParties(parties, "").map((x) => x.i), [0, 1, 2]);
  assert.deepEqual(filterParties(null, "x"), []);
});

test("the contacts window starts from the saved people or the customer's own contact", () => {
  assert.deepEqual(startingPeople({contact: "Jo", email: "jo@x.co", phone: "1"}),
    [{name: "Jo", email: "jo@x.co", phone: "1", job: "", role: "", chase: ""}]);
  assert.deepEqual(startingPeople({contact: "", email: "", phone: ""}), []);
  const saved = [{name: "Ann", email: "a@x.co", job: "fm"}];
  assert.deepEqual(startingPeople({people: saved, email: "x@x.co"}), saved);
  assert.deepEqual(filledPeople([{name: " "}, {email: "a@x.co"}, {name: "Bo"}]).length, 2);
  assert.equal(ageingSubject("AP", "Demo", "05 Mar 2026"), "Accounts Payable ageing - Demo - 05 Mar 2026");
});

test("the schema editor's choices and what a save sends", () => {
  const cols = ["strCustID", "decBalance"];
  const auto = fieldChoices("decBalance", "", cols);
  assert.deepEqual(auto.slice(0, 2).map((o) => o.label), ["Automatic: decBalance", "Not used"]);
  assert.equal(auto.find((o) => o.selected).value, "");
  const byHand = fieldChoices("strCustID", "strCustID", cols);
  assert.equal(byHand[0].label, "Automatic");
  assert.equal(byHand.find((o) => o.selected).value, "strCustID");
  assert.equal(fieldChoices("", "", cols)[0].label, "Automatic (not found)");
  const saved = {TRANS: {BALANCE: "decBalance"}, MASTER: {}};
  const chosen = [{area: "TRANS", field: "Balance", column: "decBalance"}, {area: "TRANS", field: "Due", column: "-"},
    {area: "MASTER", field: "Name", column: ""}];
  assert.deepEqual(changedChoices(chosen, saved).map((c) => c.field), ["Due"]);
  assert.deepEqual(changedChoices([{area: "TRANS", field: "balance", column: ""}], saved).map((c) => c.column), [""]);
  assert.equal(plural(1, "column choice"), "1 column choice");
  assert.equal(plural(3, "column choice"), "3 column choices");
});

test("statements: the request, how the answer is shown, and the invoice copy's words", () => {
  const l = {db: "paldbDEMO1", asAt: "2026-11-30"};
  assert.deepEqual(statementRequest(l, ["C1", "C2"], "email", 1),
    {DB: "paldbDEMO1", AsAt: "2026-11-30", Action: "email", Accounts: ["C1", "C2"], Invoices: true});
  const a = {lines: ["Acme: saved /x/Statement C1.pdf"], path: "/x/Statement C1.pdf"};
  // One account saved: the file; several, or any e-mail: the lines (null lines are no lines).
  assert.deepEqual(statementOutcome(a, "open", 1), {lines: null, path: "/x/Statement C1.pdf", error: "", sent: []});
  assert.deepEqual(statementOutcome(a, "open", 3), {lines: a.lines, path: "", error: "", sent: []});
  assert.deepEqual(statementOutcome({lines: null, path: ""}, "email", 1), {lines: [], path: "", error: "", sent: []});
  // Stopped part-way: the lines, the reason and the accounts e-mailed already, which are unticked.
  const stopped = {lines: ["Acme: sent to a@x"], path: "", sent: ["C1"], failed: [], error: "the disk is full"};
  assert.deepEqual(statementOutcome(stopped, "email", 2),
    {lines: stopped.lines, path: "", error: "the disk is full", sent: ["C1"]});
  assert.equal(emailQuestion(1), "Email statements to 1 customer?");
  assert.equal(emailQuestion(4), "Email statements to 4 customers?");
  assert.equal(invoiceSaid({original: true, path: "/e/INV-1.pdf"}), "Klipboard invoice found: /e/INV-1.pdf");
  assert.equal(invoiceSaid({original: false, path: "/e/Invoice INV-1.pdf"}), "Invoice copy made: /e/Invoice INV-1.pdf");
});
