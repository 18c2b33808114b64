// The page logic of the liquidity statement and mapping tabs under Node's test runner.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("path");
const {readAdjustments, liquidityName} = require(path.join(__dirname, "../../web/liquidity.js"));
const {mappingChanges, filterAccounts} = require(path.join(__dirname, "../../web/mapping.js"));

test("adjustments keep a label with a non-zero amount, in the screen's amount forms", () => {
  assert.deepEqual(readAdjustments([
    {label: " Dividend ", amount: "(1,000.50)"}, {label: "Refund", amount: "250"}, {label: "", amount: "5"},
    {label: "Zero", amount: "0"}, {label: "Text", amount: "abc"}, {label: "Blank", amount: ""},
  ]), [{label: "Dividend", amount: -1000.5}, {label: "Refund", amount: 250}]);
});

test("the document name takes the title, else the company", () => {
  assert.equal(liquidityName({title: " ", company: "Demo", date: "2026-12-18"}), "Liquidity statement 2026-12-18 - Demo");
  assert.equal(liquidityName({title: "Group", company: "Demo", date: "2026-12-18"}), "Liquidity statement 2026-12-18 - Group");
});

test("only the accounts whose line changed are sent, unmapping as an empty line", () => {
  const accounts = [{account: "1000", line: "Bank"}, {account: "1100", line: ""}, {account: "1200", line: "Debtors"}];
  assert.deepEqual(mappingChanges(accounts, {"1000": "Bank", "1100": "Debtors", "1200": ""}),
    [{account: "1100", line: "Debtors"}, {account: "1200", line: ""}]);
  assert.deepEqual(filterAccounts(accounts, "debt", false).map((a) => a.account), ["1200"]);
  assert.deepEqual(filterAccounts(accounts, "", true).map((a) => a.account), ["1100"]);
});
