// The sign-in screens: the Klipboard sign-in card of the Connection page with its two-step part,
// and the Setup cards for sign-in security, two-step sign-in, the IT password of hosted servers
// and the everyday reporting login.
"use strict";
(function () {
  if (typeof document === "undefined") return;
  const $ = (sel, root) => (root || document).querySelector(sel);
  const $$ = (sel, root) => Array.from((root || document).querySelectorAll(sel));
  const h = (html) => {
    const t = document.createElement("template");
    t.innerHTML = html.trim();
    return t.content.firstElementChild;
  };
  const S = () => window.VORA;
  const st = () => S().state || {};
  const PRODUCT = "VORA Lumeo";

  async function redrawWith(state) {
    S().state = state;
    window.renderChrome();
    window.draw();
  }

  // --- the sign-in card -------------------------------------------------------------------------

  function card() {
    const c = h('<form class="card signin" autocomplete="off"><h2>Sign in with your Klipboard user</h2>' +
      '<div class="si-fields"><label class="row"><span class="lbl">Klipboard username</span><input name="user" autocomplete="username"></label>' +
      '<label class="row"><span class="lbl">Password</span><input name="password" type="password" autocomplete="current-password"></label>' +
      '<div class="btns"><button type="submit" class="btn primary si-go">Sign in</button></div>' +
      '<p class="note">Every sign-in is recorded. From their second sign-in on, every user signs in with a two-step code from an authenticator app.</p></div>' +
      '<div class="si-two"></div></form>');
    let user = "", password = "";
    const post = (btn, code) => window.act(btn, async () => {
      const a = await window.api("signin", {User: user, Password: password, Code: code});
      if (a && a.twoStep) return twoStep(c, a, (b, x) => post(b, x));
      await redrawWith(a);
      const who = a.signIn && a.signIn.session && a.signIn.session.user;
      window.toast("Signed in as " + (who || user));
    }, "Signing in");
    c.addEventListener("submit", (ev) => {
      ev.preventDefault();
      user = c.user.value;
      password = c.password.value;
      post($(".si-go", c), "");
    });
    return c;
  }

  function groups(secret) { return String(secret).replace(/(.{4})(?=.)/g, "$1 "); }

  function twoStep(c, a, send) {
    $(".si-fields", c).hidden = true;
    const box = $(".si-two", c);
    const esc = window.esc;
    let html;
    if (a.twoStep === "setup") {
      const pic = window.QR ? window.QR.svg(a.uri, 224) : "";
      html = '<div class="two setup"><p class="note">Set up two-step sign-in, <b>' + esc(a.user) + "</b>. From now on VORA Lumeo asks for a six-digit code from your phone each time you sign in.</p>" +
        "<ol><li>Install an authenticator app on your phone, such as Google Authenticator, Microsoft Authenticator or Zoho OneAuth.</li>" +
        "<li>In the app, add an account by scanning this code, or by typing the key below.</li>" +
        '<li>Type the six-digit code that the app shows and click <b>Turn on and sign in</b>.</li></ol>' +
        '<div class="qr-box">' + pic + "</div>" +
        '<p>Key: <code class="two-key">' + esc(groups(a.secret)) + "</code></p>" +
        '<p class="small">Account: ' + esc(PRODUCT) + " (" + esc(a.user) + ")</p>" +
        '<label class="row"><span class="lbl">Code</span><input name="code" class="two-code" inputmode="numeric" maxlength="7" autocomplete="one-time-code"></label>' +
        '<div class="btns"><button type="button" class="btn primary two-go">Turn on and sign in</button></div></div>';
    } else {
      html = '<div class="two code"><p>Signed in as <b>' + esc(a.user) + "</b>. Type the six-digit code for " + esc(PRODUCT) + " from your authenticator app.</p>" +
        '<label class="row"><span class="lbl">Code</span><input name="code" class="two-code" inputmode="numeric" maxlength="7" autocomplete="one-time-code"></label>' +
        '<p class="small">Lost or changed your phone? Ask IT to reset your two-step sign-in.</p>' +
        '<div class="btns"><button type="button" class="btn primary two-go">Sign in</button></div></div>';
    }
    box.innerHTML = html;
    const go = $(".two-go", box);
    const input = $(".two-code", box);
    go.addEventListener("click", () => send(go, input.value));
    input.addEventListener("keydown", (ev) => {
      if (ev.key === "Enter") {
        ev.preventDefault();
        send(go, input.value);
      }
    });
    input.focus();
  }

  // Who is signed in, for the companies card.
  function who() {
    const s = st().signIn || {};
    const sess = s.session;
    if (!sess) return null;
    if (sess.admin) return h('<p class="who-line">Connected as a SQL administrator: full access for setup.</p>');
    const line = h('<p class="who-line">Signed in as Klipboard user <b></b> </p>');
    $("b", line).textContent = sess.user;
    if (s.required) {
      const b = h('<button type="button" class="btn small si-out">Sign out</button>');
      b.addEventListener("click", () => window.act(b, async () => {
        await window.api("signout", {});
        await window.reload();
        window.go("connect");
      }));
      line.appendChild(b);
    }
    return line;
  }

  // --- Setup cards ------------------------------------------------------------------------------

  function companyOptions() {
    return (st().companies || []).map((c) => '<option value="' + window.esc(c.db) + '">' + window.esc(c.name) + " (" + window.esc(c.db) + ")</option>").join("");
  }

  function securityCard() {
    const esc = window.esc;
    const c = h('<div class="card security"><h2>Klipboard user sign-in (security)</h2>' +
      '<label class="row check"><input type="checkbox" name="required"> Require Klipboard sign-in</label>' +
      '<label class="row"><span class="lbl">How Klipboard stores passwords</span><select name="mode">' +
      '<option value="auto">Detect automatically (recommended)</option><option value="plain">Plain text</option>' +
      '<option value="md5">MD5</option><option value="sha1">SHA-1</option><option value="sha256">SHA-256</option></select></label>' +
      '<label class="row"><span class="lbl">Where Klipboard keeps its users</span><select name="userdb"><option value="">In each company (usual)</option></select></label>' +
      '<div class="btns"><button type="button" class="btn primary sec-save">Save</button></div>' +
      '<h3>Check it works</h3><label class="row"><span class="lbl">Company</span><select name="db">' + companyOptions() + "</select></label>" +
      '<div class="btns"><button type="button" class="btn sec-detect">Check user table</button> <button type="button" class="btn sec-scan">Find Klipboard users</button> ' +
      '<button type="button" class="btn sec-test">Test a password</button> <button type="button" class="btn sec-log">Sign-in log</button></div>' +
      '<div class="sec-testform" hidden><label class="row"><span class="lbl">Klipboard username</span><input name="tuser"></label>' +
      '<label class="row"><span class="lbl">Password</span><input name="tpass" type="password"></label><div class="btns"><button type="button" class="btn sec-testgo">Test</button></div></div>' +
      '<div class="sec-out"></div></div>');
    const q = (n) => $('[name="' + n + '"]', c);
    const out = $(".sec-out", c);
    const addUserDB = (db) => {
      if (!db) return;
      if (!$$("option", q("userdb")).some((o) => o.value === db)) q("userdb").appendChild(h('<option value="' + esc(db) + '">' + esc(db) + "</option>"));
      q("userdb").value = db;
    };
    window.api("auth/settings").then((a) => {
      q("required").checked = !!a.required;
      q("mode").value = ["auto", "plain", "md5", "sha1", "sha256"].includes(a.mode) ? a.mode : "auto";
      addUserDB(a.userDB);
    }).catch(() => {});
    $(".sec-save", c).addEventListener("click", (ev) => window.act(ev.currentTarget, async () => {
      await window.api("auth/settings", {Required: q("required").checked, Mode: q("mode").value, UserDB: q("userdb").value});
      window.toast("Sign-in settings saved");
    }));
    $(".sec-detect", c).addEventListener("click", (ev) => window.act(ev.currentTarget, async () => {
      const t = await window.api("auth/detect?db=" + encodeURIComponent(q("db").value));
      if (t.problem) {
        out.innerHTML = "<p><b>No Klipboard user list was found in this company.</b> " + esc(t.problem) + '. Try <b>Find Klipboard users</b> to search the whole server.</p>';
        return;
      }
      out.innerHTML = "<p>" + esc(String(t.users)) + " users. " + esc(t.passwordStyle) + ".</p>" +
        "<p>Table <code>" + esc(t.table) + "</code>, user column <code>" + esc(t.userCol) + "</code>, password column <code>" + esc(t.passCol || "none") +
        "</code>, inactive flag column <code>" + esc(t.inactiveCol || "none") + "</code>.</p>" +
        '<p class="small">Other columns are chosen by rows of the own database\'s SchemaMap table with area KB_USER and field TABLE, User, Password or Inactive.</p>';
    }));
    $(".sec-scan", c).addEventListener("click", (ev) => window.act(ev.currentTarget, async () => {
      const a = await window.api("auth/scan", {});
      const dbs = new Set((a.found || []).map((f) => f.db));
      out.innerHTML = "<p>" + a.tables + " tables found; " + a.problems + " databases could not be read. Saved: <code>" + esc(a.path) + "</code></p>" +
        '<table class="grid"><thead><tr><th>Database</th><th>Table</th><th>Rows</th><th></th></tr></thead><tbody>' +
        (a.found || []).map((f) => "<tr><td>" + esc(f.db) + "</td><td>" + esc(f.table) + "</td><td>" + esc(String(f.rows)) + "</td><td>" +
          (dbs.size > 1 ? '<button type="button" class="btn small sec-use" data-db="' + esc(f.db) + '">Use this database</button>' : "") + "</td></tr>").join("") +
        "</tbody></table>";
      for (const b of $$(".sec-use", out)) b.addEventListener("click", () => { addUserDB(b.dataset.db); window.toast("Now click Save to keep " + b.dataset.db + " as where Klipboard keeps its users"); });
    }));
    $(".sec-test", c).addEventListener("click", () => { $(".sec-testform", c).hidden = false; });
    $(".sec-testgo", c).addEventListener("click", (ev) => window.act(ev.currentTarget, async () => {
      const a = await window.api("auth/testpw", {db: q("db").value, user: q("tuser").value, password: q("tpass").value});
      q("tpass").value = "";
      if (!a.userFound) out.innerHTML = "<p>That user was not found in this company.</p>";
      else if (a.matched) out.innerHTML = '<p class="ok">The password matches (' + esc(a.variant) + ").</p>";
      else out.innerHTML = "<p>The password cannot be matched with what Klipboard stored (" + esc(String(a.storedLength)) + " characters).</p>";
    }));
    $(".sec-log", c).addEventListener("click", (ev) => window.act(ev.currentTarget, async () => {
      const rows = await window.api("auth/log");
      out.innerHTML = '<table class="grid"><thead><tr><th>When</th><th>Klipboard user</th><th>Computer</th><th>Result</th><th>Companies</th></tr></thead><tbody>' +
        (rows || []).map((r) => "<tr><td>" + esc(String(r.at).replace("T", " ").slice(0, 16)) + "</td><td>" + esc(r.user) + "</td><td>" + esc(r.computer) + "</td><td>" +
          (r.result === "OK" ? '<span class="ok">OK</span>' : '<span class="bad">✕ ' + esc(r.result) + "</span>") + "</td><td>" + esc(r.companies) + "</td></tr>").join("") +
        "</tbody></table>";
    }));
    return c;
  }

  function twoStepCard() {
    const c = h('<div class="card twostep"><h2>Two-step sign-in</h2><div class="ts-list">…</div></div>');
    const list = $(".ts-list", c);
    const show = (rows) => {
      if (!rows || !rows.length) {
        list.innerHTML = "<p>Nobody has signed in yet.</p>";
        return;
      }
      list.innerHTML = "";
      for (const r of rows) {
        const row = h('<div class="ts-row"><b></b> <span class="ts-state"></span> </div>');
        $("b", row).textContent = r.user;
        $(".ts-state", row).innerHTML = (r.on ? '<span class="ok">on</span> since ' + window.esc(r.since || "") : "not set up yet") +
          (r.locked ? ' <span class="bad">locked 15 min</span>' : "");
        if (r.on || r.locked) {
          const b = h('<button type="button" class="btn small ts-reset">Reset two-step sign-in</button>');
          b.addEventListener("click", async () => {
            const yes = await window.ask("Reset two-step sign-in for " + r.user + "? They set it up again with their authenticator app at their next sign-in.", {yes: "Reset", no: "Cancel"});
            if (yes) window.act(b, async () => show(await window.api("auth/twostep", {Reset: r.user})));
          });
          row.appendChild(b);
        }
        list.appendChild(row);
      }
    };
    window.api("auth/twostep").then(show).catch((e) => { list.textContent = e.message; });
    return c;
  }

  function itCard(el) {
    const holder = h('<div class="itpass-holder"></div>');
    const drawCard = async () => {
      let s;
      try {
        s = await window.api("it/status");
      } catch (e) {
        holder.innerHTML = "";
        return;
      }
      let html = '<div class="card itpass"><h2>IT password</h2>';
      if (!s.set) {
        html += '<p class="msg warn">No IT password is set on this server yet. Set-up, e-mail and schedule changes stay closed until IT sets one.</p>' +
          '<label class="row"><span class="lbl">New IT password (8 or more characters)</span><input type="password" class="it-new"></label>' +
          '<div class="btns"><button type="button" class="btn primary it-set">Set IT password</button></div>';
      } else if (!s.open) {
        html += "<p>Set-up, e-mail and schedules are reserved for IT on this server.</p>" +
          '<label class="row"><span class="lbl">IT password</span><input type="password" class="it-pass"></label>' +
          '<div class="btns"><button type="button" class="btn primary it-unlock">Unlock for this session</button></div>';
      } else {
        html += '<p>IT settings are unlocked for this session. <a href="#" class="it-change">Change the IT password</a></p>' +
          '<div class="it-changeform" hidden><label class="row"><span class="lbl">New IT password</span><input type="password" class="it-new"></label>' +
          '<div class="btns"><button type="button" class="btn primary it-set">Save</button></div></div>';
      }
      holder.innerHTML = html + "</div>";
      const set = $(".it-set", holder);
      if (set) set.addEventListener("click", () => window.act(set, async () => {
        await window.api("it/setpassword", {Password: $(".it-new", holder).value});
        window.toast("IT password set");
        await drawCard();
      }));
      const un = $(".it-unlock", holder);
      if (un) un.addEventListener("click", () => window.act(un, async () => {
        await window.api("it/unlock", {Password: $(".it-pass", holder).value});
        window.toast("Unlocked");
        await drawCard();
      }));
      const ch = $(".it-change", holder);
      if (ch) ch.addEventListener("click", (ev) => { ev.preventDefault(); $(".it-changeform", holder).hidden = false; });
    };
    drawCard();
    el.appendChild(holder);
  }

  function readLoginCard() {
    const esc = window.esc;
    const s = st();
    const c = h('<div class="card readlogin"><h2>Read-only reporting login (everyday login)</h2>' +
      "<p>A SQL login for everyday use: it reads only the ticked Klipboard companies and cannot change them. In VORAReports it reads, runs the reports and keeps the program's settings, but cannot change its procedures. Only security settings change; no company data is touched.</p>" +
      '<label class="row"><span class="lbl">Login name (choose your own, not sa or VORAReports)</span><input name="rlname" autocomplete="off"></label>' +
      '<label class="row"><span class="lbl">Password (10+ characters)</span><input name="rlpass" type="password" autocomplete="new-password"></label>' +
      '<div class="rl-cos">' + (s.companies || []).map((co) => '<label class="row check"><input type="checkbox" class="rl-db" value="' + esc(co.db) + '" checked> ' + esc(co.name) + " (" + esc(co.db) + ")</label>").join("") + "</div>" +
      '<label class="row check"><input type="checkbox" name="rlreset"> Change the password of a login made before</label>' +
      '<div class="btns"><button type="button" class="btn primary rl-make"' + (s.sysadmin ? "" : " disabled") + '>Create / update login</button> <button type="button" class="btn rl-script">Save as SQL script</button></div>' +
      '<ul class="rl-lines"></ul>' +
      '<p class="note">Next: on the Connection screen, connect with the new login instead of sa. When new companies arrive, come back, tick them and run this again.</p></div>');
    const body = (script) => ({
      Name: $('[name="rlname"]', c).value.trim(), Password: $('[name="rlpass"]', c).value, Reset: $('[name="rlreset"]', c).checked,
      Script: script, DBs: $$(".rl-db", c).filter((b) => b.checked).map((b) => b.value),
    });
    const lines = $(".rl-lines", c);
    $(".rl-make", c).addEventListener("click", (ev) => window.act(ev.currentTarget, async () => {
      const a = await window.api("readlogin", body(false));
      lines.innerHTML = (a.lines || []).map((l) => "<li>" + esc(l) + "</li>").join("");
    }));
    $(".rl-script", c).addEventListener("click", (ev) => window.act(ev.currentTarget, async () => {
      const a = await window.api("readlogin", body(true));
      lines.innerHTML = "<li>Saved " + esc(a.path) + "</li>";
    }));
    return c;
  }

  function setupCards(el) {
    const s = st();
    const r = s.reports || {};
    const sess = (s.signIn || {}).session;
    if (r.mode === "hosted") itCard(el);
    if (r.installed && sess && sess.admin) el.appendChild(securityCard());
    if (window.isIT()) el.appendChild(twoStepCard());
    if (window.isIT()) el.appendChild(readLoginCard());
  }

  window.VORA_SIGNIN = {card, who, setupCards};
})();
