// The Consolidation with Eliminations screen in headless Chromium against the program's desktop
// server and a stand-in SQL Server of this test with the sample companies: nothing ticked, one side
// of the sister loan ticked and then both, the imbalance and the group after eliminations against
// the sample generator's own figures (expected.tsv, intercompany.tsv), the answer kept when coming
// back to the screen, and the workbook export.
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

const {readExpected, money, ROOT, BUILD, SHOTS, readInfo, startStandin, spawnHost, hostAddress, launchChromium, lastSaved, apiOf, connectAdmin} = require("./harness");
const {lastMonthEnd, consolMessage, consolYearStart, consolSubject, consolTicks} = require("../../web/plan.js");

const DEMO1 = "paldbDEMO1";
const DEMO2 = "paldbDEMO2";
const SAMPLE = path.join(BUILD, "web-sample-consol");

test("the page helpers", () => {
  const f = (x) => "<" + x + ">";
  assert.equal(consolMessage({ticked: 0, imbalance: 5, checkLine: "NA"}, f),
    "No intercompany accounts are ticked yet: tick them below and click Save.");
  assert.equal(consolMessage({ticked: 2, imbalance: -0.01, checkLine: "NA"}, f),
    "The eliminations do not net off: <-0.01> on net assets. Both sides of every intercompany balance must be ticked and agree. " +
    "See the reconciliation below.");
  assert.match(consolMessage({ticked: 2, imbalance: 12, checkLine: "PAT"}, f), /^The eliminations do not net off: <12> on profit\. /);
  assert.equal(consolMessage({ticked: 1, imbalance: 0.004, checkLine: "PFY"}, f), "The intercompany accounts net off.");
  assert.equal(consolYearStart("2025-07-01T00:00:00Z", new Date(2026, 11, 26)), "2026-07-01");
  assert.equal(consolYearStart("2025-07-01T00:00:00Z", new Date(2026, 2, 1)), "2025-07-01");
  assert.equal(consolYearStart("0001-01-01T00:00:00Z", new Date(2026, 2, 1)), "2026-01-01");
  assert.equal(consolYearStart("", new Date(2026, 2, 1)), "2026-01-01");
  assert.equal(consolSubject("2026-01-01", "2026-11-30"), "Consolidated statement - 2026-01-01 to 2026-11-30");
  assert.equal(consolSubject("", "2026-11-30"), "Consolidated statement");
  assert.deepEqual(consolTicks([{key: "A"}, {key: "B"}, {key: "~TOTAL"}, {key: "~ELIM"}], {A: ["1", "2"], X: ["9"]}),
    {A: ["1", "2"], B: []});
});

// intercompany.tsv: (db, period, statement, account) -> amount in cents.
function readSister(file) {
  const out = new Map();
  for (const line of fs.readFileSync(file, "utf8").split("\n").slice(1)) {
    if (!line) continue;
    const [db, period, , , st, , account, amount] = line.split("\t");
    out.set([db, period, st, account].join("|"), Math.round(Number(amount) * 100));
  }
  return out;
}

