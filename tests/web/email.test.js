// The Email page in headless Chromium: the mailbox saved with its password for this computer, and
// a test message that reaches the test SMTP server (tests/mailer/smtpd.py) over STARTTLS, the
// program trusting the server's test authority through LUMEO_MAIL_ROOTS.
//
// Environment: LUMEO_BUILD (the build folder), LUMEO_SHOTS (where screenshots are kept).
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const {spawn, execFileSync} = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const {chromium} = require("playwright-core");

const {ROOT, BUILD, SHOTS, onPath, readInfo, sleep, waitFor} = require("./harness");

test("the Email page in Chromium", {timeout: 240000}, async (t) => {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "lumeo-webmail-"));
  fs.mkdirSync(SHOTS, {recursive: true});
  const env = Object.assign({}, process.env, {BUILD_DIR: BUILD, SQLSTANDIN_BIN: path.join(BUILD, "tools/sqlstandin/tds/sqlstandin")});
  const standin = path.join(ROOT, "tools/sqlstandin/standin");
  const info = path.join(tmp, "standin.info");
  execFileSync(standin, ["start", "--data", path.join(tmp, "sql"), "--info", info], {env, stdio: "pipe"});
  const mailDir = path.join(tmp, "smtp");
  fs.mkdirSync(mailDir);
  const smtpd = spawn("/usr/bin/python3", [path.join(ROOT, "tests/mailer/smtpd.py"), mailDir, "mailbox", "s3cret-pass"],
    {stdio: ["pipe", "ignore", "inherit"]});
  let host = null;
  let browser = null;
  t.after(async () => {
    if (browser) await browser.close().catch(() => {});
    if (host && host.exitCode === null) host.kill();
    smtpd.stdin.end();
    try { execFileSync(standin, ["stop", "--info", info], {env, stdio: "pipe"}); } catch (e) { /* gone */ }
    fs.rmSync(tmp, {recursive: true, force: true});
  });
  const sql = readInfo(info);
  const servers = JSON.parse(await waitFor("the test SMTP servers", () =>
    fs.existsSync(path.join(mailDir, "servers.json")) && fs.readFileSync(path.join(mailDir, "servers.json"), "utf8"), 20000));

  const hostEnv = Object.assign({}, process.env, {
    ProgramData: path.join(tmp, "machine"), LOCALAPPDATA: path.join(tmp, "user"), HOME: path.join(tmp, "home"),
    LUMEO_MAIL_ROOTS: servers.ca,
  });
  host = spawn(path.join(BUILD, "tests/web/lumeo_webhost"), ["120000", "2000"], {env: hostEnv, stdio: ["ignore", "inherit", "inherit"]});
  const runningFile = path.join(tmp, "user/VORA Lumeo/running.url");
  const url = await waitFor("running.url", () => fs.existsSync(runningFile) && fs.readFileSync(runningFile, "utf8").trim(), 10000);
  const base = url.slice(0, url.indexOf("/?t="));
  const token = url.slice(url.indexOf("?t=") + 3);
  const api = async (route, body) => {
    const res = await fetch(base + "/api/" + route, {method: "POST", headers: {"X-VORA-Token": token, "Content-Type": "application/json"},
      body: JSON.stringify(body)});
    const data = await res.json();
    assert.equal(res.status, 200, JSON.stringify(data));
    return data;
  };
  // Connected as the server's administrator, with the own database that keeps the mailbox.
  await api("connect", {name: "", server: sql.host, port: Number(sql.port), auth: "sql", user: sql.login, password: sql.password,
    savePassword: true, encrypt: "disable", trustServerCertificate: false, mode: "", hostedFolder: "", system: "klipboard"});
  await api("install", {});

  const exe = onPath("chromium") || onPath("chromium-browser");
  assert.ok(exe, "chromium is not on PATH (scripts/setup.sh installs it)");
  const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync"];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  browser = await chromium.launchPersistentContext(path.join(tmp, "chromium-profile"),
    {executablePath: exe, headless: true, args, viewport: {width: 1280, height: 900}});
  // The first-run tour has its own test (help.browser.test.js).
  await browser.addInitScript(() => localStorage.setItem("vora.tourSeen", "1"));
  const page = await browser.newPage();
  await page.goto(url);
  await page.waitForSelector("#status .dot.on");

  await t.test("the mailbox is saved with its password for this computer", async () => {
    await page.click('#menu [data-page="email"]');
    await page.waitForSelector(".email-card .computers");
    assert.match(await page.textContent(".email-card .computers"), /has not been entered on any computer yet/);
    await page.fill('.email-card [name="host"]', "localhost");
    await page.fill('.email-card [name="port"]', String(servers.ports.starttls));
    await page.selectOption('.email-card [name="security"]', "starttls");
    await page.fill('.email-card [name="user"]', "mailbox");
    await page.fill('.email-card [name="password"]', "s3cret-pass");
    await page.fill('.email-card [name="fromName"]', "Accounts");
    await page.fill('.email-card [name="fromAddress"]', "accounts@example.com");
    await page.click(".em-save");
    await page.waitForFunction(() => /Email settings saved/.test(document.querySelector("#toasts").textContent));
    assert.equal(await page.inputValue('.email-card [name="password"]'), "");
    assert.match(await page.textContent(".email-card .pw-note"), /saved on this computer/);
    assert.match(await page.textContent(".email-card .computers"), /The password was entered on: /);
    assert.equal(await page.inputValue('.email-card [name="port"]'), String(servers.ports.starttls));
  });

  await t.test("a test message reaches the mail server", async () => {
    await page.fill('.email-test [name="testTo"]', "it@example.com");
    await page.click(".em-test");
    await page.waitForFunction(() => /Test email sent to it@example.com/.test(document.querySelector(".email-test .test-result").textContent));
    const files = fs.readdirSync(mailDir).filter((f) => /^msg-\d+\.json$/.test(f));
    assert.equal(files.length, 1);
    const msg = JSON.parse(fs.readFileSync(path.join(mailDir, files[0]), "utf8"));
    assert.equal(msg.server, "starttls");
    assert.equal(msg.tls, true);
    assert.deepEqual(msg.rcptTos, ["it@example.com"]);
    assert.equal(msg.subject, "VORA Lumeo - test email");
    await page.screenshot({path: path.join(SHOTS, "email-settings.png"), fullPage: true});
  });

  await t.test("a refused test shows the server's answer", async () => {
    await page.fill('.email-test [name="testTo"]', "refuse@example.com");
    await page.click(".em-test");
    await page.waitForSelector("#dialogs .err");
    assert.match(await page.textContent("#dialogs .err"), /refuse@example\.com/);
    await page.click(".err-ok");
  });
});
