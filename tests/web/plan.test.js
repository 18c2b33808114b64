// The Budget Against Actual and Income Tax screens in headless Chromium against the program's
// desktop server and a stand-in SQL Server of this test with the sample companies: the year to date
// against the sample generator's own figures (expected.tsv), the budget template downloaded and
// imported back, the comparison with the imported budget, and the tax computation by currency with
// its rates saved and the QPD estimate, and the cash flow forecast from the balance sheet's cash with
// its assumptions saved.
//
// Environment: LUMEO_BUILD (the build folder), LUMEO_SHOTS (where screenshots are kept).
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("path");

const {openApp, readExpected, money, SHOTS, lastSaved} = require("./harness");
const {budgetPct, budgetLabel, lastMonthEnd, cashWeekLabel, cashSettingsFrom} = require("../../web/plan.js");
const {taxNum, taxSettingsFrom, taxSameCur, taxRateOf} = require("../../web/tax.js");

const DEMO2 = "paldbDEMO2";

test("the page helpers", () => {
  assert.equal(budgetPct(12.5, 100), "+12.5%");
  assert.equal(budgetPct(-3, 100), "-3.0%");
  assert.equal(budgetPct(0, 100), "0.0%");
  assert.equal(budgetPct(0, 0), "");
  assert.equal(budgetLabel({kind: "L", name: "Cost of sales"}), "Total cost of sales");
  assert.equal(budgetLabel({kind: "T", name: "Gross profit"}), "GROSS PROFIT");
  assert.equal(budgetLabel({kind: "A", code: "4000", name: "Sales", noBudget: true, actual: 0, ytdActual: 5}), "4000 Sales (no budget)");
  assert.equal(budgetLabel({kind: "A", code: "4000", name: "Sales", noBudget: true, actual: 0, ytdActual: 0}), "4000 Sales");
  assert.equal(lastMonthEnd(new Date(2026, 2, 15)), "2026-02-28");
  assert.equal(lastMonthEnd(new Date(2026, 0, 1)), "2025-12-31");
  assert.equal(taxNum("1,234.5"), 1234.5);
  assert.equal(taxNum(""), 0);
  assert.equal(taxNum("abc"), 0);
  const s = taxSettingsFrom({settings: {taxRate: 25, startMonth: 7, addBack: ["6100"]}}, {
    rates: {ZWG: "26.5", ZAR: "", EUR: "0"}, local: "", threshold: "", taxRate: "24", levyRate: "3",
    qpd: ["10", "25", "30", "35"], rest: "1,0", startMonth: "7", ticked: [],
    allowances: [{desc: "Kit", currency: "USD", amount: "1,000"}, {desc: "none", currency: "USD", amount: "0"}],
    paid: {USD: "0", ZWG: "500"}, own: {},
  });
  assert.deepEqual(s.rates, {ZWG: 26.5});
  assert.equal(s.local, "ZIG");  // as the ledgers write the Zimbabwe Gold
  assert.ok(taxSameCur("ZIG", "zwg ") && taxSameCur(" usd", "USD") && !taxSameCur("ZAR", "ZIG"));
  assert.equal(taxRateOf({ZWG: "26.5"}, "ZIG"), 26.5);
  assert.equal(taxRateOf({zar: 18, ZIG: 30}, "ZAR"), 18);
  assert.equal(taxRateOf({}, "ZIG"), 0);
  assert.equal(s.threshold, 50);
  assert.equal(s.taxRate, 24);
  assert.equal(s.restPct, 10);
  assert.deepEqual(s.addBack, []);
  assert.deepEqual(s.allowances, [{desc: "Kit", currency: "USD", amount: 1000}]);
  assert.deepEqual(s.paid, {ZWG: 500});
  assert.deepEqual(s.estimate, {});
  assert.equal(cashWeekLabel("2026-03-02"), "2 Mar");
  assert.equal(cashWeekLabel("2026-11-30"), "30 Nov");
  // Empty boxes: 0 percent, 1 week, day 1; rows without a name or an amount are left out.
  const c = cashSettingsFrom({settings: {overduePct: 80, extra: 1}}, {
    overduePct: "", overdueWeeks: "", latePayDays: "5", payOverdueWeek1: false,
    rows: [{name: " Rent ", type: "Payment", currency: " zar", amount: "1,000", every: "month", day: ""},
      {name: "Sales", type: "Receipt", currency: "", amount: "50.5", every: "week", day: "5"},
      {name: "", amount: "5"}, {name: "Nothing", amount: ""}],
  });
  assert.deepEqual(c, {extra: 1, overduePct: 0, overdueWeeks: 1, latePayDays: 5, payOverdueWeek1: false, regular: [
    {name: "Rent", currency: "ZAR", amount: 1000, in: false, every: "month", day: 1},
    {name: "Sales", currency: "USD", amount: 50.5, in: true, every: "week", day: 5}]});
});

