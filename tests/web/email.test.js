// The Email page in headless Chromium: the mailbox saved with its password for this computer, and
// a test message that reaches the test SMTP server (tests/mailer/smtpd.py) over STARTTLS, the
// program trusting the server's test authority through LUMEO_MAIL_ROOTS.
//
// Environment: LUMEO_BUILD (the build folder), LUMEO_SHOTS (where screenshots are kept).
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("path");

const {openApp, sentMails, SHOTS} = require("./harness");

test("the Email page in Chromium", {timeout: 240000}, async (t) => {
  // Connected as the server's administrator, with the own database that keeps the mailbox.
  const {mailDir, servers, api, page} = await openApp(t, {prefix: "lumeo-webmail-", smtp: true, hostArgs: ["120000", "2000"],
    viewport: {width: 1280, height: 900}});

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
    const sent = sentMails(mailDir);
    assert.equal(sent.length, 1);
    const msg = sent[0];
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
