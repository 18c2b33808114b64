// What the browser tests share: the tree's folders, finding a program on PATH, waiting for a
// condition, and starting the pieces a test runs against: a stand-in SQL Server, the test SMTP
// server, the program's desktop server and headless Chromium; and the sample generator's expected
// figures with money as the screens show it.
"use strict";
const assert = require("node:assert/strict");
const {spawn, execFileSync} = require("child_process");
const fs = require("fs");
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

module.exports = {apiOf, connectAdmin, saveMailbox, readExpected, money, ROOT, BUILD, SHOTS, onPath, readInfo, sleep, waitFor, startStandin, startSmtp, spawnHost, hostAddress,
  launchChromium, lastSaved};
