// The Financial Statements page, its drill-down window and e-mail dialog, the management pack page
// and the groups card of Setup, in headless Chromium against the program's desktop server, a
// stand-in SQL Server of this test with the sample companies, and the test SMTP servers of the
// mailer tests. The figures on screen are checked against what the sample generator expects
// (expected.tsv beside its scripts), which shares no code with the statement procedure.
//
// Environment: LUMEO_BUILD (the build folder), LUMEO_SHOTS (where screenshots are kept).
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("fs");
const path = require("path");

const {openApp, sentMails, sendEmail, readExpected, money, SHOTS, waitFor, lastSaved} = require("./harness");

const DEMO1 = "paldbDEMO1";
const DEMO2 = "paldbDEMO2";

// The statement table on screen: its columns and rows with their cell texts.
async function screenTable(page) {
  return page.evaluate(() => {
    const cols = Array.from(document.querySelectorAll(".st-table thead th[data-key]")).map((th) => th.dataset.key);
    const rows = Array.from(document.querySelectorAll(".st-table tbody tr")).map((tr) => ({
      type: tr.dataset.type, line: tr.dataset.line || "", account: tr.dataset.account || "",
      cells: Array.from(tr.querySelectorAll("td.amt")).map((td) => td.textContent),
    }));
    return {cols, rows};
  });
}

// Every line and total of the expected figures, against the first row of that line on screen.
function compareFigures(exp, table, o) {
  const {dbs, period, statement, layout} = o;
  const codes = new Set();
  for (const k of exp.at.keys()) {
    const [db, p, st, code] = k.split("|");
    if (dbs.includes(db) && p === period && st === statement) codes.add(code);
  }
  assert.ok(codes.size > 5, "expected figures for " + statement);
  let checked = 0;
  for (const code of codes) {
    const get = (db, key) => ((exp.at.get([db, period, statement, code].join("|")) || {})[key]) || 0;
    const want = (key) => {
      if (key === "~TOTAL") return dbs.reduce((t, db) => t + get(db, "~TOTAL"), 0);
      if (layout === "COMPANY") return get(key, "~TOTAL");
      return dbs.reduce((t, db) => t + get(db, key), 0);
    };
    const row = table.rows.find((r) => r.line === code && ["L", "T", "U"].includes(r.type) && r.cells.some((c) => c !== ""));
    if (!row) {
      for (const key of table.cols) assert.equal(want(key), 0, statement + " " + code + " is missing, column " + key);
      continue;
    }
    table.cols.forEach((key, i) => {
      // Department columns have no expected figures of their own; their total has.
      if (layout === "DEPARTMENT" && key !== "~TOTAL") return;
      assert.equal(row.cells[i], money(want(key)), statement + " " + layout + " " + code + " column " + key);
      checked++;
    });
  }
  return checked;
}

