// The Quotations and Sales orders tabs of the Accounts Receivable page: a company's quotations with
// where each follow-up stands, or its open sales orders; sending the approved first follow-ups,
// the customers' decisions, the wording of the two follow-ups, the lists saved or e-mailed, and
// IT's answer to where Klipboard keeps these documents.
//
// The top part has no browser in it, so that Node's test runner can load it (tests/web).
"use strict";

const QUOTE_DAYS = [30, 60, 90, 180, 365];

// The follow-up marks in the order they are shown: state, label, colour.
const QUOTE_MARKS = [
  ["due", "Follow-up due", "warn"],
  ["waiting", "Waiting for reply", ""],
  ["no-answer", "No answer", "bad"],
  ["open", "Sent recently", ""],
  ["decided", "Decided", "good"],
  ["closed", "Closed in Klipboard", "good"],
];

const QUOTE_DECISIONS = [
  ["", "-"],
  ["accepted", "Accepted"],
  ["declined", "Declined"],
  ["revised", "Asked for changes"],
  ["deciding", "Still deciding"],
  ["stop", "Stop follow-ups"],
];

// What the status column says of a plan.
function quoteStatus(p) {
  if (p.state === "due") return "Follow-up " + p.stage + (p.needsApproval ? " - approve" : " - goes automatically");
  const m = QUOTE_MARKS.find((x) => x[0] === p.state);
  return m ? m[1] : String(p.state || "");
}

// A plan the user may tick: its first step is due and nothing keeps it from going.
function quoteTickable(p) { return p.state === "due" && !!p.needsApproval && !p.skip; }

// The mark after an e-mail address: [text, hint], or null for an address from the quotation itself.
function emailSource(from) {
  if (from === "delivery") return ["delivery", "Found in the delivery details"];
  if (from === "customer") return ["account", "From the customer account"];
  return null;
}

// The e-mail dialog's title, subject and description of a tab's list.
function quoteMail(kind, company, todayText) {
  const title = kind === "ORDER" ? "Sales orders" : "Open quotations";
  return {title, subject: [title, company, todayText].join(" - "), what: "the " + title.toLowerCase() + " for " + company};
}

// The company a tab opens with: the one of its last answer, else the first ticked, else the first.
function quoteCompany(shown, selected, last) {
  const dbs = (shown || []).map((c) => c.db);
  if (last && dbs.includes(last)) return last;
  const sel = new Set((selected || []).map((x) => String(x).toUpperCase()));
  const ticked = dbs.find((db) => sel.has(String(db).toUpperCase()));
  return ticked || dbs[0] || "";
}

if (typeof module !== "undefined" && module.exports) {
  module.exports = {QUOTE_DAYS, QUOTE_MARKS, QUOTE_DECISIONS, quoteStatus, quoteTickable, emailSource, quoteMail, quoteCompany};
}

// ---------------------------------------------------------------------------------------------
// The browser part

