// The Consolidation with Eliminations screen in headless Chromium against the program's desktop
// server and a stand-in SQL Server of this test with the sample companies: two companies in USD with
// nothing ticked and then one side of the sister loan, the imbalance and the group after
// eliminations against the sample generator's own figures (expected.tsv, intercompany.tsv), the
// answer kept when coming back to the screen, the workbook export, and the sister companies in
// USD and ZIG side by side without a group figure.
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
const USD_EXTRA = "paldbEX01";
const SAMPLE = path.join(BUILD, "web-sample-consol-usd");

test("the page helpers", () => {
  const f = (x) => "<" + x + ">";
  assert.equal(consolMessage({ticked: 0, imbalance: 5, checkLine: "NA"}, f),
    "No intercompany accounts are ticked yet: tick them below and click Save.");
  assert.equal(consolMessage({ticked: 2, imbalance: -0.01, checkLine: "NA"}, f),
    "The eliminations do not net off: <-0.01> on net assets. Both sides of every intercompany balance must be ticked and agree. " +
    "See the reconciliation below.");
  assert.match(consolMessage({ticked: 2, imbalance: 12, checkLine: "PAT"}, f), /^The eliminations do not net off: <12> on profit\. /);
  assert.equal(consolMessage({ticked: 1, imbalance: 0.004, checkLine: "PFY"}, f), "The intercompany accounts net off.");
  // Companies in different home currencies: no eliminations column, and nothing can net off.
  const split = [{key: "paldbDEMO1"}, {key: "paldbDEMO2"}];
  assert.equal(consolMessage({ticked: 2, imbalance: 0, checkLine: "NA"}, f, split),
    "The eliminations are left out: the companies keep their books in different home currencies, and amounts in " +
    "different currencies are never added up.");
  assert.equal(consolMessage({ticked: 1, imbalance: 0, checkLine: "NA"}, f, split.concat([{key: "~TOTAL"}, {key: "~ELIM"}])),
    "The intercompany accounts net off.");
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
  // The sister companies keep their books in USD and ZIG; the first extra company is in USD.
  execFileSync(path.join(ROOT, "tools/sampledata/load-sample.sh"), [SAMPLE, "--standin", info],
    {env: Object.assign({}, env, {SAMPLE_EXTRA: "1"}), stdio: "pipe"});
  const exp = readExpected(path.join(SAMPLE, "expected.tsv"));
  const sister = readSister(path.join(SAMPLE, "intercompany.tsv"));
  const month = exp.periods.month;
  const line = (db, code) => ((exp.at.get([db, "month", "BS_IFRS", code].join("|")) || {})["~TOTAL"]) || 0;
  const loanOut = sister.get([DEMO1, "month", "BS_IFRS", "16000"].join("|"));
  assert.ok(loanOut > 0);

  host = spawnHost(tmp, ["240000", "2000"]);
  const {url, base, token} = await hostAddress(tmp);
  const {api} = apiOf(base, token);
  await connectAdmin(api, readInfo(info));
  await api("selection", {Companies: [DEMO1, USD_EXTRA]});

  browser = await launchChromium(chromium, tmp, {width: 1400, height: 1000});
  const page = await browser.newPage();
  const open = async () => {
    await page.goto(url);
    await page.waitForSelector("#status .dot.on");
    await page.click('#menu [data-page="consol"]');
    await page.waitForSelector(form + " .cs-run");
  };
  const form = ".cs-form";
  await open();
  // Demo Trading, the first ticked company by name, keeps a calendar year.
  assert.equal(await page.inputValue(form + ' [name="from"]'), new Date().getFullYear() + "-01-01");
  assert.equal(await page.inputValue(form + ' [name="to"]'), lastMonthEnd(new Date()));
  assert.equal(await page.inputValue(form + ' [name="company"]'), DEMO1 + ";" + USD_EXTRA);

  const cells = (sel) => page.locator(sel).first().locator("td").allTextContents();
  const heads = async () => page.locator(".cs-table thead th").allTextContents();
  const runMonth = async () => {
    await page.locator(form + ' [name="statement"]').selectOption("BS_IFRS");
    await page.fill(form + ' [name="from"]', month.start);
    await page.fill(form + ' [name="to"]', month.finish);
    await page.click(form + " .cs-run");
    await page.waitForSelector(".cs-table", {timeout: 120000});
  };

  await t.test("nothing ticked: the group figure is the figure after eliminations", async () => {
    await runMonth();
    assert.equal(await page.textContent(".cs-message"), "No intercompany accounts are ticked yet: tick them below and click Save.");
    const h = await heads();
    assert.deepEqual(h.slice(-3), ["Consolidated USD", "Eliminations", "After eliminations"]);
    const i1 = h.indexOf("Demo Trading (Pvt) Ltd (USD)"), i2 = h.indexOf("Msasa Hardware (Pvt) Ltd (USD)");
    assert.ok(i1 > 0 && i2 > 0, h.join(","));
    assert.match(await page.getAttribute(".cs-table thead th:last-child", "class"), /cs-after/);
    const na = await cells('.cs-table tr[data-type="T"][data-line="NA"]');
    assert.equal(na[i1], money(line(DEMO1, "NA")));
    assert.equal(na[i2], money(line(USD_EXTRA, "NA")));
    assert.equal(na[h.length - 2], "-");
    assert.equal(na[h.length - 1], money(line(DEMO1, "NA") + line(USD_EXTRA, "NA")));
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
    const h = await heads();
    const na = await cells('.cs-table tr[data-type="T"][data-line="NA"]');
    assert.equal(na[h.length - 2], money(-loanOut));
    assert.equal(na[h.length - 1], money(line(DEMO1, "NA") + line(USD_EXTRA, "NA") - loanOut));
    await page.locator(".cs-info").scrollIntoViewIfNeeded();
    await page.screenshot({path: path.join(SHOTS, "consol-statement.png")});
    await page.screenshot({path: path.join(SHOTS, "consol.png"), fullPage: true});
    const stored = await api("consol/run", {company: DEMO1, statement: "BS_IFRS", to: month.finish});
    assert.deepEqual(stored.ic, {PALDBDEMO1: ["16000"], PALDBEX01: []});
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

  await t.test("companies in different home currencies are shown side by side, never added", async () => {
    await api("selection", {Companies: [DEMO1, DEMO2]});
    await open();
    assert.equal(await page.inputValue(form + ' [name="company"]'), DEMO1 + ";" + DEMO2);
    await runMonth();
    assert.equal(await page.textContent(".cs-message"), "The eliminations are left out: the companies keep their books " +
      "in different home currencies, and amounts in different currencies are never added up.");
    assert.match(await page.getAttribute(".cs-message", "class"), /warning/);
    assert.match(await page.textContent(".cs-warning"),
      /different home currencies \(USD: Demo Trading \(Pvt\) Ltd; ZIG: Demo Zimbabwe Gold \(Pvt\) Ltd\)/);
    const h = await heads();
    assert.deepEqual(h.slice(1), ["Demo Trading (Pvt) Ltd (USD)", "Demo Zimbabwe Gold (Pvt) Ltd (ZIG)"]);
    const na = await cells('.cs-table tr[data-type="T"][data-line="NA"]');
    assert.equal(na[1], money(line(DEMO1, "NA")));
    assert.equal(na[2], money(line(DEMO2, "NA")));
    await page.screenshot({path: path.join(SHOTS, "consol-currencies.png"), fullPage: true});
  });
});
