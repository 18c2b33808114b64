// The sign-in screens in headless Chromium against the program's desktop server and a stand-in SQL
// Server of this test with the sample companies, on a hosted connection: the IT password set,
// refused and entered; the Klipboard sign-in required, a wrong password refused after its wait,
// the first sign-in free, the second showing the QR set-up, whose picture a real QR decoder
// (zbarimg) reads back, and a code from it signing in.
//
// Environment: LUMEO_BUILD (the build folder), LUMEO_SHOTS (where screenshots are kept).
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const {execFileSync} = require("child_process");
const crypto = require("crypto");
const path = require("path");
const {chromium} = require("playwright-core");

const {testRun, loadSample, SHOTS, readInfo, spawnHost, hostAddress, launchChromium} = require("./harness");

// RFC 6238 with SHA-1, written here apart from the program's own code.
function totp(secret, when) {
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  let bits = "";
  for (const ch of secret.replace(/\s+/g, "").toUpperCase()) bits += alphabet.indexOf(ch).toString(2).padStart(5, "0");
  const key = Buffer.alloc(Math.floor(bits.length / 8));
  for (let i = 0; i < key.length; i++) key[i] = parseInt(bits.slice(8 * i, 8 * i + 8), 2);
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(Math.floor(when / 30000)));
  const mac = crypto.createHmac("sha1", key).update(counter).digest();
  const off = mac[mac.length - 1] & 15;
  return String((mac.readUInt32BE(off) & 0x7fffffff) % 1000000).padStart(6, "0");
}

function decodeQR(png) {
  return execFileSync("zbarimg", ["-q", "--raw", png], {encoding: "utf8", stdio: ["ignore", "pipe", "ignore"]}).replace(/\n$/, "");
}

