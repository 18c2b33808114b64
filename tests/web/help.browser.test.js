// The Help page and the update screen in headless Chromium against the program's desktop server,
// with a signed update feed and installer served by this test: the tour and Get Started on a
// first run, Ask Quib, a manual tab, the Updates tab, an update whose installer does not match
// (nothing installed, back to the running program), and an update that hands over to the next
// instance, which takes over the same address and token in the same window.
//
// Environment: LUMEO_BUILD (the build folder), LUMEO_SHOTS (where screenshots are kept).
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const crypto = require("crypto");
const fs = require("fs");
const http = require("http");
const os = require("os");
const path = require("path");
const {chromium} = require("playwright-core");

const {SHOTS, waitFor, spawnHost, hostAddress, launchChromium} = require("./harness");

const NEXT = "1.6.0.20";

// The feed and installer of a release, signed with a key of this test.
function release(keys, installer) {
  const payload = Buffer.from(JSON.stringify({product: "vora-lumeo", version: NEXT, date: "2027-01-05",
    notes: ["Statements: faster drill-down"], file: "VORA Lumeo Setup.exe",
    sha256: crypto.createHash("sha256").update(installer).digest("hex"), size: installer.length}));
  return JSON.stringify({payload: payload.toString("base64"), sig: crypto.sign(null, payload, keys.privateKey).toString("base64")});
}