test("the consolidation screen in Chromium", {timeout: 280000}, async (t) => {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "lumeo-webconsol-"));
  fs.mkdirSync(SHOTS, {recursive: true});
  const sqlStandin = startStandin(tmp);
  const {env, info} = sqlStandin;
  let host = null;
  let browser = null;
  t.after(async () => {
    if (browser) await browser.close().catch(() => {});
    if (host && host.exitCode === null) host.kill();
    sqlStandin.stop();
    fs.rmSync(tmp, {recursive: true, force: true});
  });
  execFileSync(path.join(ROOT, "tools/sampledata/load-sample.sh"), [SAMPLE, "--standin", info], {env, stdio: "pipe"});
  const exp = readExpected(path.join(SAMPLE, "expected.tsv"));
  const sister = readSister(path.join(SAMPLE, "intercompany.tsv"));
  const month = exp.periods.month;
  const line = (db, code) => ((exp.at.get([db, "month", "BS_IFRS", code].join("|")) || {})["~TOTAL"]) || 0;
  const loanOut = sister.get([DEMO1, "month", "BS_IFRS", "16000"].join("|"));
  const loanIn = sister.get([DEMO2, "month", "BS_IFRS", "27100"].join("|"));
  assert.ok(loanOut > 0 && loanIn > 0);

  host = spawnHost(tmp, ["240000", "2000"]);
  const {url, base, token} = await hostAddress(tmp);
  const {api} = apiOf(base, token);
  await connectAdmin(api, readInfo(info));
  await api("selection", {Companies: [DEMO1, DEMO2]});

  browser = await launchChromium(chromium, tmp, {width: 1400, height: 1000});
  const page = await browser.newPage();
  await page.goto(url);
  await page.waitForSelector("#status .dot.on");
  await page.click('#menu [data-page="consol"]');
  const form = ".cs-form";
  await page.waitForSelector(form + " .cs-run");
  // Demo Trading, the first ticked company by name, keeps a calendar year.
  assert.equal(await page.inputValue(form + ' [name="from"]'), new Date().getFullYear() + "-01-01");
  assert.equal(await page.inputValue(form + ' [name="to"]'), lastMonthEnd(new Date()));
  assert.equal(await page.inputValue(form + ' [name="company"]'), DEMO1 + ";" + DEMO2);

  const cells = (sel) => page.locator(sel).first().locator("td").allTextContents();
  const heads = async () => page.locator(".cs-table thead th").allTextContents();

  await t.test("nothing ticked: the group figure is the figure after eliminations", async () => {
    await page.locator(form + ' [name="statement"]').selectOption("BS_IFRS");
    await page.fill(form + ' [name="from"]', month.start);
    await page.fill(form + ' [name="to"]', month.finish);
    await page.click(form + " .cs-run");
    await page.waitForSelector(".cs-table", {timeout: 120000});
    assert.equal(await page.textContent(".cs-message"), "No intercompany accounts are ticked yet: tick them below and click Save.");
    const h = await heads();
    assert.deepEqual(h.slice(-2), ["Eliminations", "After eliminations"]);
    const i1 = h.findIndex((x) => x.startsWith("Demo Trading (Pvt) Ltd")), i2 = h.findIndex((x) => x.startsWith("Demo Zimbabwe Gold (Pvt) Ltd"));
    assert.ok(i1 > 0 && i2 > 0, h.join(","));
    assert.match(await page.getAttribute(".cs-table thead th:last-child", "class"), /cs-after/);
    const na = await cells('.cs-table tr[data-type="T"][data-line="NA"]');
    assert.equal(na[i1], money(line(DEMO1, "NA")));
    assert.equal(na[i2], money(line(DEMO2, "NA")));
    assert.equal(na[h.length - 2], "-");
    assert.equal(na[h.length - 1], money(line(DEMO1, "NA") + line(DEMO2, "NA")));
    assert.equal(await page.locator(".cs-rec").count(), 0);
  });

  const tick = async (company, account) => {
    const box = page.locator(".cs-co", {has: page.locator("h4", {hasText: company})});
    await box.locator('tr[data-code="' + account + '"] .cs-tick').check();
  };

  await t.test("one side of the loan ticked leaves it on net assets", async () => {
    await tick("Demo Trading (Pvt) Ltd", "16000");
    await page.click(".cs-save");
    await page.waitForSelector(".cs-rec", {timeout: 120000});
    assert.equal(await page.textContent(".cs-message"), "The eliminations do not net off: " + money(-loanOut) +
      " on net assets. Both sides of every intercompany balance must be ticked and agree. See the reconciliation below.");
    const rec = await page.locator(".cs-rec tbody tr").allTextContents();
    assert.equal(rec.length, 1);
    assert.match(rec[0], /^Demo Trading \(Pvt\) Ltd \(USD\)16000 .*ONCA/);
  });

  await t.test("both sides ticked: what is left is the currencies' difference", async () => {
    await tick("Demo Zimbabwe Gold (Pvt) Ltd", "27100");
    await page.click(".cs-save");
    await page.waitForFunction(() => document.querySelectorAll(".cs-rec tbody tr").length === 2, null, {timeout: 120000});
    const imbalance = -loanOut + loanIn;
    assert.match(await page.textContent(".cs-message"), new RegExp("^The eliminations do not net off: " +
      money(imbalance).replace(/[().]/g, "\\$&") + " on net assets\\."));
    const h = await heads();
    const na = await cells('.cs-table tr[data-type="T"][data-line="NA"]');
    assert.equal(na[h.length - 2], money(imbalance));
    assert.equal(na[h.length - 1], money(line(DEMO1, "NA") + line(DEMO2, "NA") + imbalance));
    const onca = await cells('.cs-table tr[data-line="ONCA"][data-type="U"]');
    assert.equal(onca[h.length - 2], money(-loanOut));
    await page.locator(".cs-info").scrollIntoViewIfNeeded();
    await page.screenshot({path: path.join(SHOTS, "consol-statement.png")});
    await page.screenshot({path: path.join(SHOTS, "consol.png"), fullPage: true});
    const stored = await api("consol/run", {company: DEMO1, statement: "BS_IFRS", to: month.finish});
    assert.deepEqual(stored.ic, {PALDBDEMO1: ["16000"], PALDBDEMO2: ["27100"]});
  });

  await t.test("the answer is kept on the way back, and the workbook saved", async () => {
    await page.click('#menu [data-page="budget"]');
    await page.waitForSelector(".bud-form");
    await page.click('#menu [data-page="consol"]');
    await page.waitForSelector(".cs-rec");
    assert.equal(await page.inputValue(form + ' [name="to"]'), month.finish);
    assert.equal(await page.inputValue(form + ' [name="statement"]'), "BS_IFRS");
    await page.click(form + " .cs-xlsx");
    const file = await lastSaved(page);
    assert.match(path.basename(file), /^Consolidated as at \d\d [A-Z][a-z]{2} \d{4}\.xlsx$/);
  });
});
