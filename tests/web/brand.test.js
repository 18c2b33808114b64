// The company branding card of Setup in headless Chromium against the program's desktop server and
// a stand-in SQL Server of this test with the sample companies: the boxes with the company
// record's values as hints, the live preview, saving, filling from Klipboard, and the logo.
//
// Environment: LUMEO_BUILD (the build folder), LUMEO_SHOTS (where screenshots are kept).
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("fs");
const path = require("path");

const {openApp, ROOT, SHOTS} = require("./harness");
const {brandLines, recordFields} = require("../../web/brand.js");

const DEMO1 = "paldbDEMO1";
const DOT = "  \u00b7  ";

test("the page's letterhead lines and the record's boxes", () => {
  assert.deepEqual(brandLines({address: [" PO Box 9 ", ""], phone: "555", website: "demo.example", taxNo: "TIN 7"}),
    ["PO Box 9", "Tel: 555" + DOT + "demo.example", "TIN 7"]);
  assert.deepEqual(brandLines({email: "a@b.c"}), ["Email: a@b.c"]);
  assert.deepEqual(recordFields(["1 Main Road", "Tel: 111", "Harare", "Email: x@y.z", "VAT/BP: 42"]),
    {address: ["1 Main Road", "Harare"], phone: "111", email: "x@y.z", taxNo: "42"});
});

