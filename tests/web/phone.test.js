// The phone page in headless Chromium at a phone's size, against a small stand-in of the phone API
// served by this test (the routes' own behaviour is tested with the program's phone server): the
// two-step sign-in, the four views with their amounts, the company chooser, a report refused, the
// sign-in ending on a 401, and texts from the server shown as text.
//
// Environment: LUMEO_SHOTS (where screenshots are kept).
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("fs");
const http = require("http");
const os = require("os");
const path = require("path");
const {chromium} = require("playwright-core");

const {ROOT, SHOTS, launchChromium} = require("./harness");

const TOKEN = "a".repeat(48);
const COMPANIES = [{db: "paldbDEMO1", name: "Demo Trading (Pvt) Ltd"}, {db: "paldbX", name: "<b>Bold</b> & Co"}];
const CSP = "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; " +
  "img-src 'self' data:; frame-ancestors 'none'";

function fakeApi() {
  const seen = [];
  const state = {ended: false};
  const server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (c) => { body += c; });
    req.on("end", () => {
      const url = new URL(req.url, "http://x");
      seen.push({path: url.pathname, query: url.search, auth: req.headers.authorization || "", body});
      const json = (status, v) => {
        res.writeHead(status, {"Content-Type": "application/json", "Cache-Control": "no-store"});
        res.end(JSON.stringify(v));
      };
      if (url.pathname === "/" || url.pathname === "/phone") {
        res.writeHead(200, {"Content-Type": "text/html; charset=utf-8", "Content-Security-Policy": CSP});
        return res.end(fs.readFileSync(path.join(ROOT, "web/phone.html")));
      }
      if (url.pathname === "/icon.svg") {
        res.writeHead(200, {"Content-Type": "image/svg+xml"});
        return res.end(fs.readFileSync(path.join(ROOT, "web/icon.svg")));
      }
      if (url.pathname === "/api/phone/signin") {
        const b = JSON.parse(body);
        if (b.password !== "anna.ledger") return json(400, {error: "username or password not accepted"});
        if (!b.code) return json(200, {need: "code"});
        if (b.code !== "123456") return json(400, {error: "that code is not right"});
        return json(200, {token: TOKEN, user: "ANNA", companies: COMPANIES});
      }
      if (req.headers.authorization !== "Bearer " + TOKEN || state.ended)
        return json(401, {error: "anything the server says"});
      const db = url.searchParams.get("db");
      switch (url.pathname) {
        case "/api/phone/companies": return json(200, COMPANIES);
        case "/api/phone/signout": return json(200, {ok: true});
        case "/api/phone/today":
          return json(200, {db, company: db === "paldbX" ? "<b>Bold</b> & Co" : "Demo Trading (Pvt) Ltd",
            asAt: "2026-11-30 12:00", homeCurrency: "USD",
            cash: [{cur: "USD", amount: 40307.45}, {cur: "ZAR", amount: 3259.05}, {cur: "ZIG", amount: -11662.9}],
            sales: {today: [{cur: "USD", amount: 1250}], week: [{cur: "USD", amount: 1250}],
              month: [{cur: "USD", amount: 23456.789}, {cur: "ZAR", amount: 100}]},
            owedToUs: {total: [{cur: "USD", amount: 3108.8}], over30: [{cur: "USD", amount: 2616.8}], over90: []},
            owedByUs: {total: [{cur: "USD", amount: 1200}], over30: [], over90: [{cur: "USD", amount: 5}]},
            notes: ["AP: <i>the supplier table</i> could not be read"]});
        case "/api/phone/cash":
          return json(200, {company: "Demo Trading (Pvt) Ltd", homeCurrency: "USD", accounts: [
            {account: "8400", name: "Main bank", cur: "USD", balance: 30000.5, change: -120},
            {account: "8410", name: "", cur: "ZAR", balance: 3259.05, change: 10},
            {account: "8420", name: "Petty cash", cur: "USD", balance: 306.95, change: 0}]});
        case "/api/phone/debtors":
          return json(200, {company: "Demo Trading (Pvt) Ltd", debtors: [
            {account: "C001", name: "Harare Hardware", owed: [{cur: "USD", amount: 2457.13}], maxDays: 140},
            {account: "C002", name: "Mutare Motors", owed: [{cur: "ZAR", amount: 500}], maxDays: 0}]});
        case "/api/phone/report": return json(400, {error: "no account class is marked as cash for Demo Trading"});
        default: return json(404, {error: "404 page not found"});
      }
    });
  });
  return {server, seen, state};
}

