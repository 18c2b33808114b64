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

const {reconPeriodLabel, reconMulti, reconDocCur, reconSaveRequests, reconChangedMarks, reconFinishLabel} = require("../../web/vatrec.js");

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

test("what a save sends: the ticks changed", () => {
  const shown = (id, m, was) => Object.assign({id}, m, {was: Object.assign({id}, was)});
  const blank = {fiscalised: false, no: "", date: "", reason: ""};
  const on = {fiscalised: true, no: "F1", date: "", reason: ""};
  assert.deepEqual(reconChangedMarks([
    shown("KEEP", on, on),                                       // ticked before, untouched: not sent
    shown("SET", Object.assign({}, blank, {fiscalised: true}), blank),
    shown("CLEAR", blank, on),
    shown("NUMBER", Object.assign({}, on, {no: "F2"}), on),
    shown("REASON", Object.assign({}, blank, {reason: "Late"}), blank),
    shown("SAME", Object.assign({}, blank), blank),
  ]), [
    {id: "SET", fiscalised: true, no: "", date: "", reason: ""},
    {id: "CLEAR", fiscalised: false, no: "", date: "", reason: ""},
    {id: "NUMBER", fiscalised: true, no: "F2", date: "", reason: ""},
    {id: "REASON", fiscalised: false, no: "", date: "", reason: "Late"},
  ]);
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
  let host = null, host2 = null;
  let browser = null, browser2 = null;
  t.after(async () => {
    if (browser) await browser.close().catch(() => {});
    if (browser2) await browser2.close().catch(() => {});
    if (host && host.exitCode === null) host.kill();
    if (host2 && host2.exitCode === null) host2.kill();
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

  await t.test("two desktops tick different invoices of one month and both ticks are stored", async () => {
    // A second program on another computer: its own folders, the same own database.
    const tmp2 = path.join(tmp, "desk2");
    fs.mkdirSync(tmp2, {recursive: true});
    host2 = spawnHost(tmp2, ["240000", "2000"]);
    const second = await hostAddress(tmp2);
    const api2 = apiOf(second.base, second.token).api;
    await api2("connect", {name: "", server: sql.host, port: Number(sql.port), auth: "sql", user: sql.login, password: sql.password,
      savePassword: true, encrypt: "disable", trustServerCertificate: false, mode: "", hostedFolder: "", system: "klipboard"});
    await api2("selection", {Companies: [DEMO2]});
    browser2 = await launchChromium(chromium, tmp2, {width: 1400, height: 1000});
    const pageB = await browser2.newPage();
    const open = async (p, u) => {
      await p.goto(u);
      await p.waitForSelector("#status .dot.on");
      await p.click('#menu [data-page="vat"]');
      await p.waitForSelector(card + " .vr-run");
      await p.fill(card + ' [name="month"]', "2026-03");
      await p.click(card + " .vr-run");
      await p.waitForSelector(card + ' .vr-cur[data-cur="ZIG"] .vr-ticks tbody tr[data-id]', {timeout: 120000});
    };
    const rows = (p) => p.locator(card + ' .vr-cur[data-cur="ZIG"] .vr-ticks tbody tr[data-id]');
    const saved = (p) => p.waitForFunction(() => window.VORA.unsaved === null, null, {timeout: 120000});
    // B opens the month first and keeps it open while A ticks and saves.
    await open(pageB, second.url);
    await open(page, url);
    const ids = await rows(page).evaluateAll((trs) => trs.map((tr) => tr.dataset.id));
    assert.ok(ids.length >= 3);
    await rows(page).nth(0).locator(".vr-tick").check();
    await rows(page).nth(1).locator(".vr-tick").check();
    await page.click(card + " .vr-save-btn");
    await saved(page);
    await rows(pageB).nth(2).locator(".vr-tick").check();
    await pageB.click(card + " .vr-save-btn");
    await saved(pageB);
    const stored = await api("vat/recon", {db: DEMO2, month: "2026-03"});
    const ticked = new Set(stored.invoices.filter((d) => d.mark.fiscalised).map((d) => d.id));
    for (const id of ids.slice(0, 3)) assert.ok(ticked.has(id), id + " is stored as ticked");
    // B's page shows A's ticks after its save.
    const onB = await rows(pageB).evaluateAll((trs) => trs.filter((tr) => tr.querySelector(".vr-tick").checked).map((tr) => tr.dataset.id));
    for (const id of ids.slice(0, 3)) assert.ok(onB.includes(id), id + " is shown ticked on B");
    await pageB.locator(card + ' .vr-cur[data-cur="ZIG"]').screenshot({path: path.join(SHOTS, "vatrec-two-desktops.png")});
  });
});
