// The Scheduled Reports screen: its wording helpers under Node, and the page in headless Chromium
// against the program's desktop server, a stand-in SQL Server of this test with the sample
// companies and the test SMTP server: recipients, a schedule made in its window, a test send that
// reaches the mail server, and background sending switched on.
//
// Environment: LUMEO_BUILD (the build folder), LUMEO_SHOTS (where screenshots are kept).
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const {execFileSync} = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");

const {ROOT, BUILD, SHOTS, readInfo, startStandin, startSmtp, spawnHost, hostAddress, launchChromium, apiOf, connectAdmin,
  saveMailbox, waitFor} = require("./harness");
const {schedPeriods, schedPeriodText, schedCompanyText, schedGroups} = require("../../web/sched.js");

const SAMPLE = path.join(BUILD, "web-sample-sched");

test("the screen's words for periods, companies and groups", () => {
  assert.deepEqual(schedPeriods("PROFIT").map((p) => p[0]), ["PREVDAY", "MTD", "LASTMONTH"]);
  assert.deepEqual(schedPeriods("ARAGE"), [["NOW", "As it stands when sent"]]);
  assert.deepEqual(schedPeriods("IS_IFRS").map((p) => p[0]), ["MTD", "LASTMONTH", "YTD"]);
  assert.equal(schedPeriodText("PROFIT", "PREVDAY"), "yesterday");
  assert.equal(schedPeriodText("POSITION", "PREVDAY"), "previous working day");
  assert.equal(schedPeriodText("PACK", "ODD"), "ODD");
  const cos = [{db: "paldbDEMO1", name: "Demo Trading"}, {db: "paldbDEMO2", name: "Demo Gold"}];
  assert.equal(schedCompanyText("ALL", cos), "All companies");
  assert.equal(schedCompanyText("g:Zim", cos), "Group Zim");
  assert.equal(schedCompanyText("PALDBDEMO2;paldbX", cos), "Demo Gold, paldbX");
  assert.deepEqual(schedGroups([{group: " Board "}, {group: "board"}, {group: ""}, {group: "Ops"}]),
    [{label: "Board", count: 2}, {label: "Ops", count: 1}]);
});