test("the branding card of Setup in Chromium", {timeout: 240000}, async (t) => {
  const {tmp, api, page} = await openApp(t, {prefix: "lumeo-webbrand-", sample: "web-sample-brand"});
  const record = (await api("brand/get", {db: DEMO1})).klipboard;
  const hints = recordFields(record.lines);
  assert.ok(hints.address.length > 0 && hints.phone && hints.email && hints.taxNo, JSON.stringify(record));
  const card = page.locator(".card.brand");
  const box = (name) => card.locator('[name="' + name + '"]');
  const preview = async () => ({
    name: await card.locator(".br-name").textContent(),
    lines: await card.locator(".br-lines div").allTextContents(),
  });
  const toastSays = (re) => page.waitForFunction((src) => new RegExp(src).test(document.querySelector("#toasts").textContent), re.source);

  await t.test("the card shows the company record as hints and in the preview", async () => {
    await page.click('#menu [data-page="setup"]');
    await page.waitForSelector(".card.brand .br-save");
    assert.equal(await card.locator("h2").textContent(), "Company branding");
    assert.deepEqual(await card.locator(".row .lbl").allTextContents(),
      ["Company", "Name on reports", "Address (one line each)", "Phone", "Email", "Website", "VAT / BP / TIN line"]);
    assert.deepEqual(await card.locator(".btns button").allTextContents(), ["Save details", "Fill from Klipboard", "Upload logo", "Remove logo"]);
    assert.equal(await box("brandDB").inputValue(), DEMO1);
    await page.waitForFunction((n) => document.querySelector(".card.brand .br-name").textContent === n, record.name);
    assert.equal(await box("name").getAttribute("placeholder"), record.name);
    assert.equal(await box("address").getAttribute("placeholder"), hints.address.join("\n"));
    assert.equal(await box("phone").getAttribute("placeholder"), hints.phone);
    assert.equal(await box("email").getAttribute("placeholder"), hints.email);
    assert.deepEqual(await preview(), {name: record.name, lines: record.lines});
  });

  await t.test("typed boxes change the preview, and Save details stores them", async () => {
    await box("name").fill("Demo Brand");
    // A name alone keeps the record's lines.
    assert.deepEqual(await preview(), {name: "Demo Brand", lines: record.lines});
    await box("address").fill("  PO Box 9 \n\nHarare");
    await box("phone").fill("555 1234");
    await box("website").fill("demo.example");
    assert.deepEqual(await preview(), {name: "Demo Brand", lines: ["PO Box 9", "Harare", "Tel: 555 1234" + DOT + "demo.example"]});
    await card.locator(".br-save").click();
    await toastSays(/Branding saved/);
    const saved = (await api("brand/get", {db: DEMO1})).brand;
    assert.equal(saved.name, "Demo Brand");
    assert.deepEqual(saved.address, ["PO Box 9", "Harare"]);
    assert.equal(saved.phone, "555 1234");
    assert.equal(saved.website, "demo.example");
    assert.ok(saved.updatedBy && saved.updatedAt, JSON.stringify(saved));
  });

  await t.test("Fill from Klipboard copies the record into the boxes", async () => {
    await card.locator(".br-fill").click();
    assert.equal(await box("name").inputValue(), record.name);
    assert.equal(await box("address").inputValue(), hints.address.join("\n"));
    assert.equal(await box("phone").inputValue(), hints.phone);
    assert.equal(await box("email").inputValue(), hints.email);
    assert.equal(await box("taxNo").inputValue(), "VAT/BP: " + hints.taxNo);
  });

  await t.test("a logo is uploaded, a picture of another kind refused, and the logo removed", async () => {
    const png = path.join(ROOT, "tests/fixtures/images/logo-200x100.png");
    await card.locator(".br-file").setInputFiles(png);
    await toastSays(/Logo saved/);
    const want = "data:image/png;base64," + fs.readFileSync(png).toString("base64");
    assert.equal((await api("brand/get", {db: DEMO1})).logo, want);
    assert.equal(await card.locator(".br-logo").getAttribute("src"), want);
    assert.equal(await card.locator(".br-logo").isVisible(), true);
    await page.screenshot({path: path.join(SHOTS, "brand-card.png"), fullPage: true});

    const gif = path.join(tmp, "logo.gif");
    fs.writeFileSync(gif, Buffer.from("R0lGODlhAQABAAAAACw=", "base64"));
    await card.locator(".br-file").setInputFiles(gif);
    await page.waitForSelector("#dialogs .err");
    assert.match(await page.textContent("#dialogs .err"), /use a PNG or JPG picture/i);
    await page.click(".err-ok");
    assert.equal((await api("brand/get", {db: DEMO1})).logo, want);

    await card.locator(".br-remove").click();
    await toastSays(/Logo removed/);
    assert.equal((await api("brand/get", {db: DEMO1})).logo, "");
    assert.equal(await card.locator(".br-logo").isVisible(), false);
  });

  await t.test("the phone access card saves the switch and address and installs the background program", async () => {
    const phone = page.locator(".card.phone-setup");
    await phone.locator(".ph-save").waitFor();
    assert.equal(await phone.locator(".ph-status").textContent(), "Off · Background program not installed");
    assert.equal(await phone.locator(".ph-addr").getAttribute("placeholder"), "yourcompany.vora-lumeo.com");
    assert.match(await phone.locator(".ph-steps").textContent(), /localhost:8790/);
    await phone.locator(".ph-addr").fill("  HTTPS://Demo-Trading.Example.com/ ");
    await phone.locator(".ph-on").check();
    await phone.locator(".ph-save").click();
    await toastSays(/Phone access saved/);
    await page.waitForFunction(() => /^On/.test(document.querySelector(".card.phone-setup .ph-status").textContent));
    assert.equal(await phone.locator(".ph-link").getAttribute("href"), "https://demo-trading.example.com");
    assert.equal(await phone.locator(".ph-addr").inputValue(), "demo-trading.example.com");

    await phone.locator(".ph-task").click();
    await toastSays(/Installed and started/);
    await page.waitForFunction(() => document.querySelector(".card.phone-setup .ph-task").textContent === "Remove the background program");
    assert.match(await phone.locator(".ph-status").textContent(), /Background program installed/);
    await phone.scrollIntoViewIfNeeded();
    await page.screenshot({path: path.join(SHOTS, "phone-setup-card.png")});
    await phone.locator(".ph-task").click();
    await page.waitForSelector(".ask .ask-yes");
    assert.equal(await page.textContent(".ask .ask-yes"), "Remove");
    await page.click(".ask .ask-yes");
    await toastSays(/Removed/);
    await page.waitForFunction(() => document.querySelector(".card.phone-setup .ph-task").textContent === "Install the background program");

    // A task that Task Scheduler made but did not start is told so, with its reason.
    await page.route("**/api/phone/task", (route) => route.fulfill({status: 200, contentType: "application/json",
      body: JSON.stringify({task: true, started: false, startError: "schtasks: exit status 1: ERROR: The service is not running."})}));
    await phone.locator(".ph-task").click();
    await toastSays(/Installed, but it did not start: schtasks: exit status 1: ERROR: The service is not running\./);
    await page.screenshot({path: path.join(SHOTS, "phone-setup-not-started.png")});
    await page.unroute("**/api/phone/task");
  });
});
