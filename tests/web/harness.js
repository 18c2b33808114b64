// What the browser tests share: the tree's folders, finding a program on PATH, waiting for a
// condition, and starting the pieces a test runs against: a stand-in SQL Server, the test SMTP
// server, the program's desktop server and headless Chromium; and the sample generator's expected
// figures with money as the screens show it. A page test usually starts with openApp (all of that
// set up, signed in and on the start page) and reads its mail with sentMails.
"use strict";
const assert = require("node:assert/strict");
const {spawn, execFileSync} = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");

const ROOT = path.join(__dirname, "../..");
const BUILD = process.env.LUMEO_BUILD || path.join(ROOT, "build");
const SHOTS = process.env.LUMEO_SHOTS || path.join(BUILD, "web-shots");

function onPath(name) {
  for (const dir of (process.env.PATH || "").split(":")) {
    const p = path.join(dir, name);
    try {
      fs.accessSync(p, fs.constants.X_OK);
      return p;
    } catch (e) { /* next */ }
  }
  return null;
}

function readInfo(file) {
  const out = {};
  for (const line of fs.readFileSync(file, "utf8").split("\n")) {
    const i = line.indexOf("=");
    if (i > 0) out[line.slice(0, i)] = line.slice(i + 1);
  }
  return out;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(what, fn, ms) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error("gave up waiting for " + what);
    await sleep(100);
  }
}

// A stand-in SQL Server with its data in tmp: env is what the tree's scripts need to reach it,
// info its details file; stop() never throws (it may be gone already).
function startStandin(tmp) {
  const env = Object.assign({}, process.env, {BUILD_DIR: BUILD, SQLSTANDIN_BIN: path.join(BUILD, "tools/sqlstandin/tds/sqlstandin")});
  const script = path.join(ROOT, "tools/sqlstandin/standin");
  const info = path.join(tmp, "standin.info");
  execFileSync(script, ["start", "--data", path.join(tmp, "sql"), "--info", info], {env, stdio: "pipe"});
  const stop = () => {
    try { execFileSync(script, ["stop", "--info", info], {env, stdio: "pipe"}); } catch (e) { /* gone */ }
  };
  return {env, info, stop};
}

// The test SMTP server (tests/mailer/smtpd.py) keeping its messages in tmp/smtp, with the mailbox
// "mailbox" / "s3cret-pass"; servers() waits for its ports and test authority.
function startSmtp(tmp) {
  const dir = path.join(tmp, "smtp");
  fs.mkdirSync(dir);
  const proc = spawn("/usr/bin/python3", [path.join(ROOT, "tests/mailer/smtpd.py"), dir, "mailbox", "s3cret-pass"],
    {stdio: ["pipe", "ignore", "inherit"]});
  const file = path.join(dir, "servers.json");
  const servers = async () => JSON.parse(await waitFor("the test SMTP servers", () =>
    fs.existsSync(file) && fs.readFileSync(file, "utf8"), 20000));
  return {dir, servers, stop: () => proc.stdin.end()};
}

// The program's desktop server with its machine, user and home folders in tmp. Returned at once,
// so that the test's clean-up can end it even when it never comes up.
function spawnHost(tmp, args, extraEnv) {
  const env = Object.assign({}, process.env, {
    ProgramData: path.join(tmp, "machine"), LOCALAPPDATA: path.join(tmp, "user"), HOME: path.join(tmp, "home"),
  }, extraEnv || {});
  return spawn(path.join(BUILD, "tests/web/lumeo_webhost"), args, {env, stdio: ["ignore", "inherit", "inherit"]});
}

// The address the desktop server of spawnHost(tmp) writes once it listens, split into its base and
// its token.
async function hostAddress(tmp) {
  const runningFile = path.join(tmp, "user/VORA Lumeo/running.url");
  const url = await waitFor("running.url", () => fs.existsSync(runningFile) && fs.readFileSync(runningFile, "utf8").trim(), 10000);
  return {runningFile, url, base: url.slice(0, url.indexOf("/?t=")), token: url.slice(url.indexOf("?t=") + 3)};
}

