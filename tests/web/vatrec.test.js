// The "Monthly VAT reconciliation" card of the VAT page: what "Save ticks and recalculate" sends,
// and the card in headless Chromium against the program's desktop server and a stand-in SQL Server
// of this test with the sample companies: the month run, a tick and a fiscal number saved and read
// back through the API, the tabs, and the empty-month refusal that sends nothing.
//
// Environment: LUMEO_BUILD (the build folder), LUMEO_SHOTS (where screenshots are kept).
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const {execFileSync} = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");

const {reconPeriodLabel, reconMulti, reconDocCur, reconSaveRequests, reconFinishLabel} = require("../../web/vatrec.js");

const cur = (c, o) => Object.assign({cur: c, "return": {sales: 100, vat: 15.5}, returnSaved: false,
  cnReturn: {sales: 0, vat: 0}, cnReturnSaved: false, pReturn: {sales: 0, vat: 0}, pReturnSaved: false}, o || {});

test("the page helpers", () => {
  assert.equal(reconPeriodLabel({month: "2026-03", periodFrom: "2026-03-01"}), "Mar 2026");
  assert.equal(reconPeriodLabel({month: "2026-01", periodFrom: "2025-12-01"}), "Dec 2025 - Jan 2026");
  assert.equal(reconMulti({homeCurrency: "ZWG", byCurrency: [cur("zwg")]}), false);
  assert.equal(reconMulti({homeCurrency: "ZWG", byCurrency: [cur("USD")]}), true);
  assert.equal(reconMulti({homeCurrency: "ZWG", byCurrency: []}), false);
  // A document's currency as its card knows it: trimmed, in capitals; the home currency as given.
  assert.equal(reconDocCur({currency: "zar"}, "ZIG"), "ZAR");
  assert.equal(reconDocCur({currency: "USD       "}, "ZIG"), "USD");
  assert.equal(reconDocCur({currency: " zig"}, "ZIG"), "ZIG");
  assert.equal(reconDocCur({currency: ""}, "ZIG"), "ZIG");
  assert.equal(reconFinishLabel("USD", "CN", false), "Mark USD credit notes finished");
  assert.equal(reconFinishLabel("USD", "", true), "Reopen USD");
  assert.equal(reconFinishLabel("ZAR", "P", true), "Reopen ZAR purchases");
});

test("what a save sends, in order", () => {
  const marks = [{id: "INV1", fiscalised: true, no: "F1", date: "", reason: ""}];
  // One currency, the home one: no per-currency requests; the return only when it differs.
  const one = {homeCurrency: "USD", "return": {sales: 100, vat: 15.5}, returnSaved: false, ptable: "tblPurchaseDoc",
    byCurrency: [cur("USD")]};
  assert.deepEqual(reconSaveRequests(one, {home: {sales: "100.00", vat: "15.50"}, marks, pmarks: [], ptable: null,
    cn: {USD: {sales: "0.00", vat: "0.00"}}, p: {}}), [{marks, pmarks: []}]);
  assert.deepEqual(reconSaveRequests(one, {home: {sales: "1,000.00", vat: "15.50"}, marks, pmarks: [], ptable: " tblPurchaseDoc "}),
    [{marks, pmarks: [], "return": {sales: 1000, vat: 15.5}}], "a table field equal to the answer's is not sent");
  // A typed-before return is sent again even unchanged.
  assert.deepEqual(reconSaveRequests(Object.assign({}, one, {returnSaved: true}), {home: {sales: "100", vat: "15.5"}, marks}),
    [{marks, pmarks: [], "return": {sales: 100, vat: 15.5}}]);

  // Several currencies: each changed or typed-before card first, then credit notes and purchases,
  // the ticks last.
  const multi = {homeCurrency: "ZWG", "return": {sales: 0, vat: 0}, returnSaved: false, ptable: "",
    byCurrency: [cur("ZWG", {returnSaved: true}), cur("USD"), cur("ZAR", {cnReturnSaved: true, cnReturn: {sales: 10, vat: 1}})]};
  const reqs = reconSaveRequests(multi, {
    cur: {ZWG: {sales: "100", vat: "15.5"}, USD: {sales: "100.003", vat: "15.5"}, ZAR: {sales: "90", vat: "15.5"}},
    cn: {USD: {sales: "0", vat: "0"}, ZAR: {sales: "10.00", vat: "1.00"}, ZWG: {sales: "0", vat: "3"}},
    p: {USD: {sales: "200", vat: "31"}},
    home: null, marks, pmarks: [{id: "S|P1", fiscalised: true, no: "", date: "", reason: ""}], ptable: "tblPurch"});
  assert.deepEqual(reqs, [
    {currency: "ZWG", "return": {sales: 100, vat: 15.5}},
    {currency: "ZAR", "return": {sales: 90, vat: 15.5}},
    {currency: "ZWG", section: "CN", "return": {sales: 0, vat: 3}},
    {currency: "USD", section: "P", "return": {sales: 200, vat: 31}},
    {marks, pmarks: [{id: "S|P1", fiscalised: true, no: "", date: "", reason: ""}], ptable: "tblPurch"},
  ]);
});

