// The Treasury Position page in headless Chromium against the program's desktop server and a
// stand-in SQL Server of this test with the sample companies: the daily position at a month end,
// whose section totals are checked against the sample generator's own balance sheet
// (expected.tsv), the accounts under a line, the comment, the PDF and the e-mail, the new-account
// recipients, and the position over a few days.
//
// Environment: LUMEO_BUILD (the build folder), LUMEO_SHOTS (where screenshots are kept).
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("fs");
const path = require("path");

const {openApp, sentMails, sendEmail, readExpected, money, SHOTS, waitFor, lastSaved} = require("./harness");

const DEMO1 = "paldbDEMO1";
const DEMO1_NAME = "Demo Trading (Pvt) Ltd";
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const dayText = (ymd) => {
  const [y, m, d] = ymd.split("-").map(Number);
  return String(d).padStart(2, "0") + " " + MONTHS[m - 1] + " " + y;
};

test("the Treasury Position page in Chromium", {timeout: 290000}, async (t) => {
  const {sample, mailDir, call, api, page} = await openApp(t, {prefix: "lumeo-webpos-", sample: "web-sample-position",
    companies: [DEMO1], mailbox: true});
  const exp = readExpected(path.join(sample, "expected.tsv"));
  const month = exp.periods.month;

  // The generator's balance sheet at the month end, as the position's sections sum it.
  const bs = (line) => ((exp.at.get([DEMO1, "month", "BS_IFRS", line].join("|")) || {})["~TOTAL"]) || 0;

  await t.test("the daily position shows the generator's balance sheet at a month end", async () => {
    await page.click('#menu [data-page="position"]');
    const form = ".pos-daily-form";
    await page.waitForSelector(form + " .pos-run");
    const tabs = await page.locator(".pos-tabs .tab").allTextContents();
    assert.deepEqual(tabs, ["Daily position", "Over a period", "Liquidity statement", "Mapping and title"]);
    assert.equal(await page.locator('.pos-top [name="db"]').inputValue(), DEMO1);
    await page.fill(form + ' [name="date"]', month.finish);
    await page.click(form + " .pos-run");
    await page.waitForSelector(".pos-daily .pos-table", {timeout: 120000});
    const total = async (section) => page.locator('.pos-table tr.pos-total[data-section="' + section + '"] td.amt').allTextContents();
    assert.equal((await total("CASH"))[0], money(bs("CASH")));
    assert.equal((await total("RECV"))[0], money(bs("TOR") + bs("OCA")));
    assert.equal((await total("SEMI"))[0], money(bs("INV")));
    assert.equal((await page.locator(".pos-table tr.pos-control td.amt").allTextContents())[0], "-");
    assert.match(await page.textContent(".pos-what"), new RegExp("^Position at " + dayText(month.finish) + " against "));

    // The accounts of a line open under it.
    const line = page.locator(".pos-table tr.pos-line.pos-opens").first();
    await line.click();
    assert.ok(await page.locator(".pos-table tr.pos-acc:not([hidden])").count() > 0);
    await page.screenshot({path: path.join(SHOTS, "position-daily.png"), fullPage: true});
  });

  await t.test("the comment is saved and printed on the PDF; the report is e-mailed", async () => {
    await page.fill('.pos-comment [name="comment"]', "Cash is ahead of plan.");
    await page.fill('.pos-comment [name="threshold"]', "25000");
    await page.click(".pos-save-comment");
    await page.waitForFunction(() => /Comment saved/.test(document.querySelector("#toasts").textContent));
    const again = await api("position/report", {database: DEMO1, date: month.finish});
    assert.equal(again.report.comment, "Cash is ahead of plan.");
    assert.equal(again.report.threshold, 25000);

    await page.click(".pos-daily-form .pos-pdf");
    const saved = await lastSaved(page);
    assert.equal(path.basename(saved), "Treasury Position " + month.finish + " - " + again.report.title + ".pdf");
    assert.equal(fs.readFileSync(saved).subarray(0, 4).toString(), "%PDF");

    await page.click(".pos-daily-form .pos-email");
    const dlg = page.locator("#dialogs .email-dialog");
    await dlg.waitFor();
    const subject = await dlg.locator('[name="subject"]').inputValue();
    assert.equal(subject, "Treasury Position - " + again.report.title + " - " + dayText(month.finish));
    await dlg.locator('[name="senderName"]').fill("Rudo Moyo");
    await dlg.locator('[name="senderEmail"]').fill("rudo@example.com");
    await dlg.locator('[name="to"]').fill("board@example.com");
    await sendEmail(page);
    const sent = sentMails(mailDir);
    assert.equal(sent.length, 1);
    const msg = sent[0];
    assert.equal(msg.subject, subject);
    assert.deepEqual(msg.parts.filter((p) => p.filename).map((p) => p.filename),
      ["Treasury Position " + month.finish + " - " + again.report.title + ".pdf"]);
  });

  await t.test("the new-account recipients are saved as bare addresses", async () => {
    await page.fill('.pos-recipients [name="to"]', "Jane Doe <jane@example.com>; bob@example.com");
    await page.click(".pos-save-to");
    await waitFor("the saved recipients", async () =>
      (await page.inputValue('.pos-recipients [name="to"]')) === "jane@example.com; bob@example.com", 30000);
    const bad = await call("position/newaccounts", {database: DEMO1, save: "to", text: "nobody@"});
    assert.equal(bad.status, 400);
    assert.equal(bad.data.error, "\"nobody@\" does not look like an email address");
  });

  await t.test("the position over a period has a column per day", async () => {
    await page.click('.pos-tabs .tab[data-tab="period"]');
    const form = ".pos-period-form";
    await page.waitForSelector(form + " .pos-run");
    const [y, m, d] = month.finish.split("-").map(Number);
    const from = new Date(Date.UTC(y, m - 1, d - 2)).toISOString().slice(0, 10);
    await page.fill(form + ' [name="from"]', from);
    await page.fill(form + ' [name="to"]', month.finish);
    await page.check(form + ' [name="sundays"]');
    await page.click(form + " .pos-run");
    await page.waitForSelector(".pos-multi .pos-table", {timeout: 120000});
    const heads = await page.locator(".pos-multi .pos-table thead th.amt").allTextContents();
    assert.equal(heads.length, 4);
    assert.equal(heads[2], dayText(month.finish));
    assert.equal(heads[3], "Movement");
    const cash = await page.locator('.pos-multi tr.pos-total[data-section="CASH"] td.amt').allTextContents();
    assert.equal(cash[2], money(bs("CASH")));
    await page.screenshot({path: path.join(SHOTS, "position-period.png"), fullPage: true});

    await page.click(form + " .pos-xlsx");
    const saved = await lastSaved(page);
    assert.match(path.basename(saved), new RegExp("^Treasury Position daily " + from + " to " + month.finish + " - .*\\.xlsx$"));
    assert.equal(fs.readFileSync(saved).subarray(0, 2).toString(), "PK");
  });
});