// Headless Chromium with its own profile in tmp. The first-run tour is skipped unless asked for: it
// has its own test (help.browser.test.js).
async function launchChromium(chromium, tmp, viewport, {tour = false} = {}) {
  const exe = onPath("chromium") || onPath("chromium-browser");
  assert.ok(exe, "chromium is not on PATH (scripts/setup.sh installs it)");
  const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync"];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const browser = await chromium.launchPersistentContext(path.join(tmp, "chromium-profile"),
    {executablePath: exe, headless: true, args, viewport});
  if (!tour) await browser.addInitScript(() => localStorage.setItem("vora.tourSeen", "1"));
  return browser;
}

// The path in the saved-file bar of an export, clearing the bar for the next; an error window
// instead is closed and fails with its text.
async function lastSaved(page) {
  await page.waitForSelector("#saved .saved-bar, #dialogs .err");
  if (await page.locator("#dialogs .err").count()) {
    const text = await page.textContent("#dialogs .err");
    await page.click(".err-ok");
    assert.fail(text);
  }
  const p = await page.textContent("#saved .saved-path");
  await page.evaluate(() => { document.querySelector("#saved").innerHTML = ""; });
  return p;
}

// expected.tsv: (db, period, statement, line) -> {key: amount in cents}, and the periods' dates.
function readExpected(file) {
  const at = new Map();
  const periods = {};
  for (const line of fs.readFileSync(file, "utf8").split("\n").slice(1)) {
    if (!line || line.startsWith("#")) continue;
    const [db, period, start, finish, st, code, key, amount] = line.split("\t");
    periods[period] = {start, finish};
    const k = [db, period, st, code].join("|");
    if (!at.has(k)) at.set(k, {});
    at.get(k)[key] = Math.round(Number(amount) * 100);
  }
  return {at, periods};
}

// Money as the screens show it, written here apart from the page's own helper.
function money(cents) {
  if (Math.abs(cents) < 1) return "-";
  const a = Math.abs(cents);
  const whole = String(Math.floor(a / 100)).replace(/\B(?=(\d{3})+(?!\d))/g, ",");
  const s = whole + "." + String(a % 100).padStart(2, "0");
  return cents < 0 ? "(" + s + ")" : s;
}

// The desktop server's API with the token of its address: call() answers {status, data}, a GET where
// there is no body; api() expects 200 and answers the data.
function apiOf(base, token) {
  const call = async (route, body) => {
    const res = await fetch(base + "/api/" + route, body === undefined ? {headers: {"X-VORA-Token": token}} :
      {method: "POST", headers: {"X-VORA-Token": token, "Content-Type": "application/json"}, body: JSON.stringify(body)});
    return {status: res.status, data: await res.json()};
  };
  const api = async (route, body) => {
    const r = await call(route, body);
    assert.equal(r.status, 200, route + ": " + JSON.stringify(r.data));
    return r.data;
  };
  return {call, api};
}

// Connected as the stand-in's administrator (sql: its details file), with the own database.
async function connectAdmin(api, sql) {
  await api("connect", {name: "", server: sql.host, port: Number(sql.port), auth: "sql", user: sql.login, password: sql.password,
    savePassword: true, encrypt: "disable", trustServerCertificate: false, mode: "", hostedFolder: "", system: "klipboard"});
  await api("install", {});
}

// The mailbox of startSmtp to send from, over STARTTLS.
async function saveMailbox(api, servers) {
  await api("email/settings", {host: "localhost", port: servers.ports.starttls, security: "starttls", user: "mailbox",
    password: "s3cret-pass", fromName: "Accounts", fromAddress: "accounts@example.com", replyTo: "", bcc: ""});
}


