// E-mail in the pages: the Email settings screen, the shared e-mail dialog of reports, and the
// background-sending card of the reminders screen.
"use strict";

// Whether a typed sender address has the shape of one address.
function looksLikeAddress(s) {
  return /^[^\s@<>(),;:"]+@[^\s@<>(),;:"]+\.[^\s@<>(),;:"]+$/.test(String(s || "").trim());
}

// The message box's first text: a greeting, what is attached, and the sender's regards.
function emailGreeting(what, senderName) {
  return "Hello,\n\nPlease find attached " + what + ".\n\nKind regards\n" + (senderName || "");
}

if (typeof module !== "undefined" && module.exports) {
  module.exports = {looksLikeAddress, emailGreeting};
}

if (typeof document !== "undefined") {
(function () {
const $ = (sel, root) => (root || document).querySelector(sel);

function h(html) {
  const t = document.createElement("template");
  t.innerHTML = html.trim();
  return t.content.firstElementChild;
}

// --- the Email screen -----------------------------------------------------------------------------

SCREENS.email = async (el) => {
  el.innerHTML = "";
  const warn = h('<div class="warning email-warning" hidden></div>');
  const card = h('<div class="card email-card"><h2>Outgoing email</h2>' +
    '<p class="note">Reports, statements and reminders are sent from this mailbox.</p>' +
    '<label class="row"><span class="lbl">SMTP server</span><input name="host" placeholder="smtp.example.com"></label>' +
    '<label class="row"><span class="lbl">Port</span><input name="port" type="number" min="0" max="65535" placeholder="587"></label>' +
    '<label class="row"><span class="lbl">Security</span><select name="security">' +
    '<option value="starttls">STARTTLS</option><option value="ssl">SSL</option><option value="none">None</option></select></label>' +
    '<label class="row"><span class="lbl">User name</span><input name="user" autocomplete="off"></label>' +
    '<label class="row"><span class="lbl">Password</span><input name="password" type="password" autocomplete="new-password"></label>' +
    '<p class="note pw-note"></p>' +
    '<label class="row"><span class="lbl">From name</span><input name="fromName"></label>' +
    '<label class="row"><span class="lbl">From address</span><input name="fromAddress"></label>' +
    '<label class="row"><span class="lbl">Reply-to</span><input name="replyTo"></label>' +
    '<label class="row"><span class="lbl">Always BCC</span><input name="bcc"></label>' +
    '<p class="note computers"></p>' +
    '<div class="btns"><button type="button" class="btn primary em-save">Save</button></div></div>');
  const test = h('<div class="card email-test"><h2>Send a test</h2>' +
    '<label class="row"><span class="lbl">To</span><input name="testTo" placeholder="you@example.com"></label>' +
    '<div class="btns"><button type="button" class="btn em-test">Send a test</button></div>' +
    '<p class="note test-result"></p></div>');
  el.appendChild(warn);
  el.appendChild(card);
  el.appendChild(test);
  const field = (n) => card.querySelector('[name="' + n + '"]');

  function fill(a) {
    const s = a.settings || {};
    field("host").value = s.host || "";
    field("port").value = s.port ? String(s.port) : "";
    field("security").value = ["ssl", "none"].includes(String(s.security || "").toLowerCase()) ? String(s.security).toLowerCase() : "starttls";
    field("user").value = s.user || "";
    field("password").value = "";
    field("password").placeholder = a.passwordSaved ? "saved on this computer - leave blank to keep it" : "";
    field("fromName").value = s.fromName || "";
    field("fromAddress").value = s.fromAddress || "";
    field("replyTo").value = s.replyTo || "";
    field("bcc").value = s.bcc || "";
    $(".pw-note", card).textContent = a.passwordSaved ? "The password is saved on this computer." : "";
    const on = (a.passwordComputers || []).join(", ");
    $(".computers", card).textContent = "This computer is " + (a.computer || "unknown") + ". " +
      (on ? "The password was entered on: " + on + "." : "The password has not been entered on any computer yet.") +
      " Each computer that sends email needs the password entered once.";
    warn.hidden = !a.warning;
    warn.textContent = a.warning || "";
  }

  const save = $(".em-save", card);
  save.addEventListener("click", () => act(save, async () => {
    const port = field("port").value.trim();
    fill(await api("email/settings", {
      host: field("host").value, port: port ? Number(port) : 587, security: field("security").value,
      user: field("user").value, password: field("password").value, fromName: field("fromName").value,
      fromAddress: field("fromAddress").value, replyTo: field("replyTo").value, bcc: field("bcc").value,
    }));
    toast("Email settings saved");
  }, "Saving"));
  const send = $(".em-test", test);
  send.addEventListener("click", () => act(send, async () => {
    const to = test.querySelector('[name="testTo"]').value;
    if (!to.trim()) throw new Error("Type who the email goes to in the To box.");
    await api("email/test", {To: to});
    $(".test-result", test).textContent = "Test email sent to " + to.trim() + ".";
  }, "Sending"));
  try {
    fill(await api("email/settings"));
  } catch (e) {
    showErr(e);
  }
};

// --- the shared e-mail dialog ---------------------------------------------------------------------

// Opens the e-mail dialog of a report. o: {what (what is attached, in words), subject, files
// (true when the report has PDF and Excel forms), send(email) -> the route's answer}.
async function emailDialog(o) {
  let me = {name: "", email: ""};
  try { me = await api("me/sender"); } catch (e) { /* the box stays empty */ }
  const box = modal('<h3>Email this report</h3>' +
    '<label class="row"><span class="lbl">To (separate with ;)</span><input name="to"></label>' +
    '<label class="row"><span class="lbl">Cc</span><input name="cc"></label>' +
    '<label class="row"><span class="lbl">Subject</span><input name="subject"></label>' +
    '<label class="row"><span class="lbl">Message</span><textarea name="message" rows="6"></textarea></label>' +
    (o.files ? '<label class="row check"><input type="checkbox" name="pdf" checked> Attach PDF</label>' +
      '<label class="row check"><input type="checkbox" name="excel"> Attach Excel</label>' : "") +
    '<fieldset class="sender"><legend>Sent by (kept on this computer)</legend>' +
    '<label class="row"><span class="lbl">Your name</span><input name="senderName"></label>' +
    '<label class="row"><span class="lbl">Your email</span><input name="senderEmail"></label></fieldset>' +
    '<p class="note em-result"></p>' +
    '<div class="btns"><button type="button" class="btn primary em-smtp">Send from VORA Lumeo</button> ' +
    '<button type="button" class="btn em-outlook">Outlook / Windows Mail</button> ' +
    '<button type="button" class="btn em-gmail">Gmail / Workspace</button> ' +
    '<button type="button" class="btn em-close">Close</button></div>');
  const f = (n) => box.querySelector('[name="' + n + '"]');
  f("subject").value = o.subject || "";
  f("senderName").value = me.name || "";
  f("senderEmail").value = me.email || "";
  f("message").value = emailGreeting(o.what || "the report", me.name);
  box.querySelector(".em-close").addEventListener("click", closeModal);
  const result = box.querySelector(".em-result");

  async function run(btn, mode) {
    await act(btn, async () => {
      const email = {
        to: f("to").value, cc: f("cc").value, subject: f("subject").value, message: f("message").value,
        pdf: f("pdf") ? f("pdf").checked : true, excel: f("excel") ? f("excel").checked : false,
        senderName: f("senderName").value.trim(), senderEmail: f("senderEmail").value.trim(), mode,
      };
      if (mode === "" && !email.to.trim()) throw new Error("Type who the email goes to in the To box.");
      if (email.senderEmail && !looksLikeAddress(email.senderEmail)) throw new Error("Your email address does not look right.");
      if (email.senderName !== (me.name || "") || email.senderEmail !== (me.email || "")) {
        me = await api("me/sender", {name: email.senderName, email: email.senderEmail});
      }
      const a = await o.send(email);
      if (a && a.gmail) result.textContent = "Gmail is opening with the message filled in. Drag the file in from the folder that opened.";
      else if (a && a.draft) result.textContent = "Draft opened in your mail program. Check it and press Send there.";
      else result.textContent = "Email sent";
      if (a && a.path) showSaved(a.path);
    }, mode === "" ? "Sending" : "Opening");
  }
  box.querySelector(".em-smtp").addEventListener("click", (ev) => run(ev.currentTarget, ""));
  box.querySelector(".em-outlook").addEventListener("click", (ev) => run(ev.currentTarget, "outlook"));
  box.querySelector(".em-gmail").addEventListener("click", (ev) => run(ev.currentTarget, "gmail"));
  return box;
}

// --- background sending of reminders --------------------------------------------------------------

const AR_DEFAULTS = {"AR.Enabled": "0", "AR.Companies": "", "AR.TestMode": "0", "AR.TestTo": "", "AR.MinOverdue": "1",
  "AR.SendFrom": "8", "AR.SendTo": "17", "AR.Weekdays": "1", "AR.InvoiceFolder": "", "AR.StatementNote": "", "AR.MaxPerRun": "100"};

// The reminder settings card with its background-sending marker. o: {companies: [{db, name}],
// saveSteps: async () => {} (the reminder steps of the screen, saved before scheduling)}.
async function reminderCard(el, o) {
  o = o || {};
  const card = h('<div class="card ar-settings"><h2>Automatic reminders</h2>' +
    '<label class="row check"><input type="checkbox" name="AR.Enabled"> Send reminders automatically</label>' +
    '<div class="row"><span class="lbl">Companies</span><div class="ar-companies"></div></div>' +
    '<label class="row check"><input type="checkbox" name="AR.TestMode"> Test mode: send every reminder to the test address</label>' +
    '<label class="row"><span class="lbl">Test address</span><input name="AR.TestTo"></label>' +
    '<label class="row"><span class="lbl">Minimum overdue amount</span><input name="AR.MinOverdue" type="number" min="0" step="0.01"></label>' +
    '<label class="row"><span class="lbl">Send from hour</span><input name="AR.SendFrom" type="number" min="0" max="23"></label>' +
    '<label class="row"><span class="lbl">Stop sending at hour</span><input name="AR.SendTo" type="number" min="1" max="24"></label>' +
    '<label class="row check"><input type="checkbox" name="AR.Weekdays"> Weekdays only</label>' +
    '<label class="row"><span class="lbl">Invoice PDF folder</span><input name="AR.InvoiceFolder"></label>' +
    '<label class="row"><span class="lbl">Note on statements</span><textarea name="AR.StatementNote" rows="2"></textarea></label>' +
    '<label class="row"><span class="lbl">Most emails per run</span><input name="AR.MaxPerRun" type="number" min="1"></label>' +
    '<div class="btns"><button type="button" class="btn primary ar-save">Save settings</button></div>' +
    '<h3>Background sending</h3><p class="ar-marker"></p><p class="note ar-runs"></p>' +
    '<div class="btns"><button type="button" class="btn ar-toggle"></button></div></div>');
  el.appendChild(card);
  const f = (n) => card.querySelector('[name="' + n + '"]');
  let scheduled = false;

  function fill(a) {
    const s = Object.assign({}, AR_DEFAULTS);
    for (const [k, v] of Object.entries(a.settings || {})) if (v !== "" || !(k in AR_DEFAULTS)) s[k] = v;
    for (const k of Object.keys(AR_DEFAULTS)) {
      const input = f(k);
      if (!input) continue;
      if (input.type === "checkbox") input.checked = s[k] === "1";
      else input.value = s[k];
    }
    const ticked = new Set(String(s["AR.Companies"] || "").split(";").filter(Boolean).map((x) => x.toUpperCase()));
    const list = card.querySelector(".ar-companies");
    list.innerHTML = "";
    for (const co of o.companies || []) {
      const l = h('<label class="check"><input type="checkbox"> <span></span></label>');
      l.firstElementChild.value = co.db;
      l.firstElementChild.checked = ticked.has(String(co.db).toUpperCase());
      l.querySelector("span").textContent = co.name || co.db;
      list.appendChild(l);
    }
    scheduled = !!a.scheduled;
    card.querySelector(".ar-marker").textContent = scheduled ? "Scheduled on this computer (every 30 minutes)" : "Not scheduled on this computer";
    card.querySelector(".ar-toggle").textContent = scheduled ? "Switch off on this computer" : "Schedule on this computer";
  }

  function values() {
    const out = {};
    for (const k of Object.keys(AR_DEFAULTS)) {
      const input = f(k);
      if (!input) continue;
      out[k] = input.type === "checkbox" ? (input.checked ? "1" : "0") : input.value;
    }
    out["AR.InvoiceFolder"] = out["AR.InvoiceFolder"].trim();
    out["AR.Companies"] = Array.from(card.querySelectorAll(".ar-companies input:checked")).map((i) => i.value).join(";");
    return out;
  }

  const save = card.querySelector(".ar-save");
  save.addEventListener("click", () => act(save, async () => {
    fill(await api("ar/settings", values()));
    toast("Reminder settings saved");
  }, "Saving"));
  const toggle = card.querySelector(".ar-toggle");
  toggle.addEventListener("click", () => act(toggle, async () => {
    fill(await api("ar/settings", values()));
    if (o.saveSteps) await o.saveSteps();
    const a = await api("ar/schedule", {Enable: !scheduled});
    const runs = card.querySelector(".ar-runs");
    runs.textContent = a.runsAs === "signed-in"
      ? "The task runs only while you are signed in to Windows. To keep it running after you sign out, open VORA Lumeo as administrator and switch it on again."
      : "";
    fill(Object.assign({}, {settings: values()}, {scheduled: a.scheduled}));
  }, "Working"));
  try {
    fill(await api("ar/settings"));
  } catch (e) {
    showErr(e);
  }
  return card;
}

// Until the receivables screen arrives, its page holds the reminder settings card.
if (!SCREENS.ar) SCREENS.ar = (el) => reminderCard(el, {companies: (VORA.state.companies || []).filter((c) => c.decision !== "N")});

Object.assign(window, {emailDialog, reminderCard, looksLikeAddress, emailGreeting});
})();
}