if (typeof document !== "undefined") {
(function () {
const S = window.VORA;
const $ = (sel, root) => (root || document).querySelector(sel);
const $$ = (sel, root) => Array.from((root || document).querySelectorAll(sel));

const WORD = {QUOTE: "quotation", ORDER: "sales order"};
const AREA = {QUOTE: "QT_HEAD", ORDER: "SO_HEAD"};
const last = {QUOTE: null, ORDER: null};  // each tab's last answer while the page is open

function mark(text, cls, hint) {
  return '<span class="qt-mark' + (cls ? " " + cls : "") + '"' + (hint ? ' title="' + esc(hint) + '"' : "") + ">" +
    esc(text) + "</span>";
}

function emailCell(d) {
  const src = emailSource(d.emailFrom);
  return (d.email ? esc(d.email) : '<span class="note">none</span>') + (src ? " " + mark(src[0], "src", src[1]) : "");
}

function customerCell(d, withPhone) {
  return esc(d.name || d.customer) + '<div class="qt-sub">' + esc(d.customer || "") + "</div>" +
    (withPhone && d.phone ? '<div class="qt-sub">' + esc(d.phone) + "</div>" : "");
}

function amountCell(d) { return '<td class="amt">' + esc(((d.currency || "") + " " + fmt(d.total)).trim()) + "</td>"; }

function tab(el, kind) {
  const companies = shownCompanies().shown;
  const st = S.state || {};
  const word = WORD[kind];
  const card = h('<form class="card qt-form"><div class="row qt-controls">' +
    '<label><span class="lbl">Company</span> <select name="db"></select></label> ' +
    '<label><span class="lbl">Dated in the last</span> <select name="days"></select></label> ' +
    '<button type="submit" class="btn primary qt-load">Load</button>' +
    '<span class="qt-right">' + (kind === "QUOTE" ? '<button type="button" class="btn qt-wording">Follow-up wording</button> ' : "") +
    '<button type="button" class="btn qt-xlsx">Excel</button> <button type="button" class="btn qt-pdf">PDF</button> ' +
    '<button type="button" class="btn qt-email">Email</button></span></div><p class="note qt-about"></p></form>');
  const f = card;
  f.db.innerHTML = companies.map((c) => '<option value="' + esc(c.db) + '">' + esc(c.name || c.db) + "</option>").join("");
  f.db.value = quoteCompany(companies, st.selected, last[kind] && last[kind].db);
  f.days.innerHTML = QUOTE_DAYS.map((d) => '<option value="' + d + '">' + d + " days</option>").join("");
  f.days.value = "90";
  $(".qt-about", f).textContent = kind === "QUOTE"
    ? "Seven days after a quotation, the customer is asked for their decision; seven days later a second follow-up. You approve the first one here; the second goes on its own with the reminder run unless a decision is recorded. The email address comes from the quotation, then the customer's account; for a cash or walk-in account, from the delivery details."
    : "Sales orders not yet invoiced. They also appear under each customer's statement, for information, without changing the balance owed.";
  const out = h('<div class="qt-out"></div>');
  el.appendChild(card);
  el.appendChild(out);

  const body = () => ({DB: f.db.value, Kind: kind, Days: parseInt(f.days.value, 10) || 90});
  const load = async () => {
    const a = await api("quotes/list", body());
    last[kind] = a;
    show(a);
  };
  const reload = () => act($(".qt-load", f), load, "Reading Klipboard");

  function show(a) {
    out.innerHTML = "";
    if (a.test) {
      out.appendChild(h('<div class="msg warn qt-test"><div class="msg-body">Test mode is on (Accounts Receivable &gt; Reminders): follow-ups go to the test address, not to customers.</div></div>'));
    }
    const m = a.mapping || {};
    if (m.ok && (m.notes || []).length) {
      out.appendChild(h('<div class="msg qt-notes"><div class="msg-body">' + m.notes.map(esc).join("<br>") + "</div></div>"));
    }
    if (!m.ok) {
      const box = h('<div class="msg warn qt-missing"><div class="msg-body">' + (m.missing || []).map(esc).join("<br>") +
        "<p>" + (isIT() ? '<a href="#" class="qt-fix">Tell VORA Lumeo where to find them</a>' : "Ask IT to set this up.") + "</p></div></div>");
      const fix = $(".qt-fix", box);
      if (fix) fix.addEventListener("click", (ev) => { ev.preventDefault(); dataDialog(kind, f.db.value, reload); });
      out.appendChild(box);
      return;
    }
    if (kind === "ORDER") return showOrders(a);
    showPlans(a);
  }

  function showOrders(a) {
    const orders = a.orders || [];
    const c = h('<div class="card"><h3>Open sales orders</h3></div>');
    if (!orders.length) {
      c.appendChild(h('<p class="note">No open sales orders in this period.</p>'));
    } else {
      c.appendChild(h('<table class="dr-grid qt-table"><thead><tr><th>Order</th><th>Date</th><th>Customer</th><th>Currency</th>' +
        '<th class="amt">Amount</th><th>Email</th><th>Delivery</th></tr></thead><tbody>' +
        orders.map((o) => "<tr><td>" + esc(o.doc) + "</td><td class=\"qt-date\">" + esc(fdate(o.date)) + "</td><td>" + customerCell(o, false) +
          "</td><td>" + esc(o.currency) + '</td><td class="amt">' + esc(fmt(o.total)) + "</td><td>" + emailCell(o) +
          "</td><td>" + esc((o.delivery || []).join(", ")) + "</td></tr>").join("") + "</tbody></table>"));
    }
    out.appendChild(c);
  }

  function showPlans(a) {
    const plans = a.plans || [];
    const counts = a.counts || {};
    out.appendChild(h('<div class="qt-counts">' + QUOTE_MARKS.map(([state, label, cls]) =>
      mark(label + " " + (counts[state] || 0), cls)).join(" ") + "</div>"));
    const c = h('<div class="card"><div class="qt-head"><h3>Quotations</h3></div></div>');
    const tickable = plans.filter(quoteTickable);
    if (tickable.length) {
      const send = h('<button type="button" class="btn primary qt-send">Send ticked follow-ups</button>');
      $(".qt-head", c).appendChild(send);
      send.addEventListener("click", () => act(send, async () => {
        const docs = $$(".qt-tick:checked", c).map((x) => x.value);
        const r = await api("quotes/send", {DB: a.db, Days: body().Days, Docs: docs});
        const box = modal('<h3>Follow-ups</h3><p class="warning qt-stopped" hidden></p><div class="qt-lines"></div><div class="btns"><button type="button" class="btn primary qt-close">Close</button></div>');
        // Stopped part-way: what went is logged and no longer due, so sending again sends the rest.
        if (r.error) {
          $(".qt-stopped", box).hidden = false;
          $(".qt-stopped", box).textContent = "Stopped: " + r.error;
        }
        $(".qt-lines", box).innerHTML = (r.lines || []).map((l) => "<div>" + esc(l) + "</div>").join("") || '<p class="note">Nothing was sent.</p>';
        $(".qt-close", box).addEventListener("click", closeModal);
        await load();
      }, "Sending"));
    }
    if (!plans.length) {
      c.appendChild(h('<p class="note">No quotations in this period.</p>'));
      out.appendChild(c);
      return;
    }
    const rows = plans.map((p, i) => {
      const tick = quoteTickable(p) ? '<input type="checkbox" class="qt-tick" checked value="' + esc(p.doc) + '">' : "";
      const status = esc(quoteStatus(p)) + (p.skip ? '<div class="qt-skip">' + esc(p.skip) + "</div>" : "") +
        (p.sent > 0 ? '<div class="qt-sub">' + p.sent + " sent</div>" : "");
      const dec = p.decision || {};
      const pick = '<select class="qt-decision" data-i="' + i + '">' + QUOTE_DECISIONS.map(([v, l]) =>
        '<option value="' + v + '"' + ((dec.decision || "") === v ? " selected" : "") + ">" + esc(l) + "</option>").join("") + "</select>" +
        (dec.note ? '<div class="qt-sub">' + esc(dec.note) + "</div>" : "");
      return '<tr class="qt-' + esc(p.state) + '"><td>' + tick + "</td><td>" + esc(p.doc) + "</td><td class=\"qt-date\">" + esc(fdate(p.date)) +
        '</td><td class="amt">' + esc(String(p.days)) + "</td><td>" + customerCell(p, true) + "</td>" + amountCell(p) +
        "<td>" + emailCell(p) + "</td><td>" + status + "</td><td>" + pick + "</td></tr>";
    });
    c.appendChild(h('<table class="dr-grid qt-table"><thead><tr><th></th><th>Quotation</th><th>Date</th><th class="amt">Days</th>' +
      '<th>Customer</th><th class="amt">Amount</th><th>Email</th><th>Status</th><th>Decision</th></tr></thead><tbody>' +
      rows.join("") + "</tbody></table>"));
    for (const sel of $$(".qt-decision", c)) {
      sel.addEventListener("change", async () => {
        const p = plans[parseInt(sel.dataset.i, 10)];
        const decision = sel.value;
        let note = "";
        if (decision && decision !== "deciding") {
          const typed = await ask("Note (optional) for " + p.doc + ":", {input: true, value: (p.decision || {}).note || "", yes: "Save"});
          note = typed == null ? "" : typed;
        }
        try {
          await api("quotes/decision", {DB: a.db, Doc: p.doc, Decision: decision, Note: note});
          toast("Decision saved for " + p.doc);
          await reload();
        } catch (e) {
          showErr(e);
        }
      });
    }
    out.appendChild(c);
  }

  f.addEventListener("submit", (ev) => {
    ev.preventDefault();
    reload();
  });
  exportButtons(f, "qt", (format) => api("quotes/export", Object.assign(body(), {Format: format})));
  $(".qt-email", f).addEventListener("click", () => {
    const b = body();
    const co = companies.find((x) => x.db === b.DB);
    const mail = quoteMail(kind, co ? co.name : b.DB, fdate(iso(new Date())));
    emailDialog({title: mail.title, route: "quotes/export", body, subject: mail.subject, what: mail.what});
  });
  const wording = $(".qt-wording", f);
  if (wording) wording.addEventListener("click", () => act(wording, () => wordingDialog(), "Opening"));
  if (last[kind] && last[kind].db === f.db.value) show(last[kind]);
}

async function wordingDialog() {
  const a = await api("quotes/templates", {});
  const t = a.templates || [];
  const part = (i, head) => "<h4>" + esc(head) + "</h4>" +
    '<label class="row"><span class="lbl">Subject</span><input name="s' + i + '"></label>' +
    '<label class="row"><span class="lbl">Message</span><textarea name="b' + i + '" rows="7"></textarea></label>';
  const box = modal("<h3>Follow-up wording</h3>" +
    '<p class="note">Placeholders: {Company} {CustomerName} {Contact} {QuoteNo} {QuoteDate} {QuoteTotal} {Expiry} {Days} {Rep}</p>' +
    part(0, "First follow-up (7 days, you approve it)") + part(1, "Second follow-up (14 days, automatic)") +
    '<div class="btns"><button type="button" class="btn qt-cancel">Cancel</button> <button type="button" class="btn primary qt-save">Save</button></div>');
  box.classList.add("wide");
  for (const i of [0, 1]) {
    box.querySelector('[name="s' + i + '"]').value = (t[i] || {}).subject || "";
    box.querySelector('[name="b' + i + '"]').value = (t[i] || {}).body || "";
  }
  $(".qt-cancel", box).addEventListener("click", closeModal);
  const save = $(".qt-save", box);
  save.addEventListener("click", () => act(save, async () => {
    const Templates = [0, 1].map((i) => ({
      subject: box.querySelector('[name="s' + i + '"]').value,
      body: box.querySelector('[name="b' + i + '"]').value,
    }));
    await api("quotes/templates", {Templates});
    closeModal();
    toast("Wording saved");
  }, "Saving"));
}

function dataDialog(kind, db, done) {
  const word = WORD[kind];
  const box = modal("<h3>Where Klipboard keeps " + esc(word) + "s</h3>" +
    '<p class="note">If ' + esc(word) + "s have their own table, enter its name. If they are kept in the invoice table, enter the document-type values that mean a " + esc(word) + " (for example QUO or 4).</p>" +
    '<label class="row"><span class="lbl">Table name</span><input name="TABLE" placeholder="e.g. tblQuote"></label>' +
    '<label class="row"><span class="lbl">Type values meaning a ' + esc(word) + ' (when they share the invoice table)</span><input name="TYPEVALUES" placeholder="e.g. QUO"></label>' +
    '<label class="row"><span class="lbl">Status values meaning closed (optional)</span><input name="CLOSEDVALUES" placeholder="e.g. 3,4"></label>' +
    '<div class="btns"><button type="button" class="btn qt-cancel">Cancel</button> <button type="button" class="btn primary qt-save">Save</button></div>');
  $(".qt-cancel", box).addEventListener("click", closeModal);
  const save = $(".qt-save", box);
  save.addEventListener("click", () => act(save, async () => {
    for (const field of ["TABLE", "TYPEVALUES", "CLOSEDVALUES"]) {
      const value = box.querySelector('[name="' + field + '"]').value.trim();
      if (!value) continue;
      await api("quotes/data/set", {DB: db, Area: AREA[kind], Field: field, Value: value});
    }
    closeModal();
    toast("Saved");
    await done();
  }, "Saving"));
}

// The two tabs join the Accounts Receivable page's own: the page draws as it does without a tab,
// and the tab bar gets these two (after a first tab for the page itself when it has none).
const QUOTE_TABS = [["quotes", "Quotations", "QUOTE"], ["orders", "Sales orders", "ORDER"]];
const plain = SCREENS.ar;
function addTabs() {
  const bar = $("#tabs");
  if ($('.tab[data-tab="quotes"]', bar)) return;
  const mine = (bar.children.length ? [] : [["", "Accounts Receivable"]]).concat(QUOTE_TABS.map((t) => [t[0], t[1]]));
  for (const [id, label] of mine) {
    const b = h('<button type="button" class="tab" data-tab="' + (id || "ar") + '"></button>');
    b.textContent = label;
    b.addEventListener("click", () => go("ar", id || null));
    bar.appendChild(b);
  }
  for (const b of $$(".tab[data-tab]", bar)) {
    const id = b.dataset.tab === "ar" ? null : b.dataset.tab;
    if (id === null || QUOTE_TABS.some((t) => t[0] === id)) b.classList.toggle("active", (S.tab || null) === id);
  }
}
SCREENS.ar = (el) => {
  const q = QUOTE_TABS.find((t) => t[0] === S.tab);
  const drawn = q ? tab(el, q[2]) : plain ? plain(el) : undefined;
  addTabs();
  return drawn;
};

window.quoteTab = tab;
})();
}
