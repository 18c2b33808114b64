// The stock screens in headless Chromium against the program's desktop server and a stand-in SQL
// Server of this test with the sample companies: Stock Position (its total against the stock
// account of the books, which the generator keeps at stock at cost), Sales per Day and Days of
// Cover, Sales Profit and Margins, their exports, and the Data used panel.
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

const {money, ROOT, BUILD, SHOTS, readInfo, startStandin, spawnHost, hostAddress, launchChromium, lastSaved, apiOf, connectAdmin} = require("./harness");

const DEMO1 = "paldbDEMO1";
const DEMO1_NAME = "Demo Trading (Pvt) Ltd";
const SAMPLE = path.join(BUILD, "web-sample-stock");

test("the stock screens in Chromium", {timeout: 290000}, async (t) => {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "lumeo-webstock-"));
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
  const sql = readInfo(info);
  host = spawnHost(tmp, ["240000", "2000"]);
  const {url, base, token} = await hostAddress(tmp);
  const {api} = apiOf(base, token);
  await connectAdmin(api, sql);
  await api("selection", {Companies: [DEMO1]});

  browser = await launchChromium(chromium, tmp, {width: 1400, height: 1000});
  const page = await browser.newPage();
  await page.goto(url);
  await page.waitForSelector("#status .dot.on");

  await t.test("Stock Position agrees with the ledger and keeps its answer", async () => {
    await page.click('#menu [data-page="stockpos"]');
    await page.waitForSelector(".sk-form .sk-run");
    // The first run offers only the "all" choices.
    assert.deepEqual(await page.locator('.sk-form [name="loc"] option').allTextContents(), ["All locations"]);
    assert.equal(await page.inputValue('.sk-form [name="db"]'), DEMO1);
    await page.click(".sk-form .sk-run");
    await page.waitForSelector(".sk-figs", {timeout: 180000});
    const ans = await api("stock/report?report=POSITION&db=" + DEMO1);
    const figs = await page.locator(".sk-fig").evaluateAll((fs) =>
      fs.map((f) => [f.querySelector(".sk-fig-label").textContent, f.querySelector(".sk-fig-value").textContent]));
    assert.deepEqual(figs[0], ["Stock value at cost (USD)", money(Math.round(ans.report.total * 100))]);
    assert.deepEqual(figs[1], ["Items with stock", String(ans.report.items)]);
    if (ans.glInventory !== undefined) assert.deepEqual(figs[3], ["Stock vs ledger", "Agrees"]);
    assert.equal(await page.locator(".sk-negative").textContent(),
      "2 line(s) show negative stock: sold before it was received in Klipboard. They are in red below.");
    // Categories open and close; a search opens the categories with a hit.
    assert.equal(await page.locator(".sk-table tr.sk-line").count(), 0);
    await page.click(".sk-open-all");
    assert.equal(await page.locator(".sk-table tr.sk-line").count(), ans.report.rows.length);
    assert.equal(await page.locator(".sk-table tr.sk-neg").count(), 2);
    await page.click(".sk-close-all");
    await page.fill('.sk-lines [name="search"]', ans.report.rows[0].code);
    assert.ok(await page.locator(".sk-table tr.sk-line").count() >= 1);
    await page.fill('.sk-lines [name="search"]', "");
    await page.locator(".sk-byloc").waitFor();
    assert.deepEqual(await page.locator('.sk-form [name="loc"] option').allTextContents(), ["All locations", "BYO", "HRE"]);
    await page.screenshot({path: path.join(SHOTS, "stock-position.png"), fullPage: false});

    // Away and back: the kept answer is drawn again.
    await page.click('#menu [data-page="banktx"]');
    await page.click('#menu [data-page="stockpos"]');
    await page.waitForSelector(".sk-figs");
    assert.equal(await page.locator(".sk-fig-value").first().textContent(), figs[0][1]);

    await page.click(".sk-form .sk-pdf");
    const saved = await lastSaved(page);
    assert.match(path.basename(saved), /^Stock position - Demo Trading \(Pvt\) Ltd \d{4}-\d{2}-\d{2}\.pdf$/);
    assert.equal(fs.readFileSync(saved).subarray(0, 4).toString(), "%PDF");
  });

  await t.test("Sales per Day and Days of Cover", async () => {
    await page.click('#menu [data-page="stockcover"]');
    await page.waitForSelector(".sk-form .sk-run");
    assert.equal(await page.inputValue('.sk-form [name="days"]'), "90");
    assert.equal(await page.inputValue('.sk-form [name="trading"]'), "1");
    await page.click(".sk-form .sk-run");
    await page.waitForSelector(".sk-figs", {timeout: 180000});
    const labels = await page.locator(".sk-fig-label").allTextContents();
    // Trading days: the 90 days less their Sundays, of which any 90 days hold 12 or 13.
    assert.deepEqual(labels.filter((l, i) => i !== 1), ["Low cover: under 14 days", "Overstocked: over 180 days", "Sales measured"]);
    assert.match(labels[1], /^No sale in 7[78] days counted$/);
    const statuses = await page.locator(".sk-status").allTextContents();
    assert.ok(statuses.length > 0);
    const order = ["Low cover", "OK", "Overstocked", "Slow: no sale"];
    for (let i = 1; i < statuses.length; i++) assert.ok(order.indexOf(statuses[i - 1]) <= order.indexOf(statuses[i]), statuses.join());
    await page.screenshot({path: path.join(SHOTS, "stock-cover.png")});
  });

  await t.test("Sales Profit and Margins by customer, and its workbook", async () => {
    await page.click('#menu [data-page="profit"]');
    await page.waitForSelector(".sk-form .sk-run");
    await page.fill('.sk-form [name="from"]', "2026-11-01");
    await page.fill('.sk-form [name="to"]', "2026-11-30");
    await page.locator('.sk-form [name="group"]').selectOption("customer");
    await page.click(".sk-form .sk-run");
    await page.waitForSelector(".sk-groups", {timeout: 180000});
    const ans = await api("stock/report?report=PROFIT&db=" + DEMO1 + "&from=2026-11-01&to=2026-11-30&group=customer");
    const figs = await page.locator(".sk-fig-value").allTextContents();
    assert.equal(figs[0], money(Math.round(ans.report.sales * 100)));
    assert.equal(figs[2], money(Math.round(ans.report.gp * 100)));
    assert.equal(figs[3], ans.report.gpPct.toFixed(1) + "%");
    assert.equal(await page.locator(".sk-groups h3").textContent(), "Gross profit by customer");
    assert.ok(ans.report.litres > 0);
    assert.match(figs[4], / c\/L · /);
    assert.ok((await page.locator(".sk-lines td:last-child").allTextContents()).includes("no cost recorded"));
    await page.screenshot({path: path.join(SHOTS, "stock-profit.png")});
    await page.click(".sk-form .sk-xlsx");
    const saved = await lastSaved(page);
    assert.match(path.basename(saved), /^Gross profit by customer - Demo Trading \(Pvt\) Ltd \d{4}-\d{2}-\d{2}\.xlsx$/);
    assert.equal(fs.readFileSync(saved).subarray(0, 2).toString(), "PK");
  });

  await t.test("the Data used panel shows the tables and saves IT's choice", async () => {
    await page.click(".sk-form .sk-data");
    const panel = page.locator("#dialogs .sk-data-panel");
    await panel.waitFor({timeout: 60000});
    assert.equal(await panel.locator("h3").textContent(), "Stock data: " + DEMO1_NAME);
    assert.deepEqual(await panel.locator(".sk-area h4").evaluateAll((hs) => hs.map((x) => x.firstChild.textContent)),
      ["Items: tblInv", "Stock by location: tblInvExt", "Sales lines: tblInvoiceDocDT", "Invoice header (date, location): tblInvoiceDoc"]);
    assert.equal(await panel.locator('.sk-area[data-area="ST_ITEM"] select[data-role="Cost"] option').first().textContent(),
      "decAvgCost (automatic)");
    await panel.locator(".sk-find-btn").click();
    await panel.locator(".sk-hit").first().waitFor({timeout: 60000});
    assert.equal(await panel.locator(".sk-hit b").first().textContent(), "tblInvoiceDocDT");
    await page.screenshot({path: path.join(SHOTS, "stock-data-used.png")});
    await panel.locator('[name="CREDITTYPES"]').fill("3");
    await panel.locator('[name="CREDITTYPES"]').dispatchEvent("change");
    await page.waitForFunction(() => {
      const i = document.querySelector('#dialogs [name="CREDITTYPES"]');
      return i && i.value === "3" && !document.querySelector("#dialogs .sk-found .sk-hit");
    }, null, {timeout: 60000});
    const data = await api("stock/data?db=" + DEMO1);
    assert.deepEqual(data.mapping.creditTypes, ["3"]);
    assert.equal(data.mapping.warnings, null);
    await page.click("#dialogs .sk-close");
  });
});
