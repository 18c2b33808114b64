// The reminder settings card of Accounts Receivable in headless Chromium, used by everyday
// Klipboard users (ANNA and TAFADZWA, who may open paldbDEMO1 only) on the own database of a stand-in SQL Server
// of this test: Save after changing one field stores that field alone, on a fresh own database and
// on one IT has configured, read back with FreeTDS's tsql; a setting of every company is refused
// with IT's sentence and nothing is stored.
//
// Environment: LUMEO_BUILD (the build folder), LUMEO_SHOTS (where screenshots are kept).
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const {execFileSync} = require("child_process");
const path = require("path");
const {chromium} = require("playwright-core");

const {SHOTS, testRun, loadSample, readInfo, spawnHost, hostAddress, apiOf, connectAdmin, launchChromium} =
  require("./harness");

test("the reminder settings card saves what an everyday user changed, and only that", {timeout: 280000}, async (t) => {
  const run = testRun(t, "lumeo-arset-");
  loadSample(run, "web-sample-arsettings");
  const sql = readInfo(run.info);
  run.host = spawnHost(run.tmp, ["240000", "2000"]);
  Object.assign(run, await hostAddress(run.tmp));
  const {api} = apiOf(run.base, run.token);
  const connect = () => api("connect", {name: "", server: sql.host, port: Number(sql.port), auth: "sql", user: sql.login,
    password: sql.password, savePassword: true, encrypt: "disable", trustServerCertificate: false, mode: "",
    hostedFolder: "", system: "klipboard"});
  await connectAdmin(api, sql);

  // The reminder settings as the own database holds them, read by an outside client.
  const stored = () => {
    const out = execFileSync("tsql", ["-H", sql.host, "-p", sql.port, "-U", sql.login, "-P", sql.password, "-o", "q"], {
      input: "SELECT N'ROW|' + Name + N'|' + ISNULL(Value, N'') FROM VORAReports.dbo.SuiteSettings WHERE Name LIKE 'AR.%'\ngo\n",
      env: Object.assign({}, process.env, {TDSVER: "7.4", LC_ALL: "C.UTF-8"}), encoding: "utf8"});
    const rows = {};
    for (const line of out.split("\n")) {
      const m = /ROW\|([^|]*)\|(.*)$/.exec(line.trimEnd());
      if (m) rows[m[1]] = m[2];
    }
    return rows;
  };
  // Signed in as a Klipboard user of paldbDEMO1 alone, for the first time (no two-step code yet).
  const signIn = async (user, password) => {
    await api("signout", {});
    const a = await api("signin", {User: user, Password: password, Code: ""});
    assert.ok(a.signIn, JSON.stringify(a).slice(0, 300));
    assert.equal(a.signIn.session.admin, false);
  };

  run.browser = await launchChromium(chromium, run.tmp, {width: 1400, height: 1100});
  const page = await run.browser.newPage();
  const openCard = async () => {
    await page.goto(run.url);
    await page.waitForSelector("#status .dot.on");
    await page.click('#menu [data-page="ar"]');
    await page.click(".ar-tabs [data-tab='remind']");
    await page.waitForFunction(() => /on this computer/.test((document.querySelector(".ar-settings .ar-marker") || {}).textContent || ""));
  };
  const save = async () => {
    await page.evaluate(() => { document.querySelector("#toasts").innerHTML = ""; });
    await page.click(".ar-settings .ar-save");
    await page.waitForSelector("#toasts .toast:has-text('Reminder settings saved'), #dialogs .modal");
  };

  await t.test("on a fresh own database", async () => {
    await signIn("anna", "anna.ledger");
    const before = stored();
    assert.equal(before["AR.TestMode"], undefined, "a fresh own database holds no test mode");
    await openCard();
    assert.equal(await page.inputValue('.ar-settings [name="AR.MinOverdue"]'), "1");
    await page.fill('.ar-settings [name="AR.MinOverdue"]', "25");
    await save();
    assert.equal(await page.locator("#dialogs .modal").count(), 0, await page.textContent("#dialogs").catch(() => ""));
    assert.deepEqual(stored(), Object.assign({}, before, {"AR.MinOverdue": "25"}));
    await page.screenshot({path: path.join(SHOTS, "ar-settings-everyday.png"), fullPage: true});
  });

  await t.test("on a configured own database", async () => {
    await connect();
    await api("ar/settings", {"AR.Companies": "paldbDEMO1;paldbDEMO2", "AR.TestMode": "1", "AR.TestTo": "qa@office.example",
      "AR.StatementNote": "Thank you for your business", "AR.MaxPerRun": "7", "AR.Enabled": "1", "AR.SendFrom": "7"});
    await signIn("tafadzwa", "cashbook22");
    const before = stored();
    await openCard();
    // Her card lists her company alone, ticked; the other stays ticked where she cannot see it.
    assert.deepEqual(await page.$$eval(".ar-settings .ar-companies input", (l) => l.map((i) => [i.value, i.checked])),
      [["paldbDEMO1", true]]);
    await page.fill('.ar-settings [name="AR.SendFrom"]', "9");
    await save();
    assert.equal(await page.locator("#dialogs .modal").count(), 0);
    assert.deepEqual(stored(), Object.assign({}, before, {"AR.SendFrom": "9"}));

    // The note printed on every company's statements is IT's: refused, and nothing stored.
    await page.fill('.ar-settings [name="AR.StatementNote"]', "Pay to account 999");
    await page.fill('.ar-settings [name="AR.SendTo"]', "18");
    await save();
    assert.match(await page.textContent("#dialogs .modal"),
      /only IT can change the note on statements: this is for IT: sign in as a SQL administrator/);
    await page.screenshot({path: path.join(SHOTS, "ar-settings-refused.png")});
    assert.deepEqual(stored(), Object.assign({}, before, {"AR.SendFrom": "9"}));
  });
});
