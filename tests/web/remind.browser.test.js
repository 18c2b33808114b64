// The Reminders and Sent log tabs of Accounts Receivable in headless Chromium against the program's
// desktop server, a stand-in SQL Server of this test with the sample companies (the own database
// as the store) and the test SMTP servers: the steps edited and saved, the preview against the
// ageing route's own open items, "Send now" in test mode, and the log of what it sent.
//
// Environment: LUMEO_BUILD (the build folder), LUMEO_SHOTS (where screenshots are kept).
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const {execFileSync} = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const {chromium} = require("playwright-core");

const {ROOT, BUILD, SHOTS, readInfo, startStandin, startSmtp, saveMailbox, spawnHost, hostAddress, launchChromium, apiOf, connectAdmin} =
  require("./harness");

const DEMO1 = "paldbDEMO1";
const SAMPLE = path.join(BUILD, "web-sample-remind");

test("the reminder screens in Chromium", {timeout: 290000}, async (t) => {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "lumeo-webremind-"));
  fs.mkdirSync(SHOTS, {recursive: true});
  const sqlStandin = startStandin(tmp);
  const {env, info} = sqlStandin;
  const smtp = startSmtp(tmp);
  let host = null;
  let browser = null;
  t.after(async () => {
    if (browser) await browser.close().catch(() => {});
    if (host && host.exitCode === null) host.kill();
    smtp.stop();
    sqlStandin.stop();
    fs.rmSync(tmp, {recursive: true, force: true});
  });
  execFileSync(path.join(ROOT, "tools/sampledata/load-sample.sh"), [SAMPLE, "--standin", info], {env, stdio: "pipe"});
  const sql = readInfo(info);
  const servers = await smtp.servers();

  host = spawnHost(tmp, ["240000", "2000"], {LUMEO_MAIL_ROOTS: servers.ca});
  const {url, base, token} = await hostAddress(tmp);
  const {api} = apiOf(base, token);
  await connectAdmin(api, sql);
  await api("selection", {Companies: [DEMO1]});
  await saveMailbox(api, servers);
  await api("ar/settings", {"AR.TestMode": "1", "AR.TestTo": "qa@office.example", "AR.MaxPerRun": "2"});

  browser = await launchChromium(chromium, tmp, {width: 1500, height: 1000});
  const page = await browser.newPage();
  await page.goto(url);
  await page.waitForSelector("#status .dot.on");

  await t.test("the steps are edited, kept while steps are added and removed, and saved in order", async () => {
    await page.click('#menu [data-page="ar"]');
    await page.click(".ar-tabs [data-tab='remind']");
    await page.waitForSelector(".rm-step");
    assert.equal(await page.locator(".rm-step").count(), 5, "the five steps of a fresh install");
    const before = await api("ar/rules");
    assert.equal(await page.inputValue('.ar-settings [name="AR.TestTo"]'), "qa@office.example");
    assert.match(await page.textContent(".rm-placeholders"), /\{CustomerName\}.*\{StatementDate\}/);
    // A typed change survives adding a step; the new step has its defaults.
    await page.fill('.rm-step:nth-child(1) [name="subject"]', "First word - {Company}");
    await page.click(".rm-add");
    assert.equal(await page.locator(".rm-step").count(), 6);
    assert.equal(await page.inputValue('.rm-step:nth-child(1) [name="subject"]'), "First word - {Company}");
    assert.equal(await page.inputValue('.rm-step:nth-child(6) [name="days"]'), "90");
    assert.equal(await page.inputValue('.rm-step:nth-child(6) [name="subject"]'), "Reminder - {Company}");
    assert.equal(await page.isChecked('.rm-step:nth-child(6) [name="statement"]'), true);
    assert.equal(await page.isChecked('.rm-step:nth-child(6) [name="invoices"]'), false);
    // Step 6 moves to 3 days: saved, it comes back first.
    await page.fill('.rm-step:nth-child(6) [name="days"]', "3");
    await page.click(".rm-step:nth-child(5) .rm-remove");
    assert.equal(await page.locator(".rm-step").count(), 5);
    await page.click(".rm-save");
    await page.waitForSelector("#toasts .toast:has-text('Reminder steps saved')");
    assert.equal(await page.inputValue('.rm-step:nth-child(1) [name="days"]'), "3");
    assert.equal(await page.inputValue('.rm-step:nth-child(2) [name="subject"]'), "First word - {Company}");
    const rules = await api("ar/rules");
    assert.deepEqual(rules.map((r) => [r.stage, r.daysOverdue]), [[1, 3], [2, 7], [3, 14], [4, 21], [5, 30]]);
    // Each step kept its identity through the page, renumbered or not; the new one has its own, and
    // the removed one's is gone (the reminder log remembers letters by these).
    assert.deepEqual(rules.slice(1).map((r) => r.id), before.slice(0, 4).map((r) => r.id));
    assert.ok(rules[0].id && !before.some((r) => r.id === rules[0].id), rules[0].id);
    await page.screenshot({path: path.join(SHOTS, "ar-reminders.png"), fullPage: true});
  });

  await t.test("the preview lists every customer with an invoice at least 3 days overdue", async () => {
    const l = (await api("ledger?side=AR&db=" + DEMO1)).ledger;
    const want = l.parties.filter((p) => (p.items || []).some((it) => it.openBase > 0 && it.daysOverdue >= 3)).length;
    assert.ok(want > 0);
    await page.click(".rm-preview-btn");
    await page.waitForSelector(".rm-plan, .rm-nothing", {timeout: 120000});
    assert.equal(await page.locator(".rm-plan tbody tr").count(), want);
    assert.ok(await page.locator(".rm-plan tbody tr.rm-go").count() > 0, "test mode: nobody lacks an address");
    await page.locator(".rm-plan").scrollIntoViewIfNeeded();
    await page.screenshot({path: path.join(SHOTS, "ar-reminders-preview.png"), fullPage: true});
  });

  await t.test("Send now asks first, runs as a job and its letters show in the Sent log", async () => {
    await page.click(".rm-send");
    await page.waitForSelector("#dialogs .ask:has-text('Send the due reminders for this company now?')");
    await page.click("#dialogs .ask-yes");
    await page.waitForSelector(".rm-job .rm-step-text:has-text('Finished.')", {timeout: 120000});
    const lines = await page.locator(".rm-lines li").allTextContents();
    assert.equal(lines.filter((x) => / sent \(/.test(x)).length, 2, lines.join("\n"));
    assert.equal(lines[lines.length - 1], "Stopped at 2 emails for this run; the rest go next run.");
    const mails = fs.readdirSync(smtp.dir).filter((f) => /^msg-\d+\.json$/.test(f));
    assert.equal(mails.length, 2);
    const first = JSON.parse(fs.readFileSync(path.join(smtp.dir, mails[0]), "utf8"));
    assert.deepEqual(first.rcptTos, ["qa@office.example"]);
    assert.match(first.subject, /^\[TEST - would go to /);

    await page.click(".ar-tabs [data-tab='log']");
    await page.waitForSelector(".rm-log-table");
    assert.equal(await page.textContent(".rm-log h2"), "Last 300 reminder entries");
    const statuses = await page.locator(".rm-log-table .rm-status").allTextContents();
    assert.ok(statuses.length >= 2 && statuses.every((s) => s === "TEST"), statuses.join(","));
    assert.equal(await page.textContent(".rm-log-table tbody tr td:nth-child(2)"), DEMO1);
    await page.screenshot({path: path.join(SHOTS, "ar-sent-log.png"), fullPage: true});
  });
});
