// The bank screens in headless Chromium against the program's desktop server and a stand-in SQL
// Server of this test with the sample companies: the Bank and cash accounts window of the cash
// flow statement, whose opening and closing cash are checked against the sample generator's own
// cash flow figures (expected.tsv), and the Bank Transfers page with its exports and e-mail.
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

test("the bank screens in Chromium", {timeout: 290000}, async (t) => {
  const {sample, mailDir, call, api, base, token, page} = await openApp(t, {prefix: "lumeo-webbank-",
    sample: "web-sample-bank", companies: [DEMO1], mailbox: true});
  const exp = readExpected(path.join(sample, "expected.tsv"));
  const month = exp.periods.month;


  await t.test("the cash flow statement's bank window shows the generator's opening and closing cash", async () => {
    await page.click('#menu [data-page="reports"]');
    const form = ".fs-form";
    await page.waitForSelector(form + " .fs-run");
    await page.locator(form + ' [name="statement"]').selectOption("CF_DIRECT");
    await page.locator(form + ' [name="company"]').selectOption(DEMO1);
    await page.locator(form + ' [name="startDate"]').fill(month.start);
    await page.locator(form + ' [name="finishDate"]').fill(month.finish);
    await page.click(".fs-run");
    await page.waitForSelector(".st-table", {timeout: 120000});
    const btn = page.locator(".st-bank");
    assert.equal(await btn.textContent(), "Bank and cash accounts");
    await btn.click();
    const dlg = page.locator("#dialogs .bank-balances");
    await dlg.locator(".bk-company").waitFor({timeout: 120000});
    assert.equal(await dlg.locator("h3").first().textContent(), "Bank and cash accounts");
    assert.equal(await dlg.locator(".bk-company h3").textContent(), DEMO1_NAME);
    const dayText = (ymd) => {
      const [y, m, d] = ymd.split("-").map(Number);
      return String(d).padStart(2, "0") + " " + ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"][m - 1] + " " + y;
    };
    const before = new Date(Date.UTC(...month.start.split("-").map((x, i) => Number(x) - (i === 1 ? 1 : 0))) - 86400000);
    assert.equal(await dlg.locator(".bk-company .note").textContent(), "Opening as at " +
      dayText(before.toISOString().slice(0, 10)) + ", closing as at " + dayText(month.finish) +
      ". Amounts in USD; a foreign-currency account also shows its own currency.");
    const total = await dlg.locator(".bk-balances tr.total td.amt").allTextContents();
    const cf = (line) => ((exp.at.get([DEMO1, "month", "CF_DIRECT", line].join("|")) || {})["~TOTAL"]) || 0;
    assert.equal(total[0], money(cf("OPEN")));
    assert.equal(total[1], money(cf("CLOSE")));
    assert.equal(total[2], money(cf("CLOSE") - cf("OPEN")));
    // The foreign banks show their own currency; the home banks do not.
    const rows = await dlg.locator(".bk-balances tbody tr:not(.total)").evaluateAll((trs) =>
      trs.map((tr) => Array.from(tr.cells).map((c) => c.textContent)));
    const zar = rows.find((r) => r[2] === "ZAR");
    assert.ok(zar && zar[4] !== "", JSON.stringify(rows));
    assert.ok(rows.some((r) => r[2] === "" && r[3] === "" && r[4] === ""));
    await page.screenshot({path: path.join(SHOTS, "bank-balances.png")});
    await dlg.locator(".bk-xlsx").click();
    const saved = await lastSaved(page);
    assert.equal(path.basename(saved), "Bank and cash balances " + DEMO1_NAME + " " + month.start + " to " + month.finish + ".xlsx");
    assert.equal(fs.readFileSync(saved).subarray(0, 2).toString(), "PK");
    await dlg.locator(".bk-close").click();
  });

  await t.test("the Bank Transfers page lists, filters, saves and e-mails the transfers", async () => {
    await page.click('#menu [data-page="banktx"]');
    const form = ".bk-form";
    await page.waitForSelector(form + " .bk-load");
    const now = new Date();
    const p2 = (n) => String(n).padStart(2, "0");
    assert.equal(await page.inputValue(form + ' [name="from"]'), now.getFullYear() + "-" + p2(now.getMonth() + 1) + "-01");
    assert.equal(await page.inputValue(form + ' [name="to"]'),
      now.getFullYear() + "-" + p2(now.getMonth() + 1) + "-" + p2(now.getDate()));

    // A month without postings.
    await page.fill(form + ' [name="from"]', "2030-01-01");
    await page.fill(form + ' [name="to"]', "2030-01-31");
    await page.click(form + " .bk-load");
    await page.waitForSelector(".bk-none");
    assert.equal(await page.textContent(".bk-none .note"), "No transfers between bank or cash accounts from 01 Jan 2030 to 31 Jan 2030.");

    await page.fill(form + ' [name="from"]', month.start);
    await page.fill(form + ' [name="to"]', month.finish);
    await page.click(form + " .bk-load");
    await page.waitForSelector(".bk-transfers", {timeout: 120000});
    const answer = await api("bank/transfers?db=" + DEMO1 + "&from=" + month.start + "&to=" + month.finish);
    const list = answer.transfers;
    assert.ok(list.length >= 4, list.length + " transfers");
    assert.equal(await page.locator(".bk-list tbody tr").count(), list.length);
    assert.equal(await page.textContent(".bk-count"), list.length + " transfers");
    const cents = list.reduce((s, x) => s + Math.round(x.amount * 100), 0);
    assert.equal(await page.textContent(".bk-total"), "Total USD " + money(cents));
    const users = await page.locator(".bk-user").allTextContents();
    assert.equal(users.length, answer.byUser.length);
    // Each journal posted to a bank and paid out of another: the generator's transfers.
    for (const x of list) {
      assert.equal(x.source, "Transfer", JSON.stringify(x));
      assert.ok(x.from.length && x.to.length);
    }
    // One user's transfers, then a search.
    const who = answer.byUser[0];
    await page.locator('.bk-transfers [name="user"]').selectOption(who.user);
    assert.equal(await page.locator(".bk-list tbody tr").count(), who.count);
    await page.locator('.bk-transfers [name="user"]').selectOption("");
    await page.fill('.bk-transfers [name="search"]', "petty");
    const petty = list.filter((x) => [x.journal, x.reference, x.comment, x.user].some((w) => /petty/i.test(w)) ||
      [...x.from, ...x.to, ...(x.other || [])].some((l) => /petty/i.test(l.account + " " + l.name))).length;
    assert.ok(petty > 0);
    assert.equal(await page.locator(".bk-list tbody tr").count(), petty);
    await page.fill('.bk-transfers [name="search"]', "");
    await page.screenshot({path: path.join(SHOTS, "bank-transfers.png"), fullPage: true});

    await page.click(form + " .bk-pdf");
    const saved = await lastSaved(page);
    assert.equal(path.basename(saved), "Bank transfers " + DEMO1_NAME + " " + month.start + " to " + month.finish + ".pdf");
    assert.equal(fs.readFileSync(saved).subarray(0, 4).toString(), "%PDF");

    await page.click(form + " .bk-email");
    const dlg = page.locator("#dialogs .email-dialog");
    await dlg.waitFor();
    assert.equal(await dlg.locator(".em-head").textContent(), "Email Bank transfers");
    const subject = await dlg.locator('[name="subject"]').inputValue();
    assert.equal(subject, "Bank transfers - " + DEMO1_NAME + " - " + month.start + " to " + month.finish);
    await dlg.locator('[name="senderName"]').fill("Rudo Moyo");
    await dlg.locator('[name="senderEmail"]').fill("rudo@example.com");
    await dlg.locator('[name="to"]').fill("board@example.com");
    await dlg.locator('[name="excel"]').check();
    await sendEmail(page);
    const sent = sentMails(mailDir);
    assert.equal(sent.length, 1);
    const msg = sent[0];
    assert.equal(msg.subject, subject);
    const name = "Bank transfers " + DEMO1_NAME + " " + month.start + " to " + month.finish;
    assert.deepEqual(msg.parts.filter((p) => p.filename).map((p) => p.filename), [name + ".pdf", name + ".xlsx"]);
  });

  await t.test("the export routes default, turn round and name their periods", async () => {
    // No from: the first of the to date's month; a period given backwards is turned round; only
    // "pdf" in lower case makes a PDF.
    let r = await api("bank/transfers/export", {db: DEMO1, from: "", to: month.finish, format: "PDF"});
    assert.equal(path.basename(r.path), "Bank transfers " + DEMO1_NAME + " " + month.finish.slice(0, 8) + "01 to " + month.finish + ".xlsx");
    r = await api("bank/balances/export", {DB: DEMO1, From: month.finish, To: month.start, Format: "pdf"});
    assert.equal(path.basename(r.path), "Bank and cash balances " + DEMO1_NAME + " " + month.start + " to " + month.finish + ".pdf");
    const bad = await call("bank/transfers/export", undefined);
    assert.equal(bad.status, 400);
    const notJson = await fetch(base + "/api/bank/balances/export", {method: "POST",
      headers: {"X-VORA-Token": token, "Content-Type": "application/json"}, body: "{not json"});
    assert.equal(notJson.status, 400);
    assert.match((await notJson.json()).error, /^bad request: /);
  });
});
