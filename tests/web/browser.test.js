// The pages in headless Chromium against the program's desktop server and a stand-in SQL Server
// of this test with the sample companies: the token, connecting (a wrong password first), the
// own database installed from its card, a company decision, the selection, the colour schemes,
// Stop on a run, disconnecting, and the keep-alive with the end after the window closes.
//
// Environment: LUMEO_BUILD (the build folder), LUMEO_SHOTS (where screenshots are kept).
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("fs");
const path = require("path");
const {chromium} = require("playwright-core");

const {testRun, loadSample, SHOTS, readInfo, sleep, waitFor, spawnHost, hostAddress, launchChromium} = require("./harness");
const IDLE_MS = 15000;
const BYE_GRACE_MS = 2000;

test("the Connection page in Chromium", {timeout: 240000}, async (t) => {
  const run = testRun(t, "lumeo-web-");
  const {tmp} = run;
  loadSample(run, "web-sample");
  const sql = readInfo(run.info);

  // The program's folders point into the test's own.
  const host = run.host = spawnHost(tmp, [String(IDLE_MS), String(BYE_GRACE_MS)]);
  const {runningFile, url, base, token} = await hostAddress(tmp);

  const browser = run.browser = await launchChromium(chromium, tmp, {width: 1280, height: 860});
  const page = await browser.newPage();
  const dialog = page.locator("#dialogs .modal");

  await t.test("the page without its token is refused", async () => {
    const res = await page.goto(base + "/");
    assert.equal(res.status(), 403);
    assert.equal((await page.textContent("body")).trim(), "Open VORA Lumeo from the Start menu.");
  });

  await t.test("a new computer opens on Get Started, and the status box on the Connection page", async () => {
    await page.goto(url);
    await page.waitForSelector(".help-quick .md h1");
    await page.click("#status");
    await page.waitForSelector("form.conn-form");
    assert.equal(await page.textContent("#title"), "Your Companies");
    assert.match(await page.textContent("#status"), /Not connected/);
    // Every page of a later version says so.
    await page.click('#menu [data-page="ar"]');
    assert.match(await page.textContent("#page"), /Connect to the Klipboard SQL Server first/);
    await page.click('#status');
    await page.waitForSelector("form.conn-form");
  });

  await t.test("a wrong password gets the friendly sentence, the right one connects", async () => {
    await page.fill('input[name="server"]', sql.host);
    await page.click("details.adv summary");
    await page.fill('input[name="port"]', sql.port);
    await page.selectOption('select[name="encrypt"]', "disable");
    await page.fill('input[name="user"]', sql.login);
    await page.fill('input[name="password"]', "not-" + sql.password);
    await page.click("button.conn-go");
    await dialog.waitFor();
    assert.equal(await page.textContent(".err-title"), "The SQL Server did not accept the username or password.");
    assert.match(await page.textContent(".err-details pre"), /^login failed - check the SQL username and password \(/);
    assert.equal(await page.textContent(".err-link"), "Open Connection");
    await page.screenshot({path: path.join(SHOTS, "connect-wrong-password.png")});
    await page.click(".err-ok");

    await page.fill('input[name="password"]', sql.password);
    await page.click("button.conn-go");
    await page.waitForSelector(".card.companies");
    assert.match(await page.textContent("#toasts"), /Connected to /);
    assert.equal(await page.locator("#status .dot.on").count(), 1);
    const names = await page.locator(".co-list .co-name").allTextContents();
    assert.deepEqual(names.sort(), ["Demo Trading (Pvt) Ltd", "Demo Zimbabwe Gold (Pvt) Ltd"]);
    assert.match(await page.textContent(".co-notes"), /not installed on this server yet/);
  });

  await t.test("the own database is installed from its card", async () => {
    await page.click('#menu [data-page="setup"]');
    await page.waitForSelector(".card.owndb");
    assert.match(await page.textContent(".owndb .state"), /not installed/);
    await page.click("button.od-install");
    await page.waitForSelector(".od-lines li", {timeout: 120000});
    const lines = await page.locator(".od-lines li").allTextContents();
    assert.equal(lines.length, 2);
    assert.match(lines[0], /^VORAReports_v2\.sql: \d+ batches run$/);
    assert.match(await page.textContent(".owndb .state"), /installed and up to date/);
    assert.deepEqual(await page.locator(".tabs .tab").allTextContents(), ["Setup", "Email", "Scheduled Reports", "Schema check"]);
  });

  await t.test("a company is ignored and added back, and the selection is saved", async () => {
    await page.click("#status");
    await page.waitForSelector(".card.companies");
    const zig = page.locator(".co-row", {hasText: "Demo Zimbabwe Gold"});
    await zig.locator(".co-ignore").click();
    await page.waitForSelector(".co-ignored .co-row");
    assert.match(await page.textContent("#toasts"), /Demo Zimbabwe Gold \(Pvt\) Ltd is now ignored/);
    assert.deepEqual(await page.locator(".co-list .co-name").allTextContents(), ["Demo Trading (Pvt) Ltd"]);
    await page.click(".co-ignored .co-back");
    await page.waitForFunction(() => document.querySelectorAll(".co-list .co-row").length === 2);
    assert.match(await page.textContent("#toasts"), /is back in VORA Lumeo/);

    await page.locator(".co-row", {hasText: "Demo Trading"}).locator("input").check();
    await page.click("button.co-save");
    await page.waitForFunction(() => /1 company saved with this connection/.test(document.querySelector("#toasts").textContent));
    assert.equal(await page.textContent("#status .st-co"), "Demo Trading (Pvt) Ltd");
    await page.screenshot({path: path.join(SHOTS, "connect-teal.png")});
  });

  await t.test("the colour scheme is the user's own", async () => {
    await page.click("#look-btn");
    await page.click('.look-choice[data-look="slate"]');
    await page.waitForFunction(() => document.body.dataset.look === "slate");
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).getPropertyValue("--accent").trim()), "#1F3A5F");
    await page.screenshot({path: path.join(SHOTS, "connect-slate.png")});
    await page.reload();
    await page.waitForFunction(() => document.body.dataset.look === "slate");
    assert.equal(fs.readFileSync(path.join(tmp, "user/VORA Lumeo/look.txt"), "utf8"), "slate");
  });

  await t.test("a dialog closes with Escape, after typing only when the user agrees", async () => {
    await page.click("#look-btn");
    await page.keyboard.press("Escape");
    assert.equal(await dialog.count(), 0);
    await page.evaluate(() => modal('<h3>Note</h3><input class="probe">'));
    await page.fill("input.probe", "typed");
    await page.keyboard.press("Escape");
    await page.waitForSelector(".ask");
    assert.match(await page.textContent(".ask"), /Close without saving what you typed\?/);
    await page.click(".ask .ask-no");
    assert.equal(await page.inputValue("input.probe"), "typed");
    await page.keyboard.press("Escape");
    await page.click(".ask .ask-yes");
    assert.equal(await page.locator("#dialogs .modal").count(), 0);
  });

  await t.test("Stop ends a run and its request", async () => {
    let aborted = false;
    await page.route("**/api/state", async (route) => {
      await sleep(3000);
      try { await route.continue(); } catch (e) { aborted = true; }
    });
    await page.evaluate(() => {
      const b = document.createElement("button");
      b.className = "btn primary run-probe";
      b.textContent = "Run the probe";
      document.querySelector("#page").appendChild(b);
      b.addEventListener("click", () => act(b, () => api("state")));
    });
    await page.click(".run-probe");
    await page.waitForSelector("button.stop");
    assert.equal(await page.locator(".run-probe").isDisabled(), true);
    await page.click("button.stop");
    await page.waitForFunction(() => /Report stopped\. Nothing was changed\./.test(document.querySelector("#toasts").textContent));
    await page.waitForFunction(() => !document.querySelector("button.stop"));
    assert.equal(await page.locator(".run-probe").isDisabled(), false);
    await page.unroute("**/api/state");
    void aborted;
  });

  await t.test("disconnecting", async () => {
    await page.click("#status");
    await page.click("form.conn-form button.conn-off");
    await page.waitForFunction(() => /Not connected/.test(document.querySelector("#status").textContent));
    assert.equal(await page.locator(".card.companies").count(), 0);
  });

  await t.test("pings keep the program alive; closing the window ends it", async () => {
    // Longer than the idle limit with the page open: the pings keep the server up.
    await sleep(IDLE_MS + 3000);
    const res = await fetch(base + "/api/ping", {method: "POST", headers: {"X-VORA-Token": token}, body: "{}"});
    assert.equal(res.status, 200);
    assert.equal(host.exitCode, null);
    const closedAt = Date.now();
    await page.close({runBeforeUnload: true});
    await sleep(300);
    await browser.close();
    run.browser = null;
    const code = await new Promise((resolve) => {
      if (host.exitCode !== null) return resolve(host.exitCode);
      host.on("exit", (c) => resolve(c));
    });
    assert.equal(code, 0);
    // A bye leaves the page a short grace, far less than the idle limit.
    assert.ok(Date.now() - closedAt < IDLE_MS, "the program ended " + (Date.now() - closedAt) + " ms after the window closed");
    assert.equal(fs.existsSync(runningFile), false);
  });
});