test("the phone page in Chromium at a phone's size", {timeout: 180000}, async (t) => {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "lumeo-webphone-"));
  fs.mkdirSync(SHOTS, {recursive: true});
  const api = fakeApi();
  await new Promise((r) => api.server.listen(0, "127.0.0.1", r));
  const base = "http://127.0.0.1:" + api.server.address().port;
  const browser = await launchChromium(chromium, tmp, {width: 390, height: 844});
  t.after(async () => {
    await browser.close().catch(() => {});
    api.server.close();
    fs.rmSync(tmp, {recursive: true, force: true});
  });
  const page = browser.pages()[0] || await browser.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(String(e)));
  // The browser reports every refused call on the console; those are the test's own.
  page.on("console", (m) => {
    if (m.type() === "error" && !m.text().startsWith("Failed to load resource")) problems.push(m.text());
  });

  await page.goto(base + "/");
  assert.equal(await page.isVisible("#signin"), true);
  assert.equal(await page.isVisible("#si-code"), false);
  await page.fill("#si-user", "anna");
  await page.fill("#si-pass", "wrong");
  await page.click("#si-go");
  await page.waitForFunction(() => document.querySelector("#si-err").textContent !== "");
  assert.equal(await page.textContent("#si-err"), "username or password not accepted");

  // The password first, then the code the answer asks for.
  await page.fill("#si-pass", "anna.ledger");
  await page.click("#si-go");
  await page.waitForSelector("#si-code", {state: "visible"});
  assert.equal(await page.evaluate(() => document.activeElement.id), "si-code");
  assert.equal(await page.getAttribute("#si-code", "maxlength"), "6");
  await page.fill("#si-code", "123456");
  await page.click("#si-go");
  await page.waitForSelector("#app .card");
  assert.equal(await page.evaluate(() => localStorage.getItem("vl_tok")), TOKEN);
  assert.equal(await page.inputValue("#si-pass"), "");
  const signin = JSON.parse(api.seen.find((s) => s.path === "/api/phone/signin" && s.body.includes("123456")).body);
  assert.deepEqual(signin, {user: "anna", password: "anna.ledger", code: "123456"});

  // Today: amounts in the British style with two decimals, the month in bold, notes as text.
  assert.equal(await page.textContent("#v-title"), "Today");
  assert.equal(await page.textContent("#v-sub"), "Demo Trading (Pvt) Ltd · as at 2026-11-30 12:00");
  const cards = await page.$$eval("#view .card", (cs) => cs.map((c) => c.innerText.replace(/\s+/g, " ").trim()));
  assert.deepEqual(cards, [
    "Cash and bank USD 40,307.45 ZAR 3,259.05 ZIG -11,662.90 Each currency in its own amounts",
    "Sales Today USD 1,250.00 This week USD 1,250.00 This month USD 23,456.79 This month ZAR 100.00",
    "Owed to us USD 3,108.80 Over 30 days USD 2,616.80 Over 90 days 0.00",
    "Owed by us USD 1,200.00 Over 30 days 0.00",
  ]);
  assert.equal(await page.$$eval("#view .card:nth-child(2) .bold", (b) => b.length), 2);
  assert.equal(await page.textContent("#view .info"), "AP: <i>the supplier table</i> could not be read");
  const todayCall = api.seen.find((s) => s.path === "/api/phone/today");
  assert.equal(todayCall.auth, "Bearer " + TOKEN);
  assert.equal(todayCall.query, "?db=paldbDEMO1");
  await page.screenshot({path: path.join(SHOTS, "phone-today.png"), fullPage: true});

  // Cash: currency buttons in order of first appearance, the chosen currency's accounts and total.
  await page.click("nav button[data-v=cash]");
  await page.waitForSelector("#view .cur");
  assert.deepEqual(await page.$$eval("#view .cur", (b) => b.map((x) => x.textContent)), ["USD", "ZAR"]);
  let text = (await page.innerText("#view .card")).replace(/\s+/g, " ");
  assert.equal(text, "Main bank 30,000.50 Moved -120.00 since yesterday Petty cash 306.95 Moved 0.00 since yesterday " +
    "Total USD 30,307.45");
  await page.click("#view .cur[data-c=ZAR]");
  text = (await page.innerText("#view .card")).replace(/\s+/g, " ");
  assert.equal(text, "8410 3,259.05 Moved 10.00 since yesterday Total ZAR 3,259.05");
  await page.screenshot({path: path.join(SHOTS, "phone-cash.png"), fullPage: true});

  // Debtors: the search box finds by name and account.
  await page.click("nav button[data-v=debtors]");
  await page.waitForSelector("#find");
  assert.equal(await page.locator("#dlist .card").count(), 2);
  assert.match(await page.innerText("#dlist .card >> nth=0"), /Oldest invoice 140 days overdue/);
  assert.match(await page.innerText("#dlist .card >> nth=1"), /Oldest invoice not yet due/);
  await page.fill("#find", "  c002 ");
  assert.deepEqual(await page.$$eval("#dlist h2", (h) => h.map((x) => x.textContent)), ["Mutare Motors"]);

  // Reports: a refusal shows the server's text under the links.
  await page.click("nav button[data-v=reports]");
  assert.deepEqual(await page.$$eval("#view .rep", (b) => b.map((x) => x.textContent)),
    ["Income statement (this month)", "Statement of financial position", "Cash flow statement (this month)"]);
  await page.click("#view .rep[data-k=BS_IFRS]");
  await page.waitForSelector("#rep-err .err");
  assert.equal(await page.textContent("#rep-err .err"), "no account class is marked as cash for Demo Trading");
  assert.equal(api.seen.filter((s) => s.path === "/api/phone/report").pop().query, "?db=paldbDEMO1&kind=BS_IFRS");

  // The company chooser: names shown as text, the choice kept for the next visit.
  assert.deepEqual(await page.$$eval("#co option", (o) => o.map((x) => x.textContent)),
    ["Demo Trading (Pvt) Ltd", "<b>Bold</b> & Co"]);
  await page.click("nav button[data-v=today]");
  await page.selectOption("#co", "paldbX");
  await page.waitForFunction(() => document.querySelector("#v-sub").textContent.startsWith("<b>Bold</b>"));
  assert.equal(await page.evaluate(() => localStorage.getItem("vl_co")), "paldbX");

  // Opening the page again with the stored token goes straight to the figures of that company.
  await page.reload();
  await page.waitForSelector("#app .card");
  assert.equal(await page.inputValue("#co"), "paldbX");

  // A 401 ends the sign-in, whatever the server's text.
  api.state.ended = true;
  await page.click("#refresh");
  await page.waitForSelector("#signin", {state: "visible"});
  assert.equal(await page.textContent("#si-err"), "Your sign-in has ended. Sign in again.");
  assert.equal(await page.isVisible("#si-code"), false);
  assert.equal(await page.evaluate(() => localStorage.getItem("vl_tok")), null);
  await page.screenshot({path: path.join(SHOTS, "phone-signin.png"), fullPage: true});

  // Signing out posts to the sign-out route and returns without a message.
  api.state.ended = false;
  await page.fill("#si-user", "anna");
  await page.fill("#si-pass", "anna.ledger");
  await page.click("#si-go");
  await page.waitForSelector("#si-code", {state: "visible"});
  await page.fill("#si-code", "123456");
  await page.click("#si-go");
  await page.waitForSelector("#app .card");
  await page.click("#out");
  await page.waitForSelector("#signin", {state: "visible"});
  assert.equal(await page.textContent("#si-err"), "");
  const out = api.seen.filter((s) => s.path === "/api/phone/signout").pop();
  assert.equal(out.auth, "Bearer " + TOKEN);

  assert.deepEqual(problems, []);
});