test("the Financial Statements page in Chromium", {timeout: 290000}, async (t) => {
  // An administrator with the own database, both companies ticked, and a mailbox to send from.
  const {sample, mailDir, api, base, token, page} = await openApp(t, {prefix: "lumeo-webfs-",
    sample: "web-sample-statements", companies: [DEMO1, DEMO2], mailbox: true});
  const exp = readExpected(path.join(sample, "expected.tsv"));
  const month = exp.periods.month;
  const form = ".fs-form";

  // Runs the form as it stands and waits for the new statement.
  async function runReport() {
    await page.evaluate(() => { const t = document.querySelector(".st-table"); if (t) t.classList.add("old"); });
    await page.click(".fs-run");
    await page.waitForSelector(".st-table:not(.old)", {timeout: 120000});
  }
  async function choose(o) {
    for (const [name, value] of Object.entries(o)) {
      const el = page.locator(form + ' [name="' + name + '"]');
      if (name === "startDate" || name === "finishDate") await el.fill(value);
      else await el.selectOption(value);
    }
  }

  await t.test("the form: its choices, the ticked companies and the sentence that follows them", async () => {
    await page.click('#menu [data-page="reports"]');
    await page.waitForSelector(form + " .fs-run");
    const picks = await page.locator(form + ' [name="company"] option').allTextContents();
    assert.deepEqual(picks, ["Ticked companies (2, consolidated)", "All companies (consolidated)", "Demo Trading (Pvt) Ltd",
      "Demo Zimbabwe Gold (Pvt) Ltd"]);
    assert.match(await page.textContent(form + " .co-ticked"), /^Ticked: Demo Trading \(Pvt\) Ltd, Demo Zimbabwe Gold \(Pvt\) Ltd Change$/);
    assert.equal(await page.inputValue(form + ' [name="columns"]'), "CURRENCY");
    // Year to date from the first ticked company's year start.
    const state = await (await fetch(base + "/api/state", {headers: {"X-VORA-Token": token}})).json();
    const demo1 = state.companies.find((c) => c.db === DEMO1);
    assert.equal(await page.inputValue(form + ' [name="startDate"]'), demo1.yearStart.slice(0, 10));
    await page.click(form + ' .periods a[data-period="lastmonth"]');
    const now = new Date();
    const first = new Date(now.getFullYear(), now.getMonth() - 1, 1);
    assert.equal(await page.inputValue(form + ' [name="startDate"]'),
      first.getFullYear() + "-" + String(first.getMonth() + 1).padStart(2, "0") + "-01");
    // The ticked companies keep their books in USD and ZIG: the sentence says that nothing adds them up.
    const apart = "the companies keep their books in different home currencies, and amounts in different currencies are never added up.";
    await choose({currencies: "USD"});
    assert.equal(await page.textContent(form + " .shows"), "This report shows: A column for each currency, showing amounts as entered " +
      "(not converted), without a converted total: " + apart + " Only USD transactions.");
    await choose({currencies: "ALL", columns: "COMPANY"});
    assert.equal(await page.textContent(form + " .shows"), "This report shows: A column for each company, all currencies converted to " +
      "its own home currency, without a consolidated total: " + apart);
    await choose({company: DEMO2});
    assert.match(await page.textContent(form + " .shows"), /A column for each company, all currencies converted to ZIG, then the consolidated total\./);
    await choose({company: DEMO1 + ";" + DEMO2});
  });

  await t.test("IS_IFRS and BS_IFRS for a month, in every column layout, show the expected figures", async () => {
    let checked = 0;
    for (const statement of ["IS_IFRS", "BS_IFRS"]) {
      for (const layout of ["SINGLE", "CURRENCY", "DEPARTMENT", "COMPANY"]) {
        await choose({statement, company: DEMO1 + ";" + DEMO2, columns: layout, startDate: month.start, finishDate: month.finish});
        await runReport();
        const table = await screenTable(page);
        // USD and ZIG books side by side: no column adds the two currencies up.
        assert.ok(!table.cols.includes("~TOTAL"), layout + ": " + table.cols.join(","));
        if (layout === "SINGLE") assert.ok(table.cols.includes("USD") && table.cols.includes("ZIG"), table.cols.join(","));
        if (layout === "COMPANY") {
          assert.deepEqual(table.cols, [DEMO1, DEMO2]);
          assert.deepEqual(await page.locator(".st-table thead th[data-key]").allTextContents(),
            ["Demo Trading (Pvt) Ltd (USD)", "Demo Zimbabwe Gold (Pvt) Ltd (ZIG)"]);
        }
        checked += compareFigures(exp, table, {dbs: [DEMO1, DEMO2], period: "month", statement, layout});
        if (statement === "BS_IFRS" && layout === "CURRENCY") await page.screenshot({path: path.join(SHOTS, "statement-bs-currency.png"), fullPage: true});
      }
    }
    assert.ok(checked > 100, checked + " figures checked");
    // The grand totals carry their double rule; the statement's own texts head it.
    assert.ok(await page.locator('.st-table tr.grand[data-line="NA"]').count() >= 1);
    assert.match(await page.textContent(".stmt .st-title"), /Statement of Financial Position/);
  });

  await t.test("a line opens to its categories and accounts, and closing it closes what is inside", async () => {
    await choose({statement: "IS_IFRS", company: DEMO1, columns: "SINGLE", startDate: month.start, finishDate: month.finish});
    await runReport();
    const rev = page.locator('.st-table tr[data-line="REV"][data-type="L"] .tog.on');
    assert.equal((await rev.textContent()).trim(), "+");
    await rev.click();
    await page.waitForSelector('.st-table tr[data-line="REV"][data-type="C"]');
    const cat = page.locator('.st-table tr[data-line="REV"][data-type="C"] .tog.on').first();
    await cat.click();
    await page.waitForSelector('.st-table tr[data-line="REV"][data-type="A"]');
    let table = await screenTable(page);
    // The line keeps its figure while it is open.
    const line = table.rows.find((r) => r.line === "REV" && r.type === "L").cells[0];
    assert.equal(line, money(exp.at.get([DEMO1, "month", "IS_IFRS", "REV"].join("|"))["~TOTAL"]));
    await page.screenshot({path: path.join(SHOTS, "statement-open-line.png"), fullPage: true});
    await page.locator('.st-table tr[data-line="REV"][data-type="L"] .tog.on').click();
    await page.waitForFunction(() => !document.querySelector('.st-table tr[data-line="REV"][data-type="C"]'));
    await page.locator('.st-table tr[data-line="REV"][data-type="L"] .tog.on').click();
    await page.waitForSelector('.st-table tr[data-line="REV"][data-type="C"]');
    assert.equal(await page.locator('.st-table tr[data-line="REV"][data-type="A"]').count(), 0);
    // Open all and Close all.
    await page.click(".st-openall");
    await page.waitForFunction(() => document.querySelectorAll('.st-table tr[data-type="C"]').length > 3);
    await page.click(".st-closeall");
    await page.waitForFunction(() => !document.querySelector('.st-table tr[data-type="C"]'));
    table = await screenTable(page);
    assert.ok(table.rows.some((r) => r.line === "REV"));
    // A new Detail asks again at once, without Run.
    await page.selectOption(form + ' [name="detail"]', "1");
    await page.waitForSelector('.st-table tr[data-type="A"]');
    await page.selectOption(form + ' [name="detail"]', "0");
    await page.waitForFunction(() => !document.querySelector('.st-table tr[data-type="A"]'));
  });

  await t.test("a figure drills to its journal lines, by account and all lines, and both export", async () => {
    const want = money(exp.at.get([DEMO1, "month", "IS_IFRS", "REV"].join("|"))["~TOTAL"]);
    await page.locator('.st-table tr[data-line="REV"][data-type="L"] td.drill').first().click();
    await page.waitForSelector(".drill-win .dr-acc");
    assert.equal(await page.textContent(".drill-win .kicker"), "Transactions");
    assert.match(await page.textContent(".drill-win .dr-info"), /^[\d,]+ lines$/);
    const chips = await page.locator(".drill-win .chip").allTextContents();
    assert.equal(chips.length, 3);
    const total = page.locator(".drill-win .by-acc tr.total td.amt");
    // The lines behind revenue net to the figure (credits over debits).
    const net = (await total.nth(3).textContent()).replace(/[()]/g, "");
    assert.equal(net, want.replace(/[()]/g, ""));
    const groups = await page.locator(".drill-win .dr-acc").count();
    await page.click(".drill-win .dr-openall");
    const lines = Number((await total.nth(0).textContent()).replace(/,/g, ""));
    assert.equal(await page.locator(".drill-win .dr-line").count(), lines);
    await page.screenshot({path: path.join(SHOTS, "drill-by-account.png")});
    await page.click(".drill-win .dr-closeall");
    assert.equal(await page.locator(".drill-win .dr-line").count(), 0);
    assert.ok(groups >= 1);

    await page.click('.drill-win .tab[data-view="all"]');
    await page.waitForSelector(".drill-win .dr-grid.all");
    assert.equal(await page.locator(".drill-win .dr-grid.all tbody tr").count(), lines + 1);
    await page.screenshot({path: path.join(SHOTS, "drill-all-lines.png")});
    for (const [btn, head] of [[".dr-pdf", "%PDF"], [".dr-xlsx", "PK"]]) {
      await page.click(".drill-win " + btn);
      const saved = await lastSaved(page);
      assert.match(path.basename(saved), new RegExp("^Transactions REV " + month.finish + "\\." + (head === "PK" ? "xlsx" : "pdf") + "$"));
      assert.equal(fs.readFileSync(saved).subarray(0, head.length).toString(), head);
    }
    await page.click(".drill-win .dr-close");
  });

  await t.test("a BS_IFRS figure drills to the movements of the dates", async () => {
    await choose({statement: "BS_IFRS", company: DEMO1, columns: "SINGLE"});
    await runReport();
    await page.locator('.st-table td.drill').first().click();
    await page.waitForFunction(() => /lines · movements in the selected dates$|No journal lines found/.test(
      (document.querySelector(".drill-win .dr-info") || {}).textContent || ""));
    await page.click(".drill-win .dr-close");
  });

  await t.test("the statement exports as PDF and Excel", async () => {
    for (const [btn, ext, head] of [[".st-pdf", "pdf", "%PDF"], [".st-xlsx", "xlsx", "PK"]]) {
      await page.click(btn);
      const saved = await lastSaved(page);
      assert.equal(path.extname(saved), "." + ext);
      assert.match(path.basename(saved), new RegExp(" - " + month.finish + "\\." + ext + "$"));
      assert.equal(fs.readFileSync(saved).subarray(0, head.length).toString(), head);
    }
  });

  await t.test("the statement is e-mailed; an empty To box is refused without a call", async () => {
    await page.evaluate(() => window.closeModal());
    await page.click(".st-email");
    const dlg = page.locator("#dialogs .email-dialog");
    await dlg.waitFor();
    assert.equal(await dlg.locator(".em-head").textContent(), "Email report");
    assert.match(await dlg.textContent(), /Who is sending\?/);
    const subject = await dlg.locator('[name="subject"]').inputValue();
    assert.match(subject, /^Statement of Financial Position.* - Demo Trading \(Pvt\) Ltd - /);
    assert.match(await dlg.locator('[name="message"]').inputValue(), /^Good day,\n\nPlease find attached the Statement of Financial Position/);
    await dlg.locator('[name="senderName"]').fill("Rudo Moyo");
    await dlg.locator('[name="senderEmail"]').fill("rudo at example");
    await dlg.locator(".em-smtp").click();
    assert.equal(await dlg.locator(".em-error").textContent(), "Your email address does not look right. Check it in the 'Who is sending?' box.");
    await dlg.locator('[name="senderEmail"]').fill("rudo@example.com");
    let calls = 0;
    page.on("request", (r) => { if (r.url().includes("/api/statement/export")) calls++; });
    await dlg.locator(".em-smtp").click();
    assert.equal(await dlg.locator(".em-error").textContent(), "Type who the email goes to in the To box.");
    assert.equal(calls, 0);
    await dlg.locator('[name="to"]').fill("board@example.com");
    await dlg.locator('[name="excel"]').check();
    await page.screenshot({path: path.join(SHOTS, "email-dialog.png")});
    await sendEmail(page);
    assert.equal(await page.locator("#dialogs .email-dialog").count(), 0);
    const sent = sentMails(mailDir);
    assert.equal(sent.length, 1);
    const msg = sent[0];
    assert.equal(msg.subject, subject);
    assert.deepEqual(msg.rcptTos.sort(), ["board@example.com", "rudo@example.com"]);
    const names = msg.parts.filter((p) => p.filename).map((p) => p.filename);
    assert.equal(names.length, 2);
    assert.match(names[0], new RegExp(" - " + month.finish + "\\.pdf$"));
    assert.match(names[1], /\.xlsx$/);
    // The sender is kept: the next dialog names it.
    await page.click(".st-email");
    await dlg.waitFor();
    assert.match(await dlg.locator(".em-sender").textContent(), /^Sent by Rudo Moyo <rudo@example.com>\. Replies come to you and you get a copy\. Change$/);
    assert.match(await dlg.locator('[name="message"]').inputValue(), /Kind regards\nRudo Moyo$/);
    // A draft for the desktop mail program needs no To and is saved beside the exports.
    await dlg.locator(".em-outlook").click();
    await page.waitForFunction(() => /Draft opened in your mail program/.test(document.querySelector("#toasts").textContent));
    assert.equal(path.extname(await lastSaved(page)), ".eml");
    assert.equal(sentMails(mailDir).length, 1);
  });

  await t.test("a company group is saved in the groups card of Setup", async () => {
    await page.evaluate(() => window.closeModal());
    await page.click('#menu [data-page="setup"]');
    await page.waitForSelector(".card.groups .gr-newco");
    await page.waitForFunction(() => /No groups yet\./.test(document.querySelector(".card.groups").textContent));
    await page.click(".gr-newco");
    const dlg = page.locator("#dialogs .modal");
    assert.equal(await dlg.locator("h3").textContent(), "Company group");
    assert.deepEqual(await dlg.locator(".gr-choice span").allTextContents(), ["Demo Trading (Pvt) Ltd", "Demo Zimbabwe Gold (Pvt) Ltd"]);
    await dlg.locator('[name="groupName"]').fill("Gold");
    await dlg.locator(".gr-choice", {hasText: "Demo Zimbabwe Gold"}).locator("input").check();
    await dlg.locator(".gr-save").click();
    await page.waitForFunction(() => /Group saved/.test(document.querySelector("#toasts").textContent));
    assert.equal(await page.textContent(".card.groups .gr-row"), "Gold: " + DEMO2 + " edit");
    await page.click(".card.groups .gr-edit");
    await page.waitForSelector("#dialogs .gr-choice");
    assert.equal(await page.locator("#dialogs .gr-choice input:checked").count(), 1);
    await page.click("#dialogs .gr-cancel");
  });

  await t.test("the pack page follows its job to the end, for a group over the group's own companies", async () => {
    await page.evaluate(() => window.closeModal());
    await page.click('#menu [data-page="pack"]');
    await page.waitForSelector(".pack-form .pk-build");
    assert.equal(await page.textContent(".pack-form h2"), "Excel management pack");
    assert.equal(await page.locator('.pack-form [name="withAR"]').isChecked(), true);
    assert.equal(await page.locator('.pack-form [name="byCompany"]').isChecked(), false);
    await page.selectOption('.pack-form [name="company"]', "G:Gold");
    const sent = page.waitForRequest((r) => r.url().endsWith("/api/pack"));
    await page.click(".pack-form .pk-build");
    const body = JSON.parse((await sent).postData());
    assert.equal(body.company, "G:Gold");
    assert.deepEqual(body.companyDbs, [DEMO2]);
    assert.equal(body.email, undefined);
    await page.waitForSelector(".pack-form .pk-progress:not([hidden])");
    assert.equal(await page.locator(".pack-form .pk-build").isDisabled(), true);
    // The job reads some thirty statements of the group's company; slow machines take minutes.
    await page.waitForFunction(() => document.querySelector(".pack-form .pk-result").textContent !== "",
                               null, {timeout: 300000});
    assert.equal(await page.textContent(".pack-form .pk-result"), "Pack saved.");
    assert.equal(await page.locator(".pack-form .pk-result.error").count(), 0);
    assert.match(await page.textContent(".pack-form .pk-step"), / - \d+%$/);
    assert.equal(await page.locator(".pack-form .pk-build").isDisabled(), false);
    await page.screenshot({path: path.join(SHOTS, "pack-page.png")});

    // Build and email: the dialog of the pack has no attachment choices and closes for the build.
    await page.click(".pack-form .pk-email");
    const dlg = page.locator("#dialogs .email-dialog");
    await dlg.waitFor();
    assert.equal(await dlg.locator(".em-head").textContent(), "Email management pack");
    assert.equal(await dlg.locator('[name="subject"]').inputValue(), "");
    assert.equal(await dlg.locator('[name="pdf"], .em-outlook').count(), 0);
    assert.match(await dlg.locator('[name="message"]').inputValue(), /Please find attached the management pack\./);
    await dlg.locator('[name="to"]').fill("board@example.com");
    const mailed = page.waitForRequest((r) => r.url().endsWith("/api/pack"));
    await dlg.locator(".em-smtp").click();
    const withMail = JSON.parse((await mailed).postData());
    assert.equal(withMail.email.to, "board@example.com");
    assert.equal(withMail.email.senderEmail, "rudo@example.com");
    assert.equal(await page.locator("#dialogs .email-dialog").count(), 0);
    await page.waitForFunction(() => document.querySelector(".pack-form .pk-result").textContent !== "",
                               null, {timeout: 300000});
  });

  await t.test("with nothing ticked the ticked choice stands for every company", async () => {
    await api("selection", {Companies: []});
    await page.reload();
    await page.waitForSelector("#status .dot.on");
    await page.click('#menu [data-page="reports"]');
    await page.waitForSelector(form + " .fs-run");
    assert.equal(await page.textContent(form + " .co-ticked"), "Nothing ticked yet. Change");
    const first = page.locator(form + ' [name="company"] option').first();
    assert.equal(await first.textContent(), "Ticked companies (2, consolidated)");
    assert.equal(await first.getAttribute("value"), DEMO1 + ";" + DEMO2);
  });
});
