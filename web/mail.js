// E-mail in the pages: the Email settings screen, the shared e-mail dialog of reports, and the
// background-sending card of the reminders screen.
"use strict";

// Whether a typed sender address has the shape of one: text, "@", text, ".", text, no blanks.
function looksLikeAddress(s) {
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(String(s || "").trim());
}

// The message box's first text: a greeting, what is attached, and the sender's regards.
function emailGreeting(what, senderName) {
  return "Good day,\n\nPlease find attached " + what + ".\n\nKind regards" + (senderName ? "\n" + senderName : "");
}

if (typeof module !== "undefined" && module.exports) {
  module.exports = {looksLikeAddress, emailGreeting};
}

if (typeof document !== "undefined") {
(function () {
const $ = (sel, root) => (root || document).querySelector(sel);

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

// The sender of this Windows user, read once from the program and kept while the page is open.
let sender = null;
async function knownSender() {
  if (!sender) {
    try { sender = await api("me/sender"); } catch (e) { return {name: "", email: ""}; }
  }
  return sender || {name: "", email: ""};
}

// Opens the e-mail dialog of a report. o: {title (what the heading names: "report" for a
// statement, "management pack", or a table report's title), subject (the default subject), what
// (what is attached, in words), pack (true for the management pack: no attachment choices, and
// the dialog closes before the pack is built), and either send(email) -> the route's answer, or
// route and body() (the route of a table report and a function giving its body)}.
async function emailDialog(o) {
  const me = Object.assign({name: "", email: ""}, await knownSender());
  let editing = !me.email;
  const files = !o.pack;
  const box = modal('<h3 class="em-head"></h3><div class="em-sender"></div>' +
    '<label class="row"><span class="lbl">To (separate with ;)</span><input name="to"></label>' +
    '<label class="row"><span class="lbl">Cc</span><input name="cc"></label>' +
    '<label class="row"><span class="lbl">Subject</span><input name="subject"></label>' +
    '<label class="row"><span class="lbl">Message</span><textarea name="message" rows="7"></textarea></label>' +
    (files ? '<label class="row check"><input type="checkbox" name="pdf" checked> Attach PDF</label>' +
      '<label class="row check"><input type="checkbox" name="excel"> Attach Excel</label>' +
      '<div class="btns em-programs"><span class="note">Open in my email:</span> ' +
      '<button type="button" class="btn em-outlook">Outlook / Windows Mail</button> ' +
      '<button type="button" class="btn em-gmail">Gmail / Workspace</button></div>' : "") +
    '<p class="em-error" hidden></p>' +
    '<div class="btns"><button type="button" class="btn em-cancel">Cancel</button> ' +
    '<button type="button" class="btn primary em-smtp">Send from VORA Lumeo</button></div>');
  box.classList.add("email-dialog");
  const f = (n) => box.querySelector('[name="' + n + '"]');
  box.querySelector(".em-head").textContent = "Email " + (o.title || "report");
  f("subject").value = o.subject || "";
  f("message").value = emailGreeting(o.what || "the report", me.name);

  const who = box.querySelector(".em-sender");
  function drawSender() {
    if (me.email && !editing) {
      who.innerHTML = '<p>Sent by <b></b> <span class="em-addr"></span>. Replies come to you and you get a copy. <a href="#" class="em-change">Change</a></p>';
      who.querySelector("b").textContent = me.name || me.email;
      who.querySelector(".em-addr").textContent = "<" + me.email + ">";
      who.querySelector(".em-change").addEventListener("click", (ev) => { ev.preventDefault(); editing = true; drawSender(); });
      return;
    }
    who.innerHTML = '<p class="note">Who is sending? Typed once on this computer, so the email says it was you and replies come back to you.</p>' +
      '<label class="row"><span class="lbl">Your name</span><input name="senderName" placeholder="Your name"></label>' +
      '<label class="row"><span class="lbl">Your email address</span><input name="senderEmail" placeholder="name@yourcompany.co.zw"></label>';
    f("senderName").value = me.name || "";
    f("senderEmail").value = me.email || "";
  }
  drawSender();
  box.querySelector(".em-cancel").addEventListener("click", closeModal);
  const error = box.querySelector(".em-error");
  box.addEventListener("input", () => { error.hidden = true; });
  const fail = (text) => {
    error.hidden = false;
    error.textContent = text;
  };

  async function run(btn, mode) {
    error.hidden = true;
    const email = {
      to: f("to").value, cc: f("cc").value, subject: f("subject").value, message: f("message").value,
      pdf: f("pdf") ? f("pdf").checked : true, excel: f("excel") ? f("excel").checked : false,
      senderName: me.name || "", senderEmail: me.email || "", mode,
    };
    if (editing) {
      email.senderName = f("senderName").value.trim();
      email.senderEmail = f("senderEmail").value.trim();
      if (email.senderEmail && !looksLikeAddress(email.senderEmail)) {
        return fail("Your email address does not look right. Check it in the 'Who is sending?' box.");
      }
    }
    if (mode === "" && !email.to.trim()) return fail("Type who the email goes to in the To box.");
    await act(btn, async () => {
      try {
        if (editing && email.senderEmail && (email.senderName !== (me.name || "") || email.senderEmail !== (me.email || ""))) {
          sender = await api("me/sender", {name: email.senderName, email: email.senderEmail});
          Object.assign(me, sender);
        }
        if (o.pack) {
          closeModal();
          o.send(email);
          return;
        }
        const a = o.send ? await o.send(email) : await api(o.route, Object.assign({}, o.body ? o.body() : {}, {email}));
        closeModal();
        if (a && a.path) showSaved(a.path);
        if (a && a.gmail) toast("Gmail is opening with the message filled in. Drag the file in from the folder that opened.", 10000);
        else if (a && a.draft) toast("Draft opened in your mail program. Check it and press Send there.", 8000);
        else toast("Email sent");
      } catch (e) {
        const info = errInfo(e && e.message !== undefined ? e.message : String(e), isIT());
        fail(info.title + (info.advice ? " " + info.advice : "") + (info.details ? " (" + info.details + ")" : ""));
      }
    }, mode === "" ? "Sending" : "Opening");
  }
  box.querySelector(".em-smtp").addEventListener("click", (ev) => run(ev.currentTarget, ""));
  if (files) {
    box.querySelector(".em-outlook").addEventListener("click", (ev) => run(ev.currentTarget, "outlook"));
    box.querySelector(".em-gmail").addEventListener("click", (ev) => run(ev.currentTarget, "gmail"));
  }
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
  // What the fields showed when filled, and the ticked companies as stored (the user may see only
  // some of them): Save sends only what the user changed.
  let shown = {};
  let storedCompanies = [];

  function fill(a) {
    const s = Object.assign({}, AR_DEFAULTS);
    for (const [k, v] of Object.entries(a.settings || {})) if (v !== "" || !(k in AR_DEFAULTS)) s[k] = v;
    storedCompanies = String(s["AR.Companies"] || "").split(";").filter(Boolean);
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
    shown = values();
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

  // The fields that differ from what was filled; the companies as stored with the ticks of the
  // listed ones changed, so that companies the user cannot see stay as they were.
  function changes() {
    const now = values(), out = {};
    for (const k of Object.keys(now)) if (now[k] !== shown[k]) out[k] = now[k];
    if ("AR.Companies" in out) {
      const listed = new Set(Array.from(card.querySelectorAll(".ar-companies input")).map((i) => i.value.toUpperCase()));
      const kept = storedCompanies.filter((db) => !listed.has(db.toUpperCase()));
      out["AR.Companies"] = kept.concat(now["AR.Companies"].split(";").filter(Boolean)).join(";");
    }
    return out;
  }

  // Saves the changes, if any, and fills the card from the answer; true when something was sent.
  let last = {};
  async function saveChanges() {
    const c = changes();
    const any = Object.keys(c).length > 0;
    last = await api("ar/settings", any ? c : undefined);
    fill(last);
    return any;
  }

  const save = card.querySelector(".ar-save");
  save.addEventListener("click", () => act(save, async () => {
    toast(await saveChanges() ? "Reminder settings saved" : "Nothing changed");
  }, "Saving"));
  const toggle = card.querySelector(".ar-toggle");
  toggle.addEventListener("click", () => act(toggle, async () => {
    await saveChanges();
    if (o.saveSteps) await o.saveSteps();
    const a = await api("ar/schedule", {Enable: !scheduled});
    const runs = card.querySelector(".ar-runs");
    runs.textContent = a.runsAs === "signed-in"
      ? "The task runs only while you are signed in to Windows. To keep it running after you sign out, open VORA Lumeo as administrator and switch it on again."
      : "";
    fill(Object.assign({}, last, {scheduled: a.scheduled}));
  }, "Working"));
  try {
    last = await api("ar/settings");
    fill(last);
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
