// The Quotations and Sales orders tabs of the Accounts Receivable page in headless Chromium against
// the program's desktop server, a stand-in SQL Server of this test with the sample companies (the
// own database installed there) and the test SMTP servers: the list, a first follow-up sent to the
// mail server, a decision, the wording window, the sales orders, IT's table dialog and an export.
//
// Environment: LUMEO_BUILD (the build folder), LUMEO_SHOTS (where screenshots are kept).
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("fs");
const path = require("path");

const {openApp, sentMails, SHOTS, waitFor, lastSaved} = require("./harness");
const {quoteStatus, quoteTickable, QUOTE_MARKS} = require("../../web/quotes.js");

const DEMO1 = "paldbDEMO1";
const DEMO2 = "paldbDEMO2";

test("the quotation tabs in Chromium", {timeout: 290000}, async (t) => {
  const {mailDir, api, page} = await openApp(t, {prefix: "lumeo-webquotes-", sample: "web-sample-quotes",
    companies: [DEMO2], mailbox: true});
  const mails = () => sentMails(mailDir);

  await t.test("the Quotations tab lists, sends a first follow-up and records a decision", async () => {
    await page.click('#menu [data-page="ar"]');
    await page.click('#tabs .tab[data-tab="quotes"]');
    const form = ".qt-form";
    await page.waitForSelector(form + " .qt-load");
    // The ticked company comes first; 90 days until another window is chosen.
    assert.equal(await page.inputValue(form + ' [name="db"]'), DEMO2);
    assert.equal(await page.inputValue(form + ' [name="days"]'), "90");
    await page.locator(form + ' [name="days"]').selectOption("365");
    await page.click(form + " .qt-load");
    await page.waitForSelector(".qt-table", {timeout: 120000});

    const answer = await api("quotes/list", {DB: DEMO2, Kind: "QUOTE", Days: 365});
    const plans = answer.plans;
    assert.ok(plans.length > 3, plans.length + " quotations");
    assert.equal(await page.locator(".qt-table tbody tr").count(), plans.length);
    const marks = await page.locator(".qt-counts .qt-mark").allTextContents();
    assert.deepEqual(marks, QUOTE_MARKS.map(([state, label]) => label + " " + (answer.counts[state] || 0)));
    const statuses = await page.locator(".qt-table tbody tr td:nth-child(8)").evaluateAll((tds) =>
      tds.map((td) => td.firstChild ? td.firstChild.textContent : ""));
    assert.deepEqual(statuses, plans.map(quoteStatus));
    const ticks = page.locator(".qt-tick");
    const tickable = plans.filter(quoteTickable);
    assert.ok(tickable.length >= 2, "tickable " + tickable.length);
    assert.equal(await ticks.count(), tickable.length);
    await page.screenshot({path: path.join(SHOTS, "quotes.png"), fullPage: true});

    // Only the first stays ticked.
    for (let i = 1; i < tickable.length; i++) await ticks.nth(i).uncheck();
    const first = tickable[0];
    await page.click(".qt-send");
    const dlg = page.locator("#dialogs .modal");
    await dlg.locator(".qt-lines div").first().waitFor({timeout: 60000});
    assert.equal(await dlg.locator("h3").textContent(), "Follow-ups");
    assert.equal(await dlg.locator(".qt-lines").textContent(), first.doc + ": follow-up 1 sent to " + first.email);
    await dlg.locator(".qt-close").click();
    const got = mails();
    assert.equal(got.length, 1);
    assert.match(got[0].subject, new RegExp("^Quotation " + first.doc + " from Demo Zimbabwe Gold"));
    await waitFor("the list again", async () => {
      const rows = await page.locator(".qt-table tbody tr").evaluateAll((trs) => trs.map((tr) => tr.cells[1].textContent + "|" + tr.cells[7].textContent));
      // The first step is logged: waiting, or the second step due for a quotation 14 days old.
      return rows.some((r) => r.startsWith(first.doc + "|") && r.endsWith("1 sent") && !r.includes("Follow-up 1"));
    }, 60000);

    // A decision with a note: the quotation is decided and the note shows under the choice.
    const second = tickable[1];
    const row = page.locator(".qt-table tbody tr", {has: page.locator("td:nth-child(2)", {hasText: second.doc})});
    await row.locator(".qt-decision").selectOption("accepted");
    const q = page.locator("#dialogs .ask");
    await q.waitFor();
    assert.equal(await q.locator("p").textContent(), "Note (optional) for " + second.doc + ":");
    await q.locator(".ask-input").fill("signed the order");
    await q.locator(".ask-yes").click();
    await page.waitForFunction((doc) => document.querySelector("#toasts").textContent.includes("Decision saved for " + doc), second.doc);
    await waitFor("the decided row", async () => {
      const text = await row.textContent().catch(() => "");
      return text.includes("Decided") && text.includes("signed the order");
    }, 60000);
    const after = await api("quotes/list", {DB: DEMO2, Kind: "QUOTE", Days: 365});
    assert.equal(after.plans.find((p) => p.doc === second.doc).decision.decision, "accepted");

    // The wording window shows the pair in use.
    await page.click(".qt-wording");
    const w = page.locator("#dialogs .modal");
    await w.locator('[name="s0"]').waitFor();
    assert.equal(await w.locator('[name="s0"]').inputValue(), "Quotation {QuoteNo} from {Company} - your decision");
    assert.equal(await w.locator('[name="s1"]').inputValue(), "Following up: quotation {QuoteNo} - {Company}");
    await page.screenshot({path: path.join(SHOTS, "quotes-wording.png")});
    await w.locator(".qt-cancel").click();

    await page.click(form + " .qt-pdf");
    const saved = await lastSaved(page);
    assert.match(path.basename(saved), /^Quotations and follow-ups - Demo Zimbabwe Gold \(Pvt\) Ltd \d{4}-\d{2}-\d{2}\.pdf$/);
    assert.equal(fs.readFileSync(saved).subarray(0, 4).toString(), "%PDF");
  });

  await t.test("the Sales orders tab, and IT telling where the quotations are", async () => {
    await page.click('#tabs .tab[data-tab="orders"]');
    const form = ".qt-form";
    await page.waitForSelector(form + " .qt-load");
    await page.locator(form + ' [name="db"]').selectOption(DEMO1);
    await page.locator(form + ' [name="days"]').selectOption("365");
    await page.click(form + " .qt-load");
    await page.waitForSelector(".qt-table", {timeout: 120000});
    const answer = await api("quotes/list", {DB: DEMO1, Kind: "ORDER", Days: 365});
    assert.ok(answer.orders.length > 0);
    assert.equal(await page.locator(".qt-table tbody tr").count(), answer.orders.length);
    const firstRow = await page.locator(".qt-table tbody tr").first().evaluate((tr) => Array.from(tr.cells).map((c) => c.textContent));
    assert.equal(firstRow[0], answer.orders[0].doc);
    assert.equal(firstRow[6], (answer.orders[0].delivery || []).join(", ").replace(/\r\n/g, "\n"));
    await page.screenshot({path: path.join(SHOTS, "orders.png"), fullPage: true});

    // Quotations switched off for the company: the reason, and for IT the way to say where they are.
    await api("quotes/data/set", {DB: DEMO1, Area: "QT_HEAD", Field: "TABLE", Value: "-"});
    await page.click('#tabs .tab[data-tab="quotes"]');
    await page.waitForSelector(form + " .qt-load");
    await page.locator(form + ' [name="db"]').selectOption(DEMO1);
    await page.click(form + " .qt-load");
    await page.waitForSelector(".qt-missing", {timeout: 120000});
    assert.match(await page.textContent(".qt-missing"), /quotations are switched off for this company/);
    await page.click(".qt-fix");
    const dlg = page.locator("#dialogs .modal");
    await dlg.locator('[name="TABLE"]').waitFor();
    assert.equal(await dlg.locator("h3").textContent(), "Where Klipboard keeps quotations");
    await dlg.locator('[name="TABLE"]').fill("tblQuote");
    await dlg.locator(".qt-save").click();
    await page.waitForSelector(".qt-counts", {timeout: 120000});
    assert.equal(await page.locator(".qt-missing").count(), 0);
  });
});