test("the help page and the update screen in Chromium", {timeout: 240000}, async (t) => {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "lumeo-help-"));
  fs.mkdirSync(SHOTS, {recursive: true});
  const keys = crypto.generateKeyPairSync("ed25519");
  const files = {"/feed/latest.json": release(keys, "MZ good"), "/feed/VORA Lumeo Setup.exe": "MZ not what was signed"};
  const site = http.createServer((req, res) => {
    const body = files[decodeURIComponent(req.url)];
    res.writeHead(body === undefined ? 404 : 200);
    res.end(body === undefined ? "not here" : body);
  });
  await new Promise((r) => site.listen(0, "127.0.0.1", r));
  const feed = "http://127.0.0.1:" + site.address().port + "/feed/latest.json";

  const dataDir = path.join(tmp, "machine/VORA Lumeo");
  fs.mkdirSync(dataDir, {recursive: true});
  fs.writeFileSync(path.join(dataDir, "config.json"), JSON.stringify({updateSource: feed}));
  // The test's key is trusted as an administrator would make it so: in the machine policy (the
  // stand-in's registry).
  fs.mkdirSync(path.join(dataDir, "standin"), {recursive: true});
  fs.writeFileSync(path.join(dataDir, "standin", "registry.json"), JSON.stringify({
    "SOFTWARE\\POLICIES\\VORA LUMEO": {key: "SOFTWARE\\Policies\\VORA Lumeo",
      values: {UpdateKey: keys.publicKey.export({format: "der", type: "spki"}).subarray(-32).toString("base64")}}}));
  const hosts = [];
  const startHost = () => {
    const h = spawnHost(tmp, ["120000", "2000"]);
    hosts.push(h);
    return h;
  };
  let browser = null;
  t.after(async () => {
    if (browser) await browser.close().catch(() => {});
    for (const h of hosts) if (h.exitCode === null) h.kill();
    site.close();
    fs.rmSync(tmp, {recursive: true, force: true});
  });
  const first = startHost();
  const {runningFile, url} = await hostAddress(tmp);

  browser = await launchChromium(chromium, tmp, {width: 1280, height: 1000}, {tour: true});
  const page = await browser.newPage();
  page.on("dialog", (d) => d.dismiss());

  await t.test("a first run shows the tour once and opens Get Started", async () => {
    await page.goto(url);
    await page.waitForSelector(".tour-modal");
    assert.equal(await page.textContent(".tour-modal h3"), "Welcome to VORA Lumeo");
    assert.match(await page.textContent(".tour-count"), /^1 of 12 · pictures drawn from fictional companies$/);
    await page.click(".tour-modal .tour-next");
    assert.match(await page.textContent(".tour-count"), /^2 of 12/);
    await page.screenshot({path: path.join(SHOTS, "help-tour.png")});
    await page.click(".tour-start");
    assert.equal(await page.textContent("#tabs .tab.active"), "Get Started");
    assert.match(await page.textContent(".md h1"), /Get Started/);
    assert.ok(await page.$(".print-btn"));
    await page.reload();
    await page.waitForSelector("#page[data-page]");
    await page.waitForTimeout(500);
    assert.equal(await page.$(".tour-modal"), null, "the tour is shown once");
  });

  await t.test("Ask Quib answers, lists manual sections, and says when it finds nothing", async () => {
    await page.click("#nav-help");
    await page.waitForSelector(".quib-q");
    assert.equal((await page.$$(".quib-ex")).length, 8);
    await page.fill(".quib-q", "how do i email statements to debtors");
    await page.press(".quib-q", "Enter");
    await page.waitForSelector(".quib-answer.best");
    assert.match(await page.textContent(".quib-answer.best h3"), /e-mail statements to customers/i);
    assert.ok((await page.$$(".quib-answer")).length <= 3);
    const sec = await page.$$(".quib-sec");
    assert.ok(sec.length >= 1 && sec.length <= 4);
    assert.match(await sec[0].textContent(), / › /);
    await page.screenshot({path: path.join(SHOTS, "help-quib.png")});
    await page.fill(".quib-q", "how do i");
    await page.press(".quib-q", "Enter");
    await page.waitForSelector(".quib-none");
    assert.match(await page.textContent(".quib-none"), /I could not find that in the help\. Try other words/);
    // A section link opens its document.
    await page.fill(".quib-q", "SmartScreen antivirus");
    await page.press(".quib-q", "Enter");
    await page.waitForSelector(".quib-sec");
    await page.click(".quib-sec");
    await page.waitForSelector(".help-technical .md h2");
    assert.equal(await page.textContent("#tabs .tab.active"), "Technical manual");
  });

  const openUpdates = async () => {
    await page.click("#nav-help");
    await page.click('#tabs .tab[data-tab="updates"]');
    await page.waitForSelector(".upd-check");
    await page.click(".upd-check");
    await page.waitForSelector(".upd-install");
  };

  await t.test("an installer that does not match the signed update is not installed", async () => {
    await openUpdates();
    assert.match(await page.textContent(".upd-available h3"), /Version 1\.6\.0 \(build 20\) is available/);
    assert.equal(await page.inputValue(".upd-src"), feed);
    await page.click(".upd-install");
    await page.waitForSelector(".ask");
    assert.match(await page.textContent(".ask"), /Install the update now\?/);
    await page.click(".ask-yes");
    await page.waitForSelector(".upd-back", {timeout: 30000});
    const text = await page.textContent(".upd-left");
    assert.match(text, /The update was not installed/);
    assert.match(text, /checksum differs/);
    assert.match(text, /VORA Lumeo is still running as before; nothing was changed\./);
    assert.equal(await page.textContent(".upd-back"), "Back to VORA Lumeo");
    await page.screenshot({path: path.join(SHOTS, "update-failed.png")});
    await page.click(".upd-back");
    await page.waitForSelector("#nav-help");
    assert.equal(first.exitCode, null, "the program keeps running");
  });

  await t.test("an update hands over to the next instance in the same window", async () => {
    files["/feed/VORA Lumeo Setup.exe"] = "MZ good";
    // The next instance answers with the new version (this build has one version only).
    let takenOver = false;
    await page.route("**/api/state", async (route) => {
      let res;
      try {
        res = await route.fetch();
      } catch (e) {
        return route.abort();  // nobody listens between the two programs
      }
      const body = await res.json();
      if (takenOver) body.version = NEXT;
      await route.fulfill({response: res, json: body});
    });
    await page.route((u) => u.pathname === "/api/whatsnew" && u.searchParams.has("since"), (route) => route.fulfill({json: takenOver
      ? [{version: NEXT, date: "2027-01-05", notes: ["Statements: faster drill-down"]}] : null}));
    await openUpdates();
    await page.click(".upd-install");
    await page.click(".ask-yes");
    await page.waitForSelector(".upd-screen");
    await page.screenshot({path: path.join(SHOTS, "update-screen.png")});
    // The program ends for the installer, leaving the hand-over behind.
    await waitFor("the program to end", () => first.exitCode !== null, 20000);
    assert.equal(first.exitCode, 0);
    const handover = fs.readFileSync(path.join(tmp, "user/VORA Lumeo/update-window"), "utf8");
    assert.equal(handover, url.replace(/^http:\/\//, "").replace("/?t=", " "));
    await page.waitForSelector('.upd-steps li.now[data-step="3"]', {timeout: 20000});
    takenOver = true;
    startHost();
    await page.waitForFunction(() => /Update installed/.test(document.querySelector(".upd-left h1").textContent), null, {timeout: 30000});
    assert.equal(await page.textContent(".upd-continue"), "Continue to VORA Lumeo");
    await page.waitForFunction(() => /New: Statements/.test(document.querySelector(".tour-slide h3").textContent));
    await page.screenshot({path: path.join(SHOTS, "update-installed.png")});
    assert.equal(fs.readFileSync(runningFile, "utf8").trim(), url, "the same address and token");
  });
});
