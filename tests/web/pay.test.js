// The Payment planning tab of the Accounts Payable page in headless Chromium against the program's
// desktop server and a stand-in SQL Server of this test with the sample companies: "Due by when"
// against the sample generator's own open payables per currency (ageing.tsv), the quick ticks and
// the running line, and the Pay card's payment list and remittance advices.
//
// Environment: LUMEO_BUILD (the build folder), LUMEO_SHOTS (where screenshots are kept).
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const {execFileSync} = require("child_process");
const fs = require("fs");
const path = require("path");

const {openApp, money, SHOTS, lastSaved} = require("./harness");

const DEMO1 = "paldbDEMO1";

// ageing.tsv of DEMO1's payables: key -> amount in cents, and the as-at day.
function readPayables(file) {
  const at = {};
  let asAt = "";
  for (const line of fs.readFileSync(file, "utf8").split("\n").slice(1)) {
    if (!line) continue;
    const [db, side, day, key, amount] = line.split("\t");
    if (db !== DEMO1 || side !== "AP") continue;
    at[key] = Math.round(Number(amount) * 100);
    asAt = day;
  }
  return {at, asAt};
}

test("the payment planning tab in Chromium", {timeout: 290000}, async (t) => {
  const {sample, page} = await openApp(t, {prefix: "lumeo-webpay-", sample: "web-sample-pay", companies: [DEMO1],
    viewport: {width: 1500, height: 1000}});
  const {at, asAt} = readPayables(path.join(sample, "ageing.tsv"));

  await t.test("due by when shows each currency's open payables", async () => {
    await page.click('#menu [data-page="ap"]');
    await page.click(".ar-tabs [data-tab='pay']");
    await page.waitForSelector(".pp-form .pp-run");
    await page.fill('.pp-form [name="asAt"]', asAt);
    await page.click(".pp-form .pp-run");
    await page.waitForSelector(".pp-due-table", {timeout: 120000});
    const curs = Object.keys(at).filter((k) => k.startsWith("CUR ")).map((k) => k.slice(4)).sort();
    const rows = await page.locator(".pp-due-table tbody tr").evaluateAll((trs) =>
      trs.map((tr) => Array.from(tr.cells).map((c) => c.textContent)));
    assert.deepEqual(rows.map((r) => r[0]), curs);
    for (const r of rows) assert.equal(r[6], money(at["CUR " + r[0]]), r.join(" | "));
    assert.match(await page.textContent(".pp-due"), /Cash and bank is the balance sheet's cash line in each currency on the as-at date\./);
    assert.equal(await page.textContent(".pp-count"), at.PARTIES / 100 + " suppliers");
    assert.equal(await page.textContent(".pp-ticked"), "Nothing ticked yet.");
  });

  await t.test("quick ticks fill the running line", async () => {
    await page.click(".pp-quick [data-q='overdue']");
    const ticked = await page.locator(".pp-item .pp-tick:checked").count();
    assert.ok(ticked > 0);
    const whens = await page.locator(".pp-item:has(.pp-tick:checked) td:nth-child(4)").allTextContents();
    for (const w of whens) assert.match(w, /^\d+ days overdue$/);
    assert.match(await page.textContent(".pp-ticked"), /^Ticked to pay: [A-Z]{3} [\d,]+\.\d\d/);
    await page.screenshot({path: path.join(SHOTS, "pay-plan.png"), fullPage: true});
    await page.click(".pp-quick [data-q='none']");
    assert.equal(await page.locator(".pp-item .pp-tick:checked").count(), 0);
    // With nothing ticked the Pay card asks for ticks first and sends nothing.
    await page.click(".pp-pay-card .pp-pdf-btn");
    assert.equal(await page.textContent(".pp-pay-msg"), "Tick the invoices to pay first");
  });

  await t.test("the Pay card saves a payment list and remittance advices", async () => {
    await page.click(".pp-quick [data-q='overdue']");
    const accounts = await page.locator(".pp-item:has(.pp-tick:checked)").evaluateAll((trs) =>
      Array.from(new Set(trs.map((tr) => tr.dataset.s))));
    // The first ticked invoice is paid in part.
    const pay = page.locator(".pp-item:has(.pp-tick:checked) .pp-pay").first();
    await pay.fill("10.00");
    await pay.press("Tab");
    await page.fill('.pp-pay-card [name="reference"]', "EFT batch 12");
    await page.click(".pp-pay-card .pp-list-btn");
    const list = await lastSaved(page);
    assert.ok(path.basename(list).startsWith("Payment list - Demo Trading (Pvt) Ltd "), list);
    assert.ok(list.endsWith(".xlsx"), list);

    // E-mailing asks first; saying no sends nothing.
    await page.click(".pp-pay-card .pp-email-btn");
    await page.waitForSelector("#dialogs .ask");
    assert.equal(await page.textContent("#dialogs .ask p"),
      "Email a remittance advice to " + accounts.length + " supplier(s)? Send these only after the payments have been made.");
    assert.equal(await page.textContent("#dialogs .ask .ask-yes"), "Email them");
    await page.click("#dialogs .ask .ask-no");

    await page.click(".pp-pay-card .pp-pdf-btn");
    await page.waitForSelector("#dialogs .pp-results li", {timeout: 120000});
    const lines = await page.locator("#dialogs .pp-results li").allTextContents();
    assert.equal(lines.length, accounts.length);
    for (const l of lines) assert.match(l, /: saved$/);
    await page.screenshot({path: path.join(SHOTS, "pay-remit.png"), fullPage: true});
    await page.click("#dialogs .pp-ok");
    const advice = await lastSaved(page);
    assert.match(path.basename(advice), /^Remittance .+ \d{4}-\d\d-\d\d\.pdf$/);
    const text = execFileSync("pdftotext", ["-layout", advice, "-"]).toString();
    assert.match(text, /REMITTANCE ADVICE/);
    assert.match(text, /Payment reference: EFT batch 12/);
    // The first page as a picture beside the screenshots, for a look at the layout.
    execFileSync("pdftoppm", ["-png", "-r", "70", "-singlefile", advice, path.join(SHOTS, "pay-remit-advice")]);
  });
});