test("the sign-in screens in Chromium", {timeout: 240000}, async (t) => {
  const run = testRun(t, "lumeo-signin-");
  const {tmp} = run;
  loadSample(run, "web-sample-signin");
  const sql = readInfo(run.info);

  run.host = spawnHost(tmp, ["120000", "2000"]);
  const {url, base, token} = await hostAddress(tmp);
  const call = async (route, body) => {
    const res = await fetch(base + "/api/" + route, {method: body === undefined ? "GET" : "POST",
      headers: {"X-VORA-Token": token, "Content-Type": "application/json"}, body: body === undefined ? undefined : JSON.stringify(body)});
    return {status: res.status, body: await res.json()};
  };
  const connect = () => call("connect", {mode: "hosted", hostedFolder: path.join(tmp, "hosted"), system: "klipboard", name: "",
    server: sql.host, port: Number(sql.port), auth: "sql", user: sql.login, savePassword: false, encrypt: "disable",
    trustServerCertificate: false, password: sql.password});

  const browser = run.browser = await launchChromium(chromium, tmp, {width: 1280, height: 1000});
  const page = await browser.newPage();
  const errTitle = async () => (await page.textContent("#dialogs .modal")).trim();
  const closeErr = async () => {
    await page.click(".err-ok");
    await page.waitForFunction(() => !document.querySelector("#dialogs .modal"));
  };

  assert.equal((await connect()).status, 200);

  await t.test("the IT password is set, refused and entered", async () => {
    await page.goto(url + "#setup");
    await page.waitForSelector("#page[data-page]");
    await page.click('#menu [data-page="setup"]');
    await page.waitForSelector(".card.itpass");
    assert.match(await page.textContent(".card.itpass"), /No IT password is set on this server yet/);
    await page.fill(".it-new", "short");
    await page.click(".it-set");
    await page.waitForSelector("#dialogs .modal");
    assert.match(await errTitle(), /use at least 8 characters/i);
    await closeErr();
    await page.fill(".it-new", "IT pass 2026");
    await page.click(".it-set");
    await page.waitForFunction(() => /IT settings are unlocked for this session/.test(document.querySelector(".card.itpass").textContent));
    assert.match(await page.textContent("#toasts"), /IT password set/);

    // A new connection starts locked.
    assert.equal((await connect()).status, 200);
    await page.reload();
    await page.click('#menu [data-page="setup"]');
    await page.waitForSelector(".card.itpass .it-pass");
    await page.fill(".it-pass", "IT pass 2025");
    const t0 = Date.now();
    await page.click(".it-unlock");
    await page.waitForSelector("#dialogs .modal");
    assert.ok(Date.now() - t0 >= 650, "answered after " + (Date.now() - t0) + " ms");
    assert.match(await errTitle(), /that is not the IT password/i);
    await closeErr();
    await page.fill(".it-pass", "IT pass 2026");
    await page.click(".it-unlock");
    await page.waitForFunction(() => /IT settings are unlocked for this session/.test(document.querySelector(".card.itpass").textContent));
    assert.match(await page.textContent("#toasts"), /Unlocked/);
    await page.screenshot({path: path.join(SHOTS, "setup-it-password.png")});
  });

  await t.test("sign-in is required, a wrong password waits and is refused, the first sign-in passes", async () => {
    assert.deepEqual((await call("signout", {})).body, {ok: true});
    await page.goto(url);
    await page.waitForSelector("form.card.signin");
    assert.equal(await page.textContent("form.signin h2"), "Sign in with your Klipboard user");
    await page.fill('form.signin input[name="user"]', "tendai");
    await page.fill('form.signin input[name="password"]', "tendai.book");
    const t0 = Date.now();
    await page.press('form.signin input[name="password"]', "Enter");
    await page.waitForSelector("#dialogs .modal");
    assert.ok(Date.now() - t0 >= 1400, "answered after " + (Date.now() - t0) + " ms");
    assert.match(await errTitle(), /username or password not accepted, or you are not a user in any Klipboard company here/i);
    await closeErr();
    await page.fill('form.signin input[name="password"]', "tendai.books");
    await page.click("form.signin .si-go");
    await page.waitForSelector(".card.companies .who-line");
    assert.equal((await page.textContent(".who-line")).trim(), "Signed in as Klipboard user tendai Sign out");
    assert.deepEqual(await page.locator(".co-list .co-name").allTextContents(), ["Demo Zimbabwe Gold (Pvt) Ltd"]);
  });

  let secret = "";
  await t.test("the second sign-in shows the QR set-up, which decodes to the provisioning address", async () => {
    await page.click(".who-line .si-out");
    await page.waitForSelector("form.card.signin");
    await page.fill('form.signin input[name="user"]', "tendai");
    await page.fill('form.signin input[name="password"]', "tendai.books");
    await page.click("form.signin .si-go");
    await page.waitForSelector(".two.setup .qr-box svg");
    secret = (await page.textContent(".two-key")).replace(/ /g, "");
    assert.match(await page.textContent(".two-key"), /^([A-Z2-7]{4} ){7}[A-Z2-7]{4}$/);
    assert.match(await page.textContent(".two.setup"), /Account: VORA Lumeo \(tendai\)/);
    const shot = path.join(SHOTS, "signin-qr.png");
    await page.locator(".qr-box svg").screenshot({path: shot});
    assert.equal(decodeQR(shot), "otpauth://totp/VORA%20Lumeo:tendai?secret=" + secret + "&issuer=VORA+Lumeo&digits=6&period=30");
    await page.screenshot({path: path.join(SHOTS, "signin-setup.png")});
  });

  await t.test("a long account name still makes a code that decodes", async () => {
    const long = "otpauth://totp/VORA%20Lumeo:" + "Mukudzeyi-Nyasha-Chipo-Tatenda-Rutendo-Farai-Tinashe-Kudakwashe-" +
      "Tawanda-Chiedza-Ruvimbo-Tafadzwa-Vimbai-Shingirai-Tanaka-Munyaradzi-Nyarai-Tapiwa-Tsitsi-Ngonidzashe-Ropafadzo" +
      "?secret=" + secret + "&issuer=VORA+Lumeo&digits=6&period=30";
    const version = await page.evaluate((text) => {
      const div = document.createElement("div");
      div.className = "qr-probe";
      div.style.cssText = "position:fixed;left:0;top:0;background:#fff;z-index:99";
      div.innerHTML = QR.svg(text, 480);
      document.body.appendChild(div);
      return QR.matrix(text).version;
    }, long);
    assert.ok(version >= 10, "version " + version);
    const shot = path.join(SHOTS, "signin-qr-long.png");
    await page.locator(".qr-probe svg").screenshot({path: shot});
    assert.equal(decodeQR(shot), long);
    // Past version 14 there is no picture, and the key can still be typed.
    assert.equal(await page.evaluate(() => QR.svg("x".repeat(400))), "");
    await page.evaluate(() => document.querySelector(".qr-probe").remove());
  });

  await t.test("a code from the app signs in", async () => {
    await page.fill(".two-code", "000000" === totp(secret, Date.now()) ? "111111" : "000000");
    await page.click(".two-go");
    await page.waitForSelector("#dialogs .modal");
    assert.match(await errTitle(), /that code is not right/i);
    await closeErr();
    await page.fill(".two-code", totp(secret, Date.now()));
    await page.press(".two-code", "Enter");
    await page.waitForSelector(".card.companies .who-line");
    assert.match(await page.textContent(".who-line"), /Signed in as Klipboard user tendai/);

    // From now on a code is asked for.
    await page.click(".who-line .si-out");
    await page.waitForSelector("form.card.signin");
    await page.fill('form.signin input[name="user"]', "tendai");
    await page.fill('form.signin input[name="password"]', "tendai.books");
    await page.click("form.signin .si-go");
    await page.waitForSelector(".two.code");
    assert.match(await page.textContent(".two.code"), /Lost or changed your phone\? Ask IT to reset your two-step sign-in\./);
    await page.screenshot({path: path.join(SHOTS, "signin-code.png")});
  });
});