// A browser test's own run: a temporary folder (prefix: its name's start) with a stand-in SQL
// Server in it unless standin is false, and the test SMTP server when smtp is true. The desktop
// server and Chromium the test keeps in run.host and run.browser end with the rest when the test
// is over: Chromium, the desktop server, the SMTP server, the stand-in, the folder.
function testRun(t, prefix, {standin = true, smtp = false} = {}) {
  const run = {tmp: fs.mkdtempSync(path.join(os.tmpdir(), prefix)), host: null, browser: null, standin: null, smtp: null};
  t.after(async () => {
    if (run.browser) await run.browser.close().catch(() => {});
    if (run.host && run.host.exitCode === null) run.host.kill();
    if (run.smtp) run.smtp.stop();
    if (run.standin) run.standin.stop();
    fs.rmSync(run.tmp, {recursive: true, force: true});
  });
  fs.mkdirSync(SHOTS, {recursive: true});
  if (standin) {
    run.standin = startStandin(run.tmp);
    run.env = run.standin.env;
    run.info = run.standin.info;
  }
  if (smtp) {
    run.smtp = startSmtp(run.tmp);
    run.mailDir = run.smtp.dir;
  }
  return run;
}

// The sample companies loaded into the run's stand-in from a folder of their own under the build
// folder (the browser tests make their scripts at the same time); answers the folder.
function loadSample(run, name) {
  const dir = path.join(BUILD, name);
  execFileSync(path.join(ROOT, "tools/sampledata/load-sample.sh"), [dir, "--standin", run.info], {env: run.env, stdio: "pipe"});
  return dir;
}

// The usual start of a page test: testRun with the sample companies of the folder `sample`
// (none when it is empty), the desktop server (hostArgs: its idle and goodbye times), connected as
// the stand-in's administrator with the own database and `companies` ticked, the mailbox of the
// SMTP server saved when mailbox is true (smtp alone only starts the server), and Chromium on the
// start page once the status dot is on. run also has sql (the stand-in's details), servers (the
// SMTP server's), url, base, token, runningFile, call, api and page.
async function openApp(t, {prefix, sample = "", companies = null, smtp = false, mailbox = false,
  hostArgs = ["240000", "2000"], viewport = {width: 1400, height: 1000}}) {
  const {chromium} = require("playwright-core");
  const run = testRun(t, prefix, {smtp: smtp || mailbox});
  if (sample) run.sample = loadSample(run, sample);
  run.sql = readInfo(run.info);
  if (run.smtp) run.servers = await run.smtp.servers();
  run.host = spawnHost(run.tmp, hostArgs, run.smtp ? {LUMEO_MAIL_ROOTS: run.servers.ca} : undefined);
  Object.assign(run, await hostAddress(run.tmp));
  Object.assign(run, apiOf(run.base, run.token));
  await connectAdmin(run.api, run.sql);
  if (companies) await run.api("selection", {Companies: companies});
  if (mailbox) await saveMailbox(run.api, run.servers);
  run.browser = await launchChromium(chromium, run.tmp, viewport);
  run.page = await run.browser.newPage();
  await run.page.goto(run.url);
  await run.page.waitForSelector("#status .dot.on");
  return run;
}

// The messages the test SMTP server of startSmtp has kept in dir, in the order of their files.
function sentMails(dir) {
  return fs.readdirSync(dir).filter((f) => /^msg-\d+\.json$/.test(f))
    .map((f) => JSON.parse(fs.readFileSync(path.join(dir, f), "utf8")));
}

// Sends the open e-mail dialog through the mail server and waits for "Email sent"; an error shown
// in the dialog instead fails with its text.
async function sendEmail(page) {
  await page.locator("#dialogs .em-smtp").click();
  await page.waitForFunction(() => /Email sent/.test(document.querySelector("#toasts").textContent) ||
    !document.querySelector("#dialogs .em-error").hidden, null, {timeout: 60000});
  if (await page.locator("#dialogs .email-dialog").count()) assert.fail(await page.textContent("#dialogs .em-error"));
}

module.exports = {sentMails, sendEmail, testRun, loadSample, openApp, apiOf, connectAdmin, saveMailbox, readExpected, money, ROOT, BUILD, SHOTS, onPath, readInfo, sleep, waitFor, startStandin, startSmtp, spawnHost, hostAddress,
  launchChromium, lastSaved};