test("the planning and tax screens in Chromium", {timeout: 470000}, async (t) => {
  const {sample, api, page} = await openApp(t, {prefix: "lumeo-webbudget-", sample: "web-sample-plan", companies: [DEMO2]});
  const exp = readExpected(path.join(sample, "expected.tsv"));
  const quarter = exp.periods.quarter;  // July to September: months 1 to 3 of paldbDEMO2's year
  await page.click('#menu [data-page="budget"]');
  const form = ".bud-form";
  await page.waitForSelector(form + " .bud-run");
  assert.equal(await page.inputValue(form + ' [name="db"]'), DEMO2);
  assert.equal(await page.inputValue(form + ' [name="asAt"]'), lastMonthEnd(new Date()));

  const rowCells = (label) => page.locator(".bud-table tbody tr", {hasText: label}).first().locator("td").allTextContents();
  const line = (code) => ((exp.at.get([DEMO2, "quarter", "IS_KLIP", code].join("|")) || {})["~TOTAL"]) || 0;

  await t.test("a run without a budget shows the year to date of the generator", async () => {
    await page.fill(form + ' [name="asAt"]', quarter.finish);
    await page.click(form + " .bud-run");
    await page.waitForSelector(".bud-table", {timeout: 120000});
    assert.match(await page.textContent(".bud-info"), /^Demo Zimbabwe Gold \(Pvt\) Ltd - Sep 2026 \(month 3 of the year starting 01 Jul 2026\), in ZIG$/);
    assert.equal(await page.textContent(".bud-nobudget"),
      "There is no budget for this year yet. Download the template above, fill it in and import it.");
    const rev = await rowCells("Total revenue");
    assert.equal(rev[5], money(line("REV")));
    const pat = await rowCells("PROFIT AFTER TAX");
    assert.equal(pat[5], money(line("PAT")));
    assert.equal(pat[4], "");  // no percentage on a zero budget
  });

  await t.test("the template comes back in through Import and the run compares with it", async () => {
    await page.fill('.bud-budget [name="year"]', "2026");
    await page.fill('.bud-budget [name="pct"]', "10");
    await page.click(".bud-budget .bud-template");
    await page.waitForSelector("#saved .saved-bar, #dialogs .err", {timeout: 240000});
    const saved = await lastSaved(page);
    assert.equal(path.basename(saved), "Budget 2026 template - Demo Zimbabwe Gold (Pvt) Ltd.xlsx");

    await page.click(".bud-budget .bud-import");
    await page.waitForFunction(() => /Choose the budget file first/.test(document.querySelector("#toasts").textContent));
    await page.setInputFiles('.bud-budget [name="file"]', saved);
    await page.click(".bud-budget .bud-import");
    await page.waitForFunction(() => /Budget saved: \d+ accounts/.test(document.querySelector("#toasts").textContent), null, {timeout: 60000});

    await page.click(form + " .bud-run");
    await page.waitForFunction(() => !document.querySelector(".bud-nobudget"), null, {timeout: 120000});
    // Last year's July to September raised by 10 percent is this year's budget to date.
    const answer = await api("budget/run", {db: DEMO2, asAt: quarter.finish});
    const l = answer.bva.rows.find((r) => r.kind === "L" && r.code === "REV");
    assert.ok(l.ytdBudget > 0);
    const rev = await rowCells("Total revenue");
    assert.equal(rev[6], money(Math.round(l.ytdBudget * 100)));
    assert.equal(rev[5], money(line("REV")));
    assert.match(rev[8], /^[+-]?\d+\.\d%$/);
    await page.screenshot({path: path.join(SHOTS, "budget.png"), fullPage: true});

    await page.click(form + " .bud-xlsx");
    const file = await lastSaved(page);
    assert.equal(path.basename(file), "Budget against actual Demo Zimbabwe Gold (Pvt) Ltd " + quarter.finish + ".xlsx");
  });

  await t.test("the tax screen computes by currency, saves the rates and shows the QPDs", async () => {
    await page.click('#menu [data-page="tax"]');
    const tf = ".tx-form";
    await page.waitForSelector(tf + " .tx-run");
    assert.equal(await page.inputValue(tf + ' [name="db"]'), DEMO2);
    await page.locator(tf + ' [name="mode"]').selectOption("ANNUAL");
    await page.fill(tf + ' [name="asAt"]', "2026-03-15");
    await page.click(tf + " .tx-run");
    await page.waitForSelector(".tx-comp", {timeout: 120000});
    assert.match(await page.textContent(".tx-info"), /year of assessment from 01 Jul 2025, figures to 30 Jun 2026/);
    assert.match(await page.textContent(".tx-note"), /^Enter the rate to the US dollar for /);
    // Income per currency against the generator's year, each currency as entered.
    const heads = await page.locator(".tx-comp thead th").allTextContents();
    const income = await page.locator(".tx-comp tbody tr").first().locator("td").allTextContents();
    let compared = 0;
    for (const cur of ["USD", "ZAR", "ZIG"]) {
      const i = heads.indexOf(cur);
      if (i < 0) continue;
      const at = (code) => ((exp.at.get([DEMO2, "year", "IS_KLIP", code].join("|")) || {})[cur]) || 0;
      assert.equal(income[i], money(at("REV") + at("OI")), cur);
      compared++;
    }
    assert.ok(compared >= 2, heads.join(","));

    // The rates entered and saved: the year to date gets its QPD estimate.
    await page.locator(tf + ' [name="mode"]').selectOption("QPD");
    await page.fill('.tx-rates [name="local"]', "ZIG");
    for (const b of await page.locator('.tx-rates [name="rate"]').all()) {
      const cur = await b.getAttribute("data-cur");
      await b.fill(cur === "ZAR" ? "18.5" : cur === "ZIG" ? "26.5" : "1.1");
    }
    await page.click(".tx-save");
    await page.waitForSelector(".tx-qpds", {timeout: 120000});
    assert.equal(await page.textContent(".tx-qpds tr.tx-next td"), "QPD 3 (next)");
    assert.match(await page.textContent(".tx-topay"), /^To pay at QPD 3 \(20 Mar 2026\), after what has been paid: /);
    const stored = await api("tax/run", {db: DEMO2, asAt: "2026-03-15", mode: "QPD"});
    assert.equal(stored.settings.local, "ZIG");
    assert.equal(stored.settings.rates.ZIG, 26.5);
    await page.screenshot({path: path.join(SHOTS, "tax.png"), fullPage: true});
  });

  await t.test("the VAT working papers of a month, and the category saved", async () => {
    await page.click('#menu [data-page="vat"]');
    const vf = ".vat-form";
    await page.waitForSelector(vf + " .vat-run");
    await page.fill(vf + ' [name="asAt"]', "2026-11-10");
    await page.click(vf + " .vat-run");
    await page.waitForSelector(".vat-months", {timeout: 120000});
    assert.equal(await page.textContent(".vat-info"),
      "Demo Zimbabwe Gold (Pvt) Ltd - VAT period 01 Nov 2026 to 30 Nov 2026 (category C), in ZIG");
    const month = (code) => ((exp.at.get([DEMO2, "month", "IS_KLIP", code].join("|")) || {})["~TOTAL"]) || 0;
    const answer = await api("vat/run", {db: DEMO2, asAt: "2026-11-10"});
    const m = answer.months[0];
    assert.equal(Math.round((m.stdIncome + m.otherIncome) * 100), month("REV") + month("OI"));
    const cells = await page.locator(".vat-months tbody tr").first().locator("td").allTextContents();
    assert.equal(cells[1], "15.5%");
    assert.equal(cells[2], money(Math.round(m.stdIncome * 100)));
    assert.ok(await page.locator(".vat-accounts .vat-out:checked").count() >= 1);

    await page.locator('.vat-settings [name="category"]').selectOption("A");
    await page.click(".vat-save");
    await page.waitForFunction(() => /category A/.test(document.querySelector(".vat-info").textContent), null, {timeout: 120000});
    assert.equal(await page.locator(".vat-months tbody tr:not(.total)").count(), 2);
    await page.screenshot({path: path.join(SHOTS, "vat.png"), fullPage: true});
  });

  await t.test("the cash flow forecast opens with the balance sheet's cash and saves its assumptions", async () => {
    const month = exp.periods.month;  // ends on Monday 30 November 2026
    await page.click('#menu [data-page="cash13"]');
    const cf = ".cf-form";
    await page.waitForSelector(cf + " .cf-run");
    assert.equal(await page.inputValue(cf + ' [name="db"]'), DEMO2);
    await page.fill(cf + ' [name="asAt"]', month.finish);
    await page.click(cf + " .cf-run");
    await page.waitForSelector(".cf-table", {timeout: 120000});
    assert.equal(await page.textContent(".cf-info"), "Demo Zimbabwe Gold (Pvt) Ltd from 30 Nov 2026, weeks start on Monday");
    const heads = await page.locator(".cf-table").first().locator("thead th").allTextContents();
    assert.deepEqual([heads[0], heads[1], heads[2], heads[13], heads[14]], ["Line", "30 Nov", "7 Dec", "22 Feb", "13 weeks"]);
    const cash = exp.at.get([DEMO2, "month", "BS_IFRS", "CASH"].join("|"));
    let compared = 0;
    for (const cur of ["USD", "ZAR", "ZIG"]) {
      if (!cash[cur]) continue;
      const open = await page.locator('.cf-cur[data-cur="' + cur + '"] tr[data-kind="open"] td').allTextContents();
      assert.equal(open[1], money(cash[cur]), cur);
      assert.equal(open[14], money(cash[cur]), cur);
      compared++;
    }
    assert.ok(compared >= 2);
    assert.equal(await page.locator(".cf-note").count(), 3);

    await page.fill('.cf-settings [name="overduePct"]', "60");
    await page.click(".cf-settings .cf-add");
    const row = page.locator(".cf-regular tr.cf-row").last();
    assert.equal(await row.locator('[name="day"]').inputValue(), "25");
    assert.equal(await row.locator('[name="currency"]').inputValue(), "USD");
    await row.locator('[name="name"]').fill("Salaries");
    await row.locator('[name="amount"]').fill("250000");
    await page.click(".cf-settings .cf-save");
    await page.waitForSelector('.cf-cur[data-cur="USD"] tr:has-text("Salaries")', {timeout: 120000});
    const stored = await api("cash13/run", {db: DEMO2, asAt: month.finish});
    assert.equal(stored.settings.overduePct, 60);
    assert.deepEqual(stored.settings.regular, [{name: "Salaries", currency: "USD", amount: 250000, in: false, every: "month", day: 25}]);
    // Three salaries of 250,000 take the dollars below zero: the warning and the red closing balances.
    const usd = stored.forecast.currencies.find((c) => c.currency === "USD");
    if (usd.lowWeek) {
      assert.equal(await page.textContent('.cf-cur[data-cur="USD"] .cf-low'),
        "USD: cash goes below zero in week " + usd.lowWeek + " (lowest " + money(Math.round(usd.lowest * 100)) + ").");
      assert.ok(await page.locator('.cf-cur[data-cur="USD"] tr[data-kind="close"] td.neg').count() >= 1);
    }
    await page.screenshot({path: path.join(SHOTS, "cash13.png"), fullPage: true});

    await page.click(cf + " .cf-xlsx");
    const file = await lastSaved(page);
    assert.equal(path.basename(file), "13-week cash forecast Demo Zimbabwe Gold (Pvt) Ltd " + month.finish + ".xlsx");
  });
});
