// The Treasury Position's "Liquidity statement" and "Mapping and title" tabs in headless Chromium
// against the program's desktop server and a stand-in SQL Server of this test with the sample
// companies: the statement of the books' last day with its ageing checked against the sample
// generator's own (ageing.tsv), an adjustment typed in and the PDF saved; then the mapping tab's
// categories and the mapping workbook saved.
//
// Environment: LUMEO_BUILD (the build folder), LUMEO_SHOTS (where screenshots are kept).
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("fs");
const path = require("path");

const {openApp, money, SHOTS, lastSaved} = require("./harness");

const DEMO1 = "paldbDEMO1";
const DAY = "2026-12-18";

// ageing.tsv: side -> key -> cents, for one company.
function readAgeing(file, db) {
  const out = {};
  for (const line of fs.readFileSync(file, "utf8").split("\n").slice(1)) {
    const [d, side, , key, amount] = line.split("\t");
    if (d !== db) continue;
    (out[side] = out[side] || {})[key] = Math.round(Number(amount) * 100);
  }
  return out;
}

const tab = (id) => '.pos-tabs [data-tab="' + id + '"], .subtabs [data-id="' + id + '"]';

test("the liquidity statement and mapping tabs in Chromium", {timeout: 290000}, async (t) => {
  const {sample, api, page} = await openApp(t, {prefix: "lumeo-webmapliq-", sample: "web-sample-mapliq", companies: [DEMO1]});
  const ageing = readAgeing(path.join(sample, "ageing.tsv"), DEMO1);
  await page.click('#menu [data-page="position"]');

  await t.test("the statement of a day shows the generator's ageing and takes an adjustment", async () => {
    await page.click(tab("liquidity"));
    const form = ".lq-form";
    await page.waitForSelector(form + " .lq-run");
    await page.fill(form + ' [name="date"]', DAY);
    await page.click(form + " .lq-run");
    await page.waitForSelector(".lq-statement", {timeout: 150000});
    // Receivables as booked, payables shown negative.
    const totals = await page.locator(".lq-ageing .lq-age tr.total td.amt").allTextContents();
    assert.equal(totals.length, 14);
    assert.equal(totals[6], money(ageing.AR.TOTAL));
    assert.equal(totals[13], money(-ageing.AP.TOTAL));
    for (let b = 0; b < 6; b++) assert.equal(totals[b], money(ageing.AR["B" + b]));

    const wc = await page.locator(".lq-main tr", {hasText: "Working capital"}).locator("td.amt").first().textContent();
    await page.fill(".lq-adjust .lq-al", "Dividend declared");
    await page.fill(".lq-adjust .lq-aa", "(1,000.00)");
    await page.click(".lq-save-adjust");
    await page.waitForSelector(".lq-main tr:has-text('Adjusted working capital')", {timeout: 150000});
    const adjusted = await page.locator(".lq-main tr", {hasText: "Adjusted working capital"}).locator("td.amt").first().textContent();
    const cents = (s) => Math.round(Number(s.replace(/[(),]/g, "")) * 100) * (s.startsWith("(") ? -1 : 1);
    assert.equal(cents(adjusted), cents(wc) - 100000);

    // A remark and a loan line saved here keep those another session saved on other lines since
    // the statement was shown: the page sends only what was changed on it.
    const labels = await page.locator(".lq-main .lq-remark").evaluateAll((els) => els.map((e) => e.dataset.label));
    const lines = await page.locator(".lq-loans input[type=checkbox]").evaluateAll((els) => els.map((e) => e.value));
    assert.ok(labels.length >= 2 && lines.length >= 2);
    await api("position/liquidity", {database: DEMO1, save: "remarks", remarks: {[labels[1]]: "From the other desk"}});
    await api("position/liquidity", {database: DEMO1, save: "loans", loanLines: [lines[1]], shownLoanLines: []});
    await page.locator(".lq-main .lq-remark").first().fill("Checked with the bank");
    await page.click(".lq-save-remarks");
    await page.waitForFunction(() => /Remarks saved/.test(document.querySelector("#toasts").textContent));
    await page.click(".lq-loans summary");
    await page.locator(".lq-loans input[type=checkbox]").first().check();
    await page.click(".lq-save-loans");
    // The statement is run again after the save and shows both desks' lines ticked.
    await page.waitForFunction((want) => {
      const on = Array.from(document.querySelectorAll(".lq-loans input:checked")).map((i) => i.value);
      return want.every((l) => on.includes(l));
    }, [lines[0], lines[1]], {timeout: 150000});
    const again = await api("position/liquidity", {database: DEMO1, date: DAY});
    assert.deepEqual(again.liq.remarks, {[labels[0]]: "Checked with the bank", [labels[1]]: "From the other desk"});
    assert.deepEqual([...again.liq.loanLines].sort(), [lines[0], lines[1]].sort());
    await page.screenshot({path: path.join(SHOTS, "liquidity-statement.png"), fullPage: true});

    await page.click(form + " .lq-pdf");
    const saved = await lastSaved(page);
    assert.match(path.basename(saved), /^Liquidity statement 2026-12-18 - .+\.pdf$/);
    assert.equal(fs.readFileSync(saved).subarray(0, 4).toString(), "%PDF");
  });

  await t.test("the mapping tab shows the categories and saves the mapping workbook", async () => {
    await page.click(tab("mapping"));
    await page.waitForSelector(".mp-cats tbody tr", {timeout: 120000});
    const cats = await api("position/categories", {database: DEMO1});
    assert.equal(await page.locator(".mp-cats tbody tr").count(), cats.categories.length);
    assert.equal(await page.locator('.mp-head [name="mode"][value="categories"]').isChecked(), true);
    assert.equal(await page.locator('.mp-head [name="mode"][value="custom"]').isDisabled(), true);
    await page.screenshot({path: path.join(SHOTS, "position-mapping.png"), fullPage: true});
    await page.click(".mp-export");
    const saved = await lastSaved(page);
    assert.equal(path.basename(saved), "Treasury Position mapping - " + DEMO1 + ".xlsx");
    assert.equal(fs.readFileSync(saved).subarray(0, 2).toString(), "PK");
  });
});
