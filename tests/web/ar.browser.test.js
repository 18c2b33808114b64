// The Accounts Receivable and Accounts Payable pages in headless Chromium against the program's
// desktop server and a stand-in SQL Server of this test with the sample companies (the own
// database as the store): the ageing tiles against the sample generator's own ageing (ageing.tsv),
// an e-mail saved from a row, a follow-up note with its next action, the Follow-ups tab, an export,
// and the payables side.
//
// Environment: LUMEO_BUILD (the build folder), LUMEO_SHOTS (where screenshots are kept).
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("fs");
const path = require("path");

const {execFileSync} = require("child_process");
const {openApp, money, SHOTS, lastSaved, sentMails} = require("./harness");

const DEMO1 = "paldbDEMO1";

// ageing.tsv: "db|side" -> {key: amount in cents}, and the as-at day.
function readAgeing(file) {
  const at = {};
  let asAt = "";
  for (const line of fs.readFileSync(file, "utf8").split("\n").slice(1)) {
    if (!line) continue;
    const [db, side, day, key, amount] = line.split("\t");
    (at[db + "|" + side] = at[db + "|" + side] || {})[key] = Math.round(Number(amount) * 100);
    asAt = day;
  }
  return {at, asAt};
}

test("the receivables and payables pages in Chromium", {timeout: 290000}, async (t) => {
  const {sample, api, page, sql, mailDir} = await openApp(t, {prefix: "lumeo-webar-", sample: "web-sample-ar",
    companies: [DEMO1], mailbox: true, viewport: {width: 1500, height: 1000}});
  const {at, asAt} = readAgeing(path.join(sample, "ageing.tsv"));
  const ar = at[DEMO1 + "|AR"];
  const ap = at[DEMO1 + "|AP"];

  let account = "";
  await t.test("the ageing shows the generator's buckets and saves a row's e-mail", async () => {
    await page.click('#menu [data-page="ar"]');
    await page.waitForSelector(".ar-form .ar-load");
    await page.fill('.ar-form [name="asAt"]', asAt);
    await page.click(".ar-form .ar-load");
    await page.waitForSelector(".ar-tiles", {timeout: 120000});
    const tiles = await page.locator(".ar-tile b").allTextContents();
    assert.deepEqual(tiles, ["B0", "B1", "B2", "B3", "B4", "B5", "TOTAL"].map((k) => money(ar[k])));
    assert.equal(await page.locator(".ar-parties tbody tr[data-i]").count(), ar.PARTIES / 100);
    assert.match(await page.textContent(".ar-gl"), /Trade and other receivables \(balance sheet, TOR\)/);

    // Searching by account leaves that customer; changing its e-mail saves it at once.
    const row = page.locator(".ar-parties tbody tr[data-i]").first();
    account = (await row.locator("td").nth(2).textContent()).trim();  // after the statement tick and the name
    await page.fill(".ar-search", account);
    assert.equal(await page.locator(".ar-parties tbody tr[data-i]").count(), 1);
    await page.screenshot({path: path.join(SHOTS, "ar-ageing.png"), fullPage: true});
    await page.fill(".ar-parties .ar-mail", "accounts@customer.example");
    await page.press(".ar-parties .ar-mail", "Tab");
    await page.waitForSelector("#toasts .toast:has-text('Saved for " + account + "')");
    const l = await api("ledger?side=AR&db=" + DEMO1);
    assert.equal(l.ledger.parties.find((p) => p.account === account).email, "accounts@customer.example");

    await page.click(".ar-form .ar-pdf");
    const saved = await lastSaved(page);
    assert.ok(path.basename(saved).startsWith("Accounts Receivable ageing - "), saved);
    assert.ok(saved.endsWith(" " + asAt + ".pdf"), saved);
  });

  await t.test("statements for ticked customers, and a customer's invoice copy and statement", async () => {
    await page.fill(".ar-search", "");
    await page.click(".ar-list .ar-stmt-pdf");
    await page.waitForSelector("#toasts .toast:has-text('Tick the customers first')");
    assert.equal(await page.locator("#dialogs .ar-stmt-window").count(), 0);
    const ticks = page.locator(".ar-parties tbody tr[data-i] .ar-tick");
    await ticks.nth(0).check();
    await ticks.nth(1).check();
    await page.click(".ar-list .ar-stmt-pdf");
    await page.waitForSelector("#dialogs .ar-stmt-window", {timeout: 120000});
    const lines = await page.locator("#dialogs .ar-stmt-lines li").allTextContents();
    assert.equal(lines.length, 2, JSON.stringify(lines));
    for (const x of lines) assert.ok(x.includes(": saved ") && x.endsWith(" " + asAt + ".pdf"), x);
    await page.screenshot({path: path.join(SHOTS, "ar-statements.png")});
    await page.click("#dialogs .ar-stmt-window .ar-close");
    await page.evaluate(() => { document.querySelector("#saved").innerHTML = ""; });

    // No invoice folder is set up: the copy is made from the invoice details.
    await page.fill(".ar-search", account);
    await page.click(".ar-parties .ar-open");
    await page.waitForSelector("#dialogs .ar-items-window");
    await page.locator("#dialogs .ar-items-window .ar-inv").first().click();
    await page.waitForSelector("#toasts .toast:has-text('Invoice copy made: ')", {timeout: 60000});
    await page.screenshot({path: path.join(SHOTS, "ar-invoice-copy.png")});
    const copy = await lastSaved(page);
    assert.ok(path.basename(copy).startsWith("Invoice "), copy);
    await page.click("#dialogs .ar-items-window .ar-one-pdf");
    const one = await lastSaved(page);
    // Its statement was saved with the ticked ones already: this one carries the time.
    assert.ok(path.basename(one).startsWith("Statement " + account + " " + asAt), one);
    await page.click("#dialogs .ar-items-window .ar-close");
  });

  await t.test("a follow-up note with a next action puts the customer on today's call list", async () => {
    await page.fill(".ar-search", account);
    await page.click(".ar-parties .ar-open");
    await page.waitForSelector("#dialogs .ar-items-window");
    await page.click("#dialogs .ar-notes-btn");
    await page.waitForSelector("#dialogs .ar-notes-window");
    const dlg = page.locator("#dialogs .ar-notes-window");
    // A note without text is refused in the program's words; nothing is stored.
    await dlg.locator('[name="kind"]').selectOption("called");
    await dlg.locator(".ar-add-note").click();
    await dlg.locator(".em-error:not([hidden])").waitFor();
    assert.match(await dlg.locator(".em-error").textContent(), /write what happened/i);
    await dlg.locator('[name="text"]').fill("Spoke to the bookkeeper, payment run on Friday");
    const p2 = (n) => String(n).padStart(2, "0");
    const now = new Date();
    await dlg.locator('[name="nextAction"]').fill("Ring back");
    await dlg.locator('[name="nextDate"]').fill(now.getFullYear() + "-" + p2(now.getMonth() + 1) + "-" + p2(now.getDate()));
    await dlg.locator(".ar-add-note").click();
    await page.waitForSelector("#dialogs .ar-notes-window .ar-thread li .ar-note-text:has-text('bookkeeper')");
    assert.match(await page.textContent("#dialogs .ar-state"), /Next: Ring back/);
    await page.screenshot({path: path.join(SHOTS, "ar-notes.png")});
    await page.click("#dialogs .ar-notes-window .ar-close");

    await page.click(".ar-tabs [data-tab='follow']");
    await page.click(".ar-follow-load");
    await page.waitForSelector(".ar-follow-table", {timeout: 120000});
    const rows = await page.locator(".ar-follow-table tbody tr").evaluateAll((trs) => trs.map((tr) => tr.textContent));
    const group = rows.indexOf("To call today");
    assert.ok(group >= 0, JSON.stringify(rows.slice(0, 5)));
    assert.ok(rows[group + 1].includes(account) && rows[group + 1].includes("Ring back (set for "), rows[group + 1]);
    assert.equal(await page.locator(".ar-tile b").first().textContent(), "1");
    await page.screenshot({path: path.join(SHOTS, "ar-followups.png"), fullPage: true});
  });

  await t.test("the Schema check confirms the mapping and lists the VAT columns", async () => {
    await page.click('#menu [data-page="setup"]');
    await page.click("#tabs .tab:has-text('Schema check')");
    await page.waitForSelector(".ar-form .sc-check");
    await page.locator('.ar-form [name="what"]').selectOption("AR");
    await page.click(".ar-form .sc-check");
    await page.waitForSelector(".sc-state", {timeout: 120000});
    assert.equal(await page.textContent(".sc-state"), "Mapping complete - the customer ledger can be read.");
    assert.ok(await page.locator(".sc-fields select").count() >= 20);
    assert.ok(await page.locator(".sc-types tbody tr").count() >= 2);
    await page.screenshot({path: path.join(SHOTS, "ar-schema.png"), fullPage: true});
    await page.locator('.ar-form [name="what"]').selectOption("VAT");
    await page.click(".ar-form .sc-check");
    await page.waitForSelector(".sc-vat", {timeout: 120000});
    assert.match(await page.textContent(".sc-vat p"), /^Found \d+ VAT or tax columns? in \d+ invoice-like tables?\. Busiest tables first\./);
  });

  await t.test("the payables page ages the suppliers", async () => {
    await page.click('#menu [data-page="ap"]');
    await page.waitForSelector(".ar-form .ar-load");
    assert.deepEqual(await page.locator(".ar-tabs button").allTextContents(), ["Ageing", "Payment planning"]);
    await page.fill('.ar-form [name="asAt"]', asAt);
    await page.click(".ar-form .ar-load");
    await page.waitForSelector(".ar-tiles", {timeout: 120000});
    const tiles = await page.locator(".ar-tile b").allTextContents();
    assert.equal(tiles[6], money(ap.TOTAL));
    assert.equal(await page.locator(".ar-parties thead th").first().textContent(), "Supplier");
    assert.equal(await page.locator(".ar-parties .ar-mail").count(), 0);
  });

  // The e-mail log cannot be written (its table is gone) after the first statement went: the window
  // says what went and why it stopped, and the customer e-mailed is no longer ticked, so that
  // sending again reaches only the other one.
  await t.test("statements e-mailed that stop part-way untick the customer that got one", async () => {
    await page.click('#menu [data-page="ar"]');
    await page.waitForSelector(".ar-form .ar-load");
    await page.fill('.ar-form [name="asAt"]', asAt);
    await page.click(".ar-form .ar-load");
    await page.waitForSelector(".ar-tiles", {timeout: 120000});
    const rows = page.locator(".ar-parties tbody tr[data-i]");
    const accts = [];
    for (let i = 0; i < 2; i++) accts.push((await rows.nth(i).locator("td").nth(2).textContent()).trim());
    for (const a of accts) await api("ar/contact", {DB: DEMO1, Account: a, Email: "ap-" + a.toLowerCase() + "@customer.example"});
    await rows.nth(0).locator(".ar-tick").check();
    await rows.nth(1).locator(".ar-tick").check();
    execFileSync("tsql", ["-H", sql.host, "-p", String(sql.port), "-U", sql.login, "-P", sql.password],
      {input: "USE VORAReports\ngo\nDROP TABLE dbo.EmailLog\ngo\n", stdio: ["pipe", "ignore", "ignore"]});
    await page.click(".ar-list .ar-stmt-email");
    await page.click("#dialogs .ask-yes");
    await page.waitForSelector("#dialogs .ar-stmt-stopped:not([hidden])", {timeout: 120000});
    const said = await page.textContent("#dialogs .ar-stmt-stopped");
    assert.match(said, new RegExp("^Stopped: the e-mail went to ap-" + accts[0].toLowerCase() +
      "@customer\\.example, but it could not be written to the e-mail log: .*no longer ticked, so sending again " +
      "reaches only the others\\.$"), said);
    assert.equal(await page.locator("#dialogs .ar-stmt-lines li").count(), 1);
    await page.screenshot({path: path.join(SHOTS, "ar-statements-stopped.png")});
    await page.click("#dialogs .ar-stmt-window .ar-close");
    assert.equal(await rows.nth(0).locator(".ar-tick").isChecked(), false);
    assert.equal(await rows.nth(1).locator(".ar-tick").isChecked(), true);
    assert.equal(sentMails(mailDir).length, 1);
    await api("install", {});
  });
});