test("the Scheduled Reports page in Chromium", {timeout: 280000}, async (t) => {
  const {chromium} = require("playwright-core");
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "lumeo-websched-"));
  fs.mkdirSync(SHOTS, {recursive: true});
  const sqlStandin = startStandin(tmp);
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
  execFileSync(path.join(ROOT, "tools/sampledata/load-sample.sh"), [SAMPLE, "--standin", sqlStandin.info],
    {env: sqlStandin.env, stdio: "pipe"});
  const sql = readInfo(sqlStandin.info);
  const servers = await smtp.servers();
  host = spawnHost(tmp, ["240000", "2000"], {LUMEO_MAIL_ROOTS: servers.ca});
  const {url, base, token} = await hostAddress(tmp);
  const {api} = apiOf(base, token);
  await connectAdmin(api, sql);
  await saveMailbox(api, servers);

  browser = await launchChromium(chromium, tmp, {width: 1360, height: 1000});
  const page = await browser.newPage();
  const pageErrors = [];
  page.on("pageerror", (e) => pageErrors.push(String(e)));
  await page.goto(url);
  await page.waitForSelector("#status .dot.on");
  await page.click('#menu [data-page="sched"]');
  await page.waitForSelector(".sched-list .sched-empty, #page .guard, #page .err-title, #page .notbuilt")
    .catch((e) => assert.fail(e.message + " " + pageErrors.join("; ")));
  assert.ok(await page.locator(".sched-list .sched-empty").count(), await page.textContent("#page"));
  t.after(() => assert.deepEqual(pageErrors, []));
  assert.match(await page.textContent(".sched-sending"), /Sending is off/);

  await t.test("recipients are saved, a group of one among them", async () => {
    await page.fill(".sched-people tr:nth-child(1) .r-name", "Ann Moyo");
    await page.fill(".sched-people tr:nth-child(1) .r-email", "ann@example.com");
    await page.fill(".sched-people tr:nth-child(1) .r-group", "Board");
    await page.click(".r-add");
    await page.fill(".sched-people tr:nth-child(2) .r-name", "Ben Dube");
    await page.fill(".sched-people tr:nth-child(2) .r-email", "ben@example.com");
    await page.click(".r-save");
    await page.waitForFunction(() => /Recipients saved/.test(document.querySelector("#toasts").textContent));
    await page.waitForFunction(() => document.querySelectorAll(".sched-people tbody tr").length === 3);
    assert.equal(await page.inputValue(".sched-people tr:nth-child(2) .r-email"), "ben@example.com");
  });

  await t.test("a schedule made in its window is listed", async () => {
    await page.click(".sched-new");
    await page.waitForSelector(".sched-editor");
    assert.equal(await page.inputValue('.sched-editor [name="time"]'), "07:00");
    assert.ok(await page.isDisabled(".sched-test"), "a new schedule cannot be tested before it is saved");
    // One-company reports offer no consolidation; the periods follow the report.
    const firstCompany = await page.$eval('.sched-editor [name="company"] option', (o) => o.value);
    assert.notEqual(firstCompany, "ALL");
    await page.selectOption('.sched-editor [name="report"]', "IS_IFRS");
    assert.equal(await page.$eval('.sched-editor [name="company"] option', (o) => o.value), "ALL");
    await page.selectOption('.sched-editor [name="report"]', "ARAGE");
    assert.deepEqual(await page.$$eval('.sched-editor [name="period"] option', (os) => os.map((o) => o.value)), ["NOW"]);
    await page.fill('.sched-editor [name="name"]', "Debtors for the board");
    await page.selectOption('.sched-editor [name="company"]', "paldbDEMO1");
    await page.selectOption('.sched-editor [name="frequency"]', "MONTHLY");
    assert.equal(await page.textContent('.sched-editor [name="day"] option[value="31"]'), "31 (or last day)");
    await page.selectOption('.sched-editor [name="frequency"]', "WEEKLY");
    await page.selectOption('.sched-editor [name="day"]', "1");
    await page.fill('.sched-editor [name="time"]', "07:30");
    await page.selectOption('.sched-editor [name="format"]', "BOTH");
    await page.check('.sched-to input[value="G:Board"]');
    await page.check(".sched-to label:has-text('Ben Dube') input");
    await page.screenshot({path: path.join(SHOTS, "sched-editor.png")});
    await page.click(".sched-save");
    await page.waitForFunction(() => /Schedule saved/.test(document.querySelector("#toasts").textContent));
    await page.waitForSelector(".sched-table tbody tr");
    const row = await page.textContent(".sched-table tbody tr");
    assert.match(row, /Debtors for the board/);
    assert.match(row, /Accounts Receivable ageing/);
    assert.match(row, /Demo Trading \(Pvt\) Ltd · as it stands · PDF and Excel/);
    assert.match(row, /Every Monday at 07:30/);
    assert.match(row, /ann@example\.com/);
    assert.match(row, /not yet/);
    assert.match(row, /Mon \d+ \w{3} 07:30/);
  });

  await t.test("a test send reaches the mail server", async () => {
    await page.click(".sched-table .s-edit");
    await page.waitForSelector(".sched-editor");
    await page.fill('.sched-editor [name="testTo"]', "it@example.com");
    await page.click(".sched-test");
    await page.waitForFunction(() => /Test sent to it@example\.com/.test(document.querySelector("#toasts").textContent),
      null, {timeout: 120000});
    const msgs = await waitFor("the message", () => {
      const files = fs.readdirSync(smtp.dir).filter((f) => /^msg-\d+\.json$/.test(f));
      return files.length ? files : null;
    }, 20000);
    const msg = JSON.parse(fs.readFileSync(path.join(smtp.dir, msgs[0]), "utf8"));
    assert.deepEqual(msg.rcptTos, ["it@example.com"]);
    assert.equal(msg.subject, "Accounts Receivable ageing - Demo Trading (Pvt) Ltd");
    const names = msg.parts.filter((p) => p.filename).map((p) => p.filename);
    assert.equal(names.length, 2);
    assert.match(names[0], /^Accounts Receivable ageing - Demo Trading \(Pvt\) Ltd \d{4}-\d{2}-\d{2}\.pdf$/);
    assert.match(names[1], /\.xlsx$/);
    await page.click(".sched-cancel");
  });

  await t.test("a refused schedule keeps what was typed", async () => {
    await page.click(".sched-new");
    await page.fill('.sched-editor [name="name"]', "Nobody");
    await page.click(".sched-save");
    await page.waitForSelector("#dialogs .err");
    assert.match(await page.textContent("#dialogs .err"), /Nobody: choose at least one recipient with an email address/);
    await page.click(".err-ok");
    await page.waitForSelector(".sched-editor");
    assert.equal(await page.inputValue('.sched-editor [name="name"]'), "Nobody");
    await page.click(".sched-cancel");
  });

  await t.test("background sending is switched on here", async () => {
    await page.click(".sched-sending .t-on");
    await page.waitForFunction(() => /Background sending is on, on this computer/.test(document.querySelector("#toasts").textContent));
    await page.waitForSelector(".sched-state.on");
    assert.match(await page.textContent(".sched-sending"), /Windows checks every 15 minutes/);
    await page.screenshot({path: path.join(SHOTS, "sched.png"), fullPage: true});
  });
});