test("the card in Chromium", {timeout: 470000}, async (t) => {
  const {chromium} = require("playwright-core");
  const {ROOT, BUILD, SHOTS, readInfo, startStandin, spawnHost, hostAddress, launchChromium, apiOf, connectAdmin} = require("./harness");
  const DEMO2 = "paldbDEMO2";  // home currency ZIG; February 2026 holds credit notes
  const SAMPLE = path.join(BUILD, "web-sample-vatrec");
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "lumeo-webvatrec-"));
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
  const {api, call} = apiOf(base, token);
  await connectAdmin(api, sql);
  await api("selection", {Companies: [DEMO2]});

  browser = await launchChromium(chromium, tmp, {width: 1400, height: 1000});
  const page = await browser.newPage();
  let reconCalls = 0;
  page.on("request", (rq) => { if (rq.url().includes("/api/vat/recon")) reconCalls++; });
  await page.goto(url);
  await page.waitForSelector("#status .dot.on");
  await page.click('#menu [data-page="vat"]');
  const card = ".vr-card";
  await page.waitForSelector(card + " .vr-run");
  assert.equal(await page.inputValue('.vat-form [name="db"]'), DEMO2);

  await t.test("an empty month is refused without a call", async () => {
    await page.fill(card + ' [name="month"]', "");
    await page.click(card + " .vr-run");
    await page.waitForSelector(card + " .vr-msg:not([hidden])");
    assert.equal(await page.textContent(card + " .vr-msg"), "Choose the month to reconcile.");
    assert.equal(reconCalls, 0);
  });

  await t.test("a month reconciled, a tick saved and read back", async () => {
    await page.fill(card + ' [name="month"]', "2026-02");
    await page.locator(card + ' [name="category"]').selectOption("C");
    await page.click(card + " .vr-run");
    await page.waitForSelector(card + " .vr-tabs", {timeout: 120000});
    const head = await page.textContent(card + " .vr-head");
    assert.match(head, /^Demo Zimbabwe Gold \(Pvt\) Ltd - VAT period Feb 2026 - Category C: monthly\. Return due 10 Mar 2026/);
    assert.equal(await page.inputValue(card + ' [name="trackFrom"]'), "2026-02");
    const answer = await api("vat/recon", {db: DEMO2, month: "2026-02"});
    assert.ok(answer.byCurrency.length > 1);
    assert.equal(await page.locator(card + " .vr-cur").count(), answer.byCurrency.length);
    const usd = page.locator(card + ' .vr-cur[data-cur="ZIG"]');
    const aCell = await usd.locator(".vr-figs tr", {hasText: "Sales invoices journal (a)"}).locator("td.amt").textContent();
    const usdFig = answer.byCurrency.find((c) => c.cur === "ZIG");
    assert.equal(aCell, usdFig.a.toFixed(2).replace(/\B(?=(\d{3})+(?!\d))/g, ","));

    const first = usd.locator(".vr-ticks tbody tr[data-id]").first();
    const id = await first.getAttribute("data-id");
    await first.locator(".vr-tick").check();
    await first.locator(".vr-no").fill("FX-77");
    await page.click(card + " .vr-save-btn");
    await page.waitForFunction((doc) => {
      const r = window.VORA.lastRecon;
      return r && r.invoices.some((d) => d.id === doc && d.mark.fiscalised);
    }, id, {timeout: 120000});
    const again = await api("vat/recon", {db: DEMO2, month: "2026-02"});
    const inv = again.invoices.find((d) => d.id === id);
    assert.equal(inv.mark.fiscalised, true);
    assert.equal(inv.mark.no, "FX-77");
    assert.ok(inv.mark.by && inv.mark.at);
    await page.screenshot({path: path.join(SHOTS, "vatrec-sales.png"), fullPage: true});
  });

  await t.test("the other tabs and a finish that must wait for the save", async () => {
    await page.click(card + ' .vr-tabs [data-tab="p"]');
    await page.waitForSelector(card + " .vr-pcur .vr-pill");
    assert.match(await page.textContent(card + " .vr-pcur .vr-pill"), /without a reason$/);
    await page.click(card + ' .vr-tabs [data-tab="cn"]');
    assert.ok(await page.locator(card + " .vr-cncur").count() >= 1);
    await page.screenshot({path: path.join(SHOTS, "vatrec-cn.png"), fullPage: true});
    await page.click(card + ' .vr-tabs [data-tab="vat"]');
    assert.match(await page.textContent(card + " .vr-return"), /VAT payable per the return/);
    await page.click(card + ' .vr-tabs [data-tab="sales"]');
    const usd = page.locator(card + ' .vr-cur[data-cur="ZIG"]');
    await usd.locator(".vr-reason").first().fill("Device was offline");
    await usd.locator(".vr-finish .btn").click();
    await page.waitForFunction(() => /Save your ticks and figures first, then mark ZIG finished\./.test(document.querySelector("#toasts").textContent));
    await page.click(card + " .vr-save-btn");
    await page.waitForFunction(() => window.VORA.unsaved === null, null, {timeout: 120000});
    await page.locator(card + ' .vr-cur[data-cur="ZIG"] .vr-finish .btn').click();
    await page.waitForSelector(card + ' .vr-cur[data-cur="ZIG"] .vr-done', {timeout: 120000});
    assert.equal(await page.textContent(card + ' .vr-cur[data-cur="ZIG"] .vr-finish .btn'), "Reopen ZIG");
    const r = await call("vat/recon", {db: DEMO2, month: "2026-02", opening: []});
    assert.equal(r.status, 400);
    assert.match(r.data.error, /^The opening items are locked/);
    await page.click(card + ' .vr-tabs [data-tab="open"]');
    await page.waitForSelector(card + " .vr-locked");
    await page.click(card + ' .vr-tabs [data-tab="sales"]');
    await page.screenshot({path: path.join(SHOTS, "vatrec-finished.png"), fullPage: true});
  });
});
