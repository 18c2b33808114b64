// The Accounts Receivable and Accounts Payable pages: the ageing of one side with the balance-sheet
// check, the open items of a customer or supplier, the column mapping check, and on the
// receivables side the saved contacts, follow-up notes and the daily collection lists.
//
// The top part has no browser in it, so that Node's test runner can load it (tests/web).
"use strict";

const BUCKET_LABELS = ["Current", "1-30 days", "31-60 days", "61-90 days", "91-120 days", "Over 120 days"];

// The words of one side.
function sideWords(side) {
  return side === "AP"
    ? {title: "Accounts Payable ageing", party: "Supplier", line: "Trade and other payables", what: "payables"}
    : {title: "Accounts Receivable ageing", party: "Customer", line: "Trade and other receivables", what: "receivables"};
}

// How the ledger total stands against the balance-sheet figure: {level: "ok"|"warn", text}.
function glAgreement(glValue, ledgerTotal, money) {
  const diff = Number(glValue || 0) - Number(ledgerTotal || 0);
  const size = Math.abs(diff);
  if (size < 0.005) return {level: "ok", diff, text: "Difference: nil. The ledger agrees with the balance sheet."};
  if (size < 1) return {level: "ok", diff, text: "Difference: " + money(diff) + ", only rounding. The ledger agrees with the balance sheet."};
  return {level: "warn", diff, text: "Difference: " + money(diff) + ". The balance-sheet line may include other accounts, " +
    "or the mapping of the ledger tables needs checking (Schema check)."};
}

// The parties whose name or account holds the search text (letter case ignored), with their
// position in the ledger.
function filterParties(parties, search) {
  const q = String(search || "").trim().toLowerCase();
  const out = [];
  (parties || []).forEach((p, i) => {
    if (!q || String(p.name || "").toLowerCase().includes(q) || String(p.account || "").toLowerCase().includes(q)) {
      out.push({p, i});
    }
  });
  return out;
}

// The default subject of the ageing e-mail: title, company and date joined by " - ".
function ageingSubject(side, company, dateText) {
  return [sideWords(side).title, company, dateText].filter(Boolean).join(" - ");
}

// The rows the contacts window starts with: the saved people, or one row made from the
// customer's own contact person, e-mail and phone when none are saved.
function startingPeople(party) {
  if (party.people && party.people.length) return party.people.map((x) => Object.assign({}, x));
  if (!party.contact && !party.email && !party.phone) return [];
  return [{name: party.contact || "", email: party.email || "", phone: party.phone || "", job: "", role: "", chase: ""}];
}

// The rows the contacts window sends: only those with a name or an e-mail.
function filledPeople(rows) {
  return (rows || []).filter((r) => String(r.name || "").trim() || String(r.email || "").trim());
}

// "3 column choices" / "1 column choice".
function plural(n, word) {
  return n + " " + word + (n === 1 ? "" : "s");
}

// The choices of one field of the schema editor: "Automatic..." (value ""), "Not used" ("-"), then
// every column of the table; the saved override is the chosen one.
function fieldChoices(used, override, cols) {
  let auto = override || !used ? "Automatic" : "Automatic: " + used;
  if (!used) auto += " (not found)";
  const out = [{value: "", label: auto}, {value: "-", label: "Not used"}];
  for (const c of cols || []) out.push({value: c, label: c});
  if (override && !out.some((o) => o.value === override)) out.push({value: override, label: override});
  return out.map((o) => Object.assign(o, {selected: o.value === (override || "")}));
}

// The column choices that differ from the saved overrides: [{area, field, column}].
function changedChoices(chosen, saved) {
  return chosen.filter((c) => ((saved[c.area] || {})[String(c.field).toUpperCase()] || "") !== c.column);
}

// The request of the statements route for the ledger on screen.
function statementRequest(ledger, accounts, action, invoices) {
  return {DB: ledger.db, AsAt: ledger.asAt, Action: action, Accounts: accounts.slice(), Invoices: !!invoices};
}

// How the statements route's answer is shown: its lines in a window when it e-mailed or was asked
// for more than one account, otherwise the saved file.
// A run that stopped part-way answers what it did with the reason ("error"), and the accounts
// e-mailed already ("sent"), which the page unticks so that trying again e-mails only the others.
function statementOutcome(answer, action, asked) {
  const lines = (answer && answer.lines) || [];
  const error = (answer && answer.error) || "";
  const sent = (answer && answer.sent) || [];
  if (action === "email" || asked > 1 || error) return {lines, path: "", error, sent};
  return {lines: null, path: (answer && answer.path) || "", error, sent};
}

// The question before statements are e-mailed.
function emailQuestion(n) {
  return "Email statements to " + plural(n, "customer") + "?";
}

// What the page says of an invoice copy.
function invoiceSaid(answer) {
  return (answer.original ? "Klipboard invoice found: " : "Invoice copy made: ") + answer.path;
}

if (typeof module !== "undefined" && module.exports) {
  module.exports = {BUCKET_LABELS, sideWords, glAgreement, filterParties, ageingSubject, startingPeople, filledPeople,
    plural, fieldChoices, changedChoices, statementRequest, statementOutcome, emailQuestion, invoiceSaid};
}

// ---------------------------------------------------------------------------------------------
// The browser part

if (typeof document !== "undefined") {
(function () {
const S = window.VORA;
const $ = (sel, root) => (root || document).querySelector(sel);
const $$ = (sel, root) => Array.from((root || document).querySelectorAll(sel));

const amt = (x) => '<td class="amt">' + esc(fmt(x)) + "</td>";
const qs = (o) => Object.entries(o).map(([k, v]) => k + "=" + encodeURIComponent(v == null ? "" : v)).join("&");

function companyForm(extra) {
  const co = shownCompanies();
  const form = h('<form class="card ar-form" autocomplete="off">' +
    '<label class="row"><span class="lbl">Company</span><select name="db"></select></label>' + extra + "</form>");
  chooseCompany(form.db, co, null);
  return form;
}

function errorBox(out, e) {
  const info = errInfo(e && e.message !== undefined ? e.message : String(e), isIT());
  out.innerHTML = '<div class="warning ar-error"><b></b> <span></span></div>';
  $("b", out).textContent = info.title;
  $("span", out).textContent = info.advice || "";
}

// --- the page with its tabs --------------------------------------------------------------------

function ledgerPage(el, side) {
  const tabs = side === "AR" ? [["ageing", "Ageing"], ["follow", "Follow-ups"], ...reminderTabs()] : [["ageing", "Ageing"], ["pay", "Payment planning"]];
  const bar = h('<div class="ar-tabs"></div>');
  const body = h('<div class="ar-body"></div>');
  el.appendChild(bar);
  el.appendChild(body);
  const show = (id) => {
    for (const b of $$("button", bar)) b.classList.toggle("active", b.dataset.tab === id);
    body.innerHTML = "";
    if (id === "follow") followTab(body);
    else if (id === "pay") window.payTab(body);
    else if (id === "remind") window.reminderTab(body);
    else if (id === "log") window.sentLogTab(body);
    else ageingTab(body, side);
  };
  for (const [id, label] of tabs) {
    const b = h('<button type="button" class="tab"></button>');
    b.dataset.tab = id;
    b.textContent = label;
    b.addEventListener("click", () => show(id));
    bar.appendChild(b);
  }
  show(tabs.some(([id]) => id === S.tab) ? S.tab : "ageing");
}

// The reminder tabs of remind.js, when it is loaded.
function reminderTabs() {
  return window.reminderTab ? [["remind", "Reminders"], ["log", "Sent log"]] : [];
}

SCREENS.ar = (el) => ledgerPage(el, "AR");
SCREENS.ap = (el) => ledgerPage(el, "AP");

// --- Ageing ------------------------------------------------------------------------------------

function ageingTab(el, side) {
  const words = sideWords(side);
  const form = companyForm('<label class="row"><span class="lbl">Age as at</span><input type="date" name="asAt"></label>' +
    '<div class="btns"><button type="submit" class="btn primary ar-load">Load</button> ' +
    '<button type="button" class="btn ar-xlsx" disabled>Ageing Excel</button> ' +
    '<button type="button" class="btn ar-pdf" disabled>Ageing PDF</button> ' +
    '<button type="button" class="btn ar-items" disabled>Open items Excel</button> ' +
    '<button type="button" class="btn ar-email" disabled>Email</button></div>');
  form.asAt.value = today();
  const out = h('<div class="ar-result"></div>');
  el.appendChild(form);
  el.appendChild(out);
  let last = null;

  const exportBody = (detail, format) => ({Side: side, DB: last.ledger.db, AsAt: last.ledger.asAt, Format: format, Detail: detail});
  const save = (btn, detail, format) => act(btn, async () => {
    const a = await api("ledger/export", exportBody(detail, format));
    showSaved(a.path);
  }, "Saving");
  $(".ar-xlsx", form).addEventListener("click", (ev) => save(ev.currentTarget, false, "xlsx"));
  $(".ar-pdf", form).addEventListener("click", (ev) => save(ev.currentTarget, false, "pdf"));
  $(".ar-items", form).addEventListener("click", (ev) => save(ev.currentTarget, true, "xlsx"));
  $(".ar-email", form).addEventListener("click", () => {
    const l = last.ledger;
    emailDialog({title: words.title, route: "ledger/export", body: () => exportBody(false, "pdf"),
      subject: ageingSubject(side, l.company, fdate(l.asAt)), what: "the " + words.title.toLowerCase()});
  });

  form.addEventListener("submit", (ev) => {
    ev.preventDefault();
    act($(".ar-load", form), async () => {
      out.innerHTML = '<p class="note">Reading the open items...</p>';
      try {
        last = await api("ledger?" + qs({side, db: form.db.value, asAt: form.asAt.value}));
      } catch (e) {
        last = null;
        for (const b of $$(".ar-xlsx, .ar-pdf, .ar-items, .ar-email", form)) b.disabled = true;
        return errorBox(out, e);
      }
      for (const b of $$(".ar-xlsx, .ar-pdf, .ar-items, .ar-email", form)) b.disabled = false;
      drawLedger(out, side, last);
    }, "Loading");
  });
}

function drawLedger(out, side, answer) {
  const l = answer.ledger;
  const words = sideWords(side);
  out.innerHTML = "";
  if (l.notes && l.notes.length) {
    const w = h('<div class="warning ar-notes"><ul></ul><a href="#" class="ar-schema">Open the Schema check</a></div>');
    for (const n of l.notes) {
      const li = document.createElement("li");
      li.textContent = n;
      $("ul", w).appendChild(li);
    }
    $(".ar-schema", w).addEventListener("click", (ev) => { ev.preventDefault(); go("schema", l.db + "|" + side); });
    out.appendChild(w);
  }
  const tiles = h('<div class="ar-tiles"></div>');
  BUCKET_LABELS.forEach((label, i) => {
    tiles.appendChild(h('<div class="ar-tile"><span class="lbl">' + esc(label) + '</span><b>' + esc(fmt((l.totals || [])[i])) + "</b></div>"));
  });
  tiles.appendChild(h('<div class="ar-tile total"><span class="lbl">Total ' + esc(l.homeCurrency) + '</span><b>' + esc(fmt(l.total)) + "</b></div>"));
  out.appendChild(tiles);
  if (answer.glLine) {
    const g = glAgreement(answer.glLine.value, l.total, fmt);
    const box = h('<div class="card ar-gl"><table class="dr-grid"><tbody></tbody></table><p></p></div>');
    $("tbody", box).innerHTML = "<tr><td>" + esc(words.line) + " (balance sheet, " + esc(answer.glLine.code) + ")</td>" + amt(answer.glLine.value) + "</tr>" +
      "<tr><td>Ledger total</td>" + amt(l.total) + "</tr>";
    $("p", box).textContent = g.text;
    $("p", box).className = g.level === "warn" ? "warning" : "note";
    if (answer.glLine.warning) box.appendChild(h('<p class="note"></p>')).textContent = answer.glLine.warning;
    out.appendChild(box);
  } else if (answer.glWarning) {
    const box = h('<div class="card ar-gl"><p class="warning"></p></div>');
    $("p", box).textContent = answer.glWarning;
    out.appendChild(box);
  }
  const ar = side === "AR";
  const list = h('<div class="card ar-list"><div class="row"><input type="search" class="ar-search" placeholder="Search by name or account"></div>' +
    (ar ? '<div class="btns ar-stmt-bar"><button type="button" class="btn ar-stmt-pdf">Statements (PDF)</button> ' +
      '<button type="button" class="btn ar-stmt-email">Email statements</button> ' +
      '<label class="check"><input type="checkbox" class="ar-attach"> attach invoice copies</label></div>' : "") +
    '<table class="dr-grid ar-parties"><thead></thead><tbody></tbody></table></div>');
  // Ticks are kept by account, so a search that hides a row keeps its tick.
  const ticked = new Set();
  $("thead", list).innerHTML = "<tr>" + (ar ? '<th><input type="checkbox" class="ar-tick-all" title="Tick all shown"></th>' : "") +
    "<th>" + words.party + "</th><th>Account</th>" + (ar ? "<th>Email</th><th>Excl.</th>" : "") +
    BUCKET_LABELS.map((b) => '<th class="amt">' + esc(b) + "</th>").join("") + '<th class="amt">Total</th></tr>';
  const draw = () => {
    const rows = filterParties(l.parties, $(".ar-search", list).value);
    const tb = $("tbody", list);
    tb.innerHTML = rows.map(({p, i}) => '<tr data-i="' + i + '">' + (ar ? '<td><input type="checkbox" class="ar-tick"></td>' : "") +
      '<td><a href="#" class="ar-open"></a></td><td>' + esc(p.account) + "</td>" +
      (ar ? '<td><input type="email" class="ar-mail"></td><td><input type="checkbox" class="ar-excl"></td>' : "") +
      (p.buckets || []).map(amt).join("") + amt(p.total) + "</tr>").join("") +
      (rows.length ? "" : '<tr><td colspan="13" class="note">No ' + (ar ? "customers" : "suppliers") + " with open items.</td></tr>");
    for (const tr of $$("tr[data-i]", tb)) {
      const p = l.parties[Number(tr.dataset.i)];
      $(".ar-open", tr).textContent = p.name;
      $(".ar-open", tr).addEventListener("click", (ev) => { ev.preventDefault(); itemsWindow(l, side, p); });
      if (!ar) continue;
      const tick = $(".ar-tick", tr);
      tick.checked = ticked.has(p.account);
      tick.addEventListener("change", () => { if (tick.checked) ticked.add(p.account); else ticked.delete(p.account); });
      const mail = $(".ar-mail", tr), excl = $(".ar-excl", tr);
      mail.value = p.email || "";
      excl.checked = !!p.exclude;
      const saveRow = async () => {
        try {
          await api("ar/contact", {DB: l.db, Account: p.account, Email: mail.value, CC: p.cc || "", Exclude: excl.checked, People: p.people || []});
          p.email = mail.value.trim();
          p.exclude = excl.checked;
          toast("Saved for " + p.account);
        } catch (e) {
          showErr(e);
        }
      };
      mail.addEventListener("change", saveRow);
      excl.addEventListener("change", saveRow);
    }
  };
  $(".ar-search", list).addEventListener("input", draw);
  if (ar) {
    $(".ar-tick-all", list).addEventListener("change", (ev) => {
      for (const {p} of filterParties(l.parties, $(".ar-search", list).value)) {
        if (ev.currentTarget.checked) ticked.add(p.account); else ticked.delete(p.account);
      }
      draw();
    });
    // In ledger order, as the statements are made.
    const chosen = () => (l.parties || []).map((p) => p.account).filter((a) => ticked.has(a));
    $(".ar-stmt-pdf", list).addEventListener("click", (ev) => {
      const accounts = chosen();
      if (!accounts.length) return toast("Tick the customers first");
      statements(ev.currentTarget, l, accounts, "open", $(".ar-attach", list).checked);
    });
    $(".ar-stmt-email", list).addEventListener("click", async (ev) => {
      const btn = ev.currentTarget;
      const accounts = chosen();
      if (!accounts.length) return toast("Tick the customers first");
      if (!(await ask(emailQuestion(accounts.length), {yes: "Send"}))) return;
      statements(btn, l, accounts, "email", $(".ar-attach", list).checked, (sent) => {
        for (const a of sent) ticked.delete(a);
        draw();
      });
    });
  }
  out.appendChild(list);
  draw();
}

// --- statements and invoice copies ---------------------------------------------------------------

function statements(btn, l, accounts, action, invoices, onSent) {
  return act(btn, async () => {
    const a = await api("ar/statement", statementRequest(l, accounts, action, invoices));
    const shown = statementOutcome(a, action, accounts.length);
    if (onSent && shown.sent.length) onSent(shown.sent);
    if (shown.lines) {
      const box = modal('<h3></h3><p class="warning ar-stmt-stopped" hidden></p><ul class="ar-stmt-lines"></ul><div class="btns"><button type="button" class="btn primary ar-close">Close</button></div>', true);
      box.classList.add("ar-stmt-window");
      $("h3", box).textContent = action === "email" ? "Statements e-mailed" : "Statements saved";
      if (shown.error) {
        const stopped = $(".ar-stmt-stopped", box);
        stopped.hidden = false;
        stopped.textContent = "Stopped: " + shown.error.replace(/\.$/, "") + (onSent && shown.sent.length ?
          ". The customers e-mailed already are no longer ticked, so sending again reaches only the others." : "");
      }
      for (const line of shown.lines) $("ul", box).appendChild(h("<li></li>")).textContent = line;
      if (!shown.lines.length) $("ul", box).appendChild(h('<li class="note">None of these customers has open items.</li>'));
      $(".ar-close", box).addEventListener("click", closeModal);
      if (a.path) showSaved(a.path);
    } else if (shown.path) {
      showSaved(shown.path);
    }
  }, action === "email" ? "Sending" : "Saving");
}

function invoiceCopy(btn, l, p, doc) {
  return act(btn, async () => {
    const a = await api("ar/invoice", {DB: l.db, AsAt: l.asAt, Account: p.account, Doc: doc});
    showSaved(a.path);
    toast(invoiceSaid(a), 8000);
  }, "Finding");
}

// --- a party's open items ------------------------------------------------------------------------

function itemsWindow(l, side, p) {
  const ar = side === "AR";
  const box = modal('<h3></h3><p class="note"></p><table class="dr-grid ar-items"><thead><tr><th>Document</th><th>Reference</th><th>Date</th>' +
    '<th>Due</th><th class="amt">Days overdue</th><th>Currency</th><th class="amt">Amount</th><th class="amt">Open</th>' +
    '<th class="amt">Open ' + esc(l.homeCurrency) + "</th>" + (ar ? "<th></th>" : "") + "</tr></thead><tbody></tbody></table>" +
    '<div class="btns">' + (ar ? '<button type="button" class="btn ar-notes-btn">Follow-up notes</button> <button type="button" class="btn ar-contacts-btn">Contacts</button> ' +
      '<button type="button" class="btn ar-one-pdf">Statement PDF</button> <button type="button" class="btn ar-one-email">Email statement</button> ' : "") +
    '<button type="button" class="btn ar-close">Close</button></div>');
  box.classList.add("ar-items-window");
  $("h3", box).textContent = p.name + " (" + p.account + ")";
  $(".note", box).textContent = "Open items as at " + fdate(l.asAt) + (p.email ? ". Email: " + p.email : "");
  $("tbody", box).innerHTML = (p.items || []).map((it) => "<tr><td>" + esc(it.doc) + "</td><td>" + esc(it.ref) + "</td><td>" + esc(fdate(it.date)) +
    "</td><td>" + esc(fdate(it.due)) + '</td><td class="amt">' + esc(String(it.daysOverdue)) + "</td><td>" + esc(it.currency) + "</td>" +
    amt(it.amount) + amt(it.open) + amt(it.openBase) +
    (ar ? '<td><button type="button" class="btn small ar-inv">Invoice copy</button></td>' : "") + "</tr>").join("") +
    '<tr class="total"><td>Total</td><td></td><td></td><td></td><td></td><td></td><td></td><td></td>' + amt(p.total) + (ar ? "<td></td>" : "") + "</tr>";
  $(".ar-close", box).addEventListener("click", closeModal);
  if (ar) {
    $$(".ar-inv", box).forEach((b, i) => b.addEventListener("click", (ev) => invoiceCopy(ev.currentTarget, l, p, p.items[i].doc)));
    // The list's "attach invoice copies" tick holds for the window's statement too.
    const attach = () => !!($(".ar-list .ar-attach") || {}).checked;
    $(".ar-one-pdf", box).addEventListener("click", (ev) => statements(ev.currentTarget, l, [p.account], "open", attach()));
    $(".ar-one-email", box).addEventListener("click", (ev) => statements(ev.currentTarget, l, [p.account], "email", attach()));
    $(".ar-notes-btn", box).addEventListener("click", () => notesWindow(l, p));
    $(".ar-contacts-btn", box).addEventListener("click", () => contactsWindow(l, p));
  }
}

// --- contacts ------------------------------------------------------------------------------------

async function contactsWindow(l, p, jobs) {
  if (!jobs) {
    try { jobs = (await api("ar/notes?" + qs({db: l.db, account: p.account}))).jobs || []; } catch (e) { return showErr(e); }
  }
  const rows = startingPeople(p);
  const box = modal('<h3>Who gets the letters</h3><p class="note"></p>' +
    '<p class="note">Accounts payable and the accountant get every letter; the finance manager is copied and gets the last two ' +
    "steps; the buyer is copied on every step; the managing director is copied on the last step only; other contacts get " +
    "nothing unless set to To or Copy. With a single contact whose job is not stated, that contact gets every letter.</p>" +
    '<table class="dr-grid ar-people"><thead><tr><th>Name</th><th>Email</th><th>Phone</th><th>Job</th><th>Letters</th><th></th></tr></thead><tbody></tbody></table>' +
    '<div class="btns"><button type="button" class="btn small ar-add">Add a contact</button></div><p class="em-error" hidden></p>' +
    '<div class="btns"><button type="button" class="btn ar-cancel">Cancel</button> <button type="button" class="btn primary ar-save">Save contacts</button></div>');
  box.classList.add("ar-contacts-window");
  $(".note", box).textContent = p.name + " (" + p.account + ")";
  const tb = $("tbody", box);
  const jobOptions = jobs.map((j) => '<option value="' + esc(j.Code) + '">' + esc(j.Name) + "</option>").join("");
  const chaseOptions = [["", "Follow the job"], ["to", "To"], ["copy", "Copy"], ["never", "Never"]]
    .map(([v, t]) => '<option value="' + v + '">' + t + "</option>").join("");
  const addRow = (r) => {
    const tr = h('<tr><td><input name="name"></td><td><input name="email"></td><td><input name="phone"></td>' +
      '<td><select name="job">' + jobOptions + '</select><div class="note ar-role"></div></td><td><select name="chase">' + chaseOptions + "</select></td>" +
      '<td><button type="button" class="btn small ghost ar-del" title="Remove">×</button></td></tr>');
    for (const k of ["name", "email", "phone"]) $('[name="' + k + '"]', tr).value = r[k] || "";
    $('[name="job"]', tr).value = r.job || "";
    $('[name="chase"]', tr).value = r.chase || "";
    tr.dataset.role = r.role || "";
    $(".ar-role", tr).textContent = r.role || "";
    $(".ar-del", tr).addEventListener("click", () => tr.remove());
    tb.appendChild(tr);
  };
  rows.forEach(addRow);
  if (!rows.length) addRow({});
  $(".ar-add", box).addEventListener("click", () => addRow({}));
  $(".ar-cancel", box).addEventListener("click", closeModal);
  const error = $(".em-error", box);
  $(".ar-save", box).addEventListener("click", (ev) => act(ev.currentTarget, async () => {
    const people = filledPeople($$("tr", tb).map((tr) => ({
      name: $('[name="name"]', tr).value, email: $('[name="email"]', tr).value, phone: $('[name="phone"]', tr).value,
      job: $('[name="job"]', tr).value, role: tr.dataset.role || "", chase: $('[name="chase"]', tr).value,
    })));
    try {
      await api("ar/contact", {DB: l.db, Account: p.account, Email: p.email || "", CC: p.cc || "", Exclude: !!p.exclude, People: people});
    } catch (e) {
      error.hidden = false;
      error.textContent = errInfo(e.message || String(e), isIT()).title;
      return;
    }
    p.people = people;
    closeModal();
    toast("Contacts saved for " + p.account);
  }, "Saving"));
}

// --- follow-up notes -------------------------------------------------------------------------------

function noteLine(n, kinds) {
  const parts = [kinds[n.kind] || n.kind];
  if (n.doc) parts.push("invoice " + n.doc);
  if (n.kind === "promise") parts.push(promiseWords(n));
  return parts.join(" - ");
}

function promiseWords(n) {
  return (n.promiseAmount > 0 ? ((n.promiseCurrency ? n.promiseCurrency + " " : "") + fmt(n.promiseAmount) + " ") : "") +
    "on " + fdate(n.promiseDate) + (n.doc ? " (invoice " + n.doc + ")" : "");
}

async function notesWindow(l, p, onSaved) {
  let a;
  try {
    a = await api("ar/notes?" + qs({db: l.db, account: p.account}));
  } catch (e) {
    return showErr(e);
  }
  const kinds = a.kinds || {};
  const st = a.state || {};
  const docs = (p.items || []).map((it) => it.doc).filter(Boolean);
  const box = modal('<h3></h3><div class="ar-state"></div>' +
    '<form class="ar-note-form" autocomplete="off"><h4>Add a note</h4>' +
    '<label class="row"><span class="lbl">What happened</span><select name="kind"></select></label>' +
    '<label class="row"><span class="lbl">Invoice</span><select name="doc"><option value="">Whole account</option></select></label>' +
    '<label class="row"><span class="lbl">Note</span><textarea name="text" rows="3" maxlength="2000"></textarea></label>' +
    '<div class="ar-promise" hidden><label class="row"><span class="lbl">Promised date</span><input type="date" name="promiseDate"></label>' +
    '<label class="row"><span class="lbl">Amount</span><input name="promiseAmount" inputmode="decimal"></label>' +
    '<label class="row"><span class="lbl">Currency</span><input name="promiseCurrency" maxlength="10"></label></div>' +
    '<label class="row"><span class="lbl">Next action</span><input name="nextAction" maxlength="200"></label>' +
    '<label class="row"><span class="lbl">Next date</span><input type="date" name="nextDate"></label>' +
    '<p class="note ar-by"></p><p class="em-error" hidden></p>' +
    '<div class="btns"><button type="button" class="btn ar-contacts-btn">Contacts</button> <button type="button" class="btn ar-close">Close</button> ' +
    '<button type="submit" class="btn primary ar-add-note">Save note</button></div></form>' +
    '<h4>Notes</h4><ul class="ar-thread"></ul>');
  box.classList.add("ar-notes-window");
  $("h3", box).textContent = "Follow-up notes: " + p.name + " (" + p.account + ")";
  const stateBox = $(".ar-state", box);
  const lines = [];
  if (st.promise) {
    lines.push((a.promiseActive ? "Promised " : "Promise came due ") + promiseWords(st.promise) + ".");
    if (a.promiseActive) lines.push("No reminder goes before the day after the promised date.");
  }
  for (const [doc, n] of Object.entries(st.holds || {})) lines.push("On hold (" + (doc ? "invoice " + doc : "whole account") + "): " + n.text);
  if (st.next) lines.push("Next: " + (st.next.nextAction || "Follow up") + (st.next.nextDate ? " on " + fdate(st.next.nextDate) : ""));
  stateBox.innerHTML = lines.map((x) => '<p class="ar-state-line">' + esc(x) + "</p>").join("");
  if (docs.length) {
    const marks = docs.map((d) => {
      const held = (st.holds || {})[d] || (st.holds || {})[""];
      const promised = a.promiseActive && st.promise && (!st.promise.doc || st.promise.doc === d);
      return esc(d) + (held ? " <b>on hold</b>" : promised ? " <b>promised</b>" : "");
    });
    stateBox.appendChild(h('<p class="note ar-docs">Open documents: ' + marks.join(", ") + "</p>"));
  }
  const form = $("form", box);
  for (const [code, label] of Object.entries(kinds)) {
    if (code === "reminder") continue;
    const o = document.createElement("option");
    o.value = code;
    o.textContent = label;
    form.kind.appendChild(o);
  }
  for (const d of docs) {
    const o = document.createElement("option");
    o.value = d;
    o.textContent = d;
    form.doc.appendChild(o);
  }
  const promise = $(".ar-promise", box);
  const syncKind = () => { promise.hidden = form.kind.value !== "promise"; };
  form.kind.addEventListener("change", syncKind);
  syncKind();
  form.promiseCurrency.value = l.homeCurrency || "";
  $(".ar-by", box).textContent = "Saved as " + (a.by || "") + ". Notes are kept as written: they are never edited or deleted.";
  const thread = $(".ar-thread", box);
  const notes = (a.notes || []).slice().reverse();
  thread.innerHTML = notes.map((n) => '<li><div class="ar-note-head"></div><div class="ar-note-text"></div></li>').join("") ||
    '<li class="note">No notes yet.</li>';
  $$("li", thread).forEach((li, i) => {
    const n = notes[i];
    if (!n) return;
    $(".ar-note-head", li).textContent = fdate(n.at) + " " + (n.by || "") + ": " + noteLine(n, kinds) +
      (n.nextAction || n.nextDate ? " (next: " + (n.nextAction || "follow up") + (n.nextDate ? " on " + fdate(n.nextDate) : "") + ")" : "");
    $(".ar-note-text", li).textContent = n.text || "";
  });
  $(".ar-close", box).addEventListener("click", closeModal);
  $(".ar-contacts-btn", box).addEventListener("click", () => contactsWindow(l, p, a.jobs));
  const error = $(".em-error", box);
  form.addEventListener("submit", (ev) => {
    ev.preventDefault();
    act($(".ar-add-note", box), async () => {
      const isPromise = form.kind.value === "promise";
      const amount = isPromise && form.promiseAmount.value.trim() ? Number(form.promiseAmount.value.replace(/,/g, "")) : 0;
      if (Number.isNaN(amount)) {
        error.hidden = false;
        error.textContent = "The amount is not a number.";
        return;
      }
      try {
        await api("ar/notes", {DB: l.db, Account: p.account, Kind: form.kind.value, Doc: form.doc.value, Text: form.text.value,
          PromiseDate: isPromise ? form.promiseDate.value : "", PromiseAmount: amount,
          PromiseCurrency: isPromise ? form.promiseCurrency.value : "", NextAction: form.nextAction.value, NextDate: form.nextDate.value});
      } catch (e) {
        error.hidden = false;
        error.textContent = errInfo(e.message || String(e), isIT()).title;
        return;
      }
      toast("Note saved");
      await notesWindow(l, p, onSaved);
      if (onSaved) onSaved();
    }, "Saving");
  });
}

// --- Follow-ups --------------------------------------------------------------------------------------

const FOLLOW_LISTS = [
  ["callToday", "To call today", "to call today"],
  ["promisesDue", "Promises that have come due", "promises have come due"],
  ["promised", "Promised", "promised"],
  ["onHold", "On hold", "on hold"],
  ["neverSpoken", "Nobody has written a note yet", "overdue, nobody has written a note"],
];

function followTab(el) {
  const form = companyForm('<div class="btns"><button type="submit" class="btn primary ar-follow-load">Load follow-ups</button></div>');
  const out = h('<div class="ar-follow"></div>');
  el.appendChild(form);
  el.appendChild(out);
  const load = async () => {
    let a;
    try {
      a = await api("ar/followups?" + qs({db: form.db.value}));
    } catch (e) {
      return errorBox(out, e);
    }
    drawFollow(out, a, load);
  };
  form.addEventListener("submit", (ev) => {
    ev.preventDefault();
    act($(".ar-follow-load", form), load, "Loading");
  });
}

function drawFollow(out, a, reload) {
  const f = a.follow || {};
  const l = a.ledger;
  out.innerHTML = "";
  const counters = h('<div class="ar-tiles"></div>');
  for (const [key, , label] of FOLLOW_LISTS) {
    counters.appendChild(h('<div class="ar-tile"><b>' + (f[key] || []).length + '</b><span class="lbl">' + esc(label) + "</span></div>"));
  }
  out.appendChild(counters);
  if (FOLLOW_LISTS.every(([key]) => !(f[key] || []).length)) {
    out.appendChild(h('<p class="note ar-nothing"></p>')).textContent = "Nothing to follow up for " + l.company + " today.";
    return;
  }
  const card = h('<div class="card"><table class="dr-grid ar-follow-table"><thead><tr><th>Customer</th><th>Account</th><th>Overdue</th>' +
    '<th class="amt">Oldest days</th><th>Where it stands</th><th>Last note</th></tr></thead><tbody></tbody></table></div>');
  const tb = $("tbody", card);
  for (const [key, title] of FOLLOW_LISTS) {
    const rows = f[key] || [];
    if (!rows.length) continue;
    tb.appendChild(h('<tr class="total ar-group"><td colspan="6"></td></tr>')).firstElementChild.textContent = title;
    for (const r of rows) {
      const tr = h('<tr><td><a href="#" class="ar-open"></a></td><td></td><td></td><td class="amt"></td><td></td><td></td></tr>');
      const cells = $$("td", tr);
      $(".ar-open", tr).textContent = r.name;
      cells[1].textContent = r.account;
      cells[2].textContent = r.overdue || "-";
      cells[3].textContent = r.maxDays > 0 ? String(r.maxDays) : "";
      cells[4].textContent = r.standing;
      cells[5].textContent = r.lastSpoke || "";
      $(".ar-open", tr).addEventListener("click", (ev) => {
        ev.preventDefault();
        const p = (l.parties || [])[r.index];
        if (p) notesWindow(l, p, reload);
      });
      tb.appendChild(tr);
    }
  }
  out.appendChild(card);
}

// --- Setup: Schema check ------------------------------------------------------------------------------

SCREENS.schema = (el) => {
  const [db0, side0] = String(S.tab || "").split("|");
  const form = companyForm('<label class="row"><span class="lbl">Check</span><select name="what">' +
    '<option value="AR">AR</option><option value="AP">AP</option><option value="VAT">VAT tables</option></select></label>' +
    '<div class="btns"><button type="submit" class="btn primary sc-check">Check</button></div>');
  if (db0) form.db.value = db0;
  if (side0) form.what.value = side0;
  const out = h('<div class="sc-result"></div>');
  form.prepend(h('<div><h2>Schema check</h2><p class="note">Which Klipboard tables and columns the receivables and ' +
    "payables ledgers read, and which tables hold VAT or tax columns.</p></div>"));
  el.appendChild(form);
  el.appendChild(out);
  const check = () => (form.what.value === "VAT" ? vatCheck(out, form.db.value) : ledgerCheck(out, form.db.value, form.what.value, check));
  form.addEventListener("submit", (ev) => {
    ev.preventDefault();
    act($(".sc-check", form), check, "Checking");
  });
  if (db0) act($(".sc-check", form), check, "Checking");
};

function foldedColumns(mapOfCols) {
  const box = h("<div></div>");
  for (const t of Object.keys(mapOfCols || {}).sort()) {
    const d = h('<details class="sc-cols"><summary></summary><p class="note"></p></details>');
    $("summary", d).textContent = "All columns in " + t;
    $("p", d).textContent = (mapOfCols[t] || []).join(", ");
    box.appendChild(d);
  }
  return box;
}

async function ledgerCheck(out, db, side, again) {
  let a;
  try {
    a = await api("schema?" + qs({db, side}));
  } catch (e) {
    return errorBox(out, e);
  }
  const m = a.mapping || {};
  const transArea = (a.areas || [])[1];
  out.innerHTML = "";
  const head = h('<div class="card sc-head"><p class="sc-state"></p></div>');
  const state = $(".sc-state", head);
  if (m.ok) {
    state.className = "sc-state msg";
    state.textContent = "Mapping complete - the " + (side === "AP" ? "supplier" : "customer") + " ledger can be read.";
  } else {
    state.className = "sc-state warning";
    state.textContent = "Missing: " + (m.missing || []).join(", ") + ". Choose the right columns below and click Save.";
  }
  if (m.notes && m.notes.length) {
    const w = h('<div class="warning sc-notes"></div>');
    for (const n of m.notes) w.appendChild(h("<div></div>")).textContent = n;
    head.appendChild(w);
  }
  head.appendChild(h('<div class="btns"><button type="button" class="btn sc-export">Export to Excel</button> ' +
    '<input type="file" accept=".xlsx" class="sc-file"> <button type="button" class="btn sc-import">Import corrections</button> ' +
    '<label class="check"><input type="checkbox" class="sc-all"> Apply to every company</label></div>'));
  head.appendChild(h('<p class="note">The export lists every field, the column used and all the table\'s columns. Fill in ' +
    "Use instead (a hyphen for not used, auto to go back to automatic) and import it here, or choose below.</p>"));
  out.appendChild(head);
  const all = () => $(".sc-all", head).checked;
  $(".sc-export", head).addEventListener("click", (ev) => act(ev.currentTarget, async () => {
    showSaved((await api("schema/export", {db, side})).path);
  }, "Saving"));
  $(".sc-import", head).addEventListener("click", (ev) => act(ev.currentTarget, async () => {
    const f = $(".sc-file", head).files[0];
    if (!f) throw new Error("Choose the exported workbook first");
    const url = await new Promise((resolve, reject) => {
      const rd = new FileReader();
      rd.onload = () => resolve(String(rd.result));
      rd.onerror = () => reject(new Error("could not read the file"));
      rd.readAsDataURL(f);
    });
    const r = await api("schema/import", {db, side, all: all(), file: url.slice(url.indexOf(",") + 1)});
    await again();
    const skipped = (r.skipped || []).length;
    toast((r.saved || []).length + " column choices saved" + (skipped ? ", " + skipped + " skipped" : ""), 6000);
  }, "Importing"));

  const saved = {MASTER: (a.overrides || {}).master || {}, TRANS: (a.overrides || {}).trans || {}};
  const editors = h('<div class="card sc-editors"></div>');
  for (const [kind, title, table, used, fields] of [["TRANS", "Transactions", m.transTable, m.trans, (a.fields || {}).trans],
    ["MASTER", "Master", m.masterTable, m.master, (a.fields || {}).master]]) {
    editors.appendChild(h("<h3></h3>")).textContent = title + ": " + (table || "not found");
    if (!table) continue;
    const tb = h('<table class="dr-grid sc-fields"><tbody></tbody></table>');
    for (const f of fields || []) {
      const override = saved[kind][String(f.field).toUpperCase()] || "";
      const col = (used || {})[f.field] || "";
      const tr = h('<tr><td class="sc-field"></td><td><select></select></td><td class="note sc-by-hand"></td></tr>');
      tr.firstElementChild.textContent = f.field + (f.required ? " (required)" : "");
      if (f.required && !col) tr.classList.add("sc-missing");
      const sel = $("select", tr);
      sel.dataset.kind = kind;
      sel.dataset.field = f.field;
      for (const o of fieldChoices(col, override, (m.columns || {})[table])) {
        const opt = document.createElement("option");
        opt.value = o.value;
        opt.textContent = o.label;
        opt.selected = o.selected;
        sel.appendChild(opt);
      }
      if (override) $(".sc-by-hand", tr).textContent = "set by hand";
      $("tbody", tb).appendChild(tr);
    }
    editors.appendChild(tb);
  }
  editors.appendChild(h('<div class="btns"><button type="button" class="btn primary sc-save">Save column choices</button></div>'));
  $(".sc-save", editors).addEventListener("click", (ev) => act(ev.currentTarget, async () => {
    const chosen = $$("select[data-field]", editors).map((s) => ({area: s.dataset.kind, field: s.dataset.field, column: s.value}));
    const changes = changedChoices(chosen, saved);
    for (const c of changes) await api("schema/set", {db, side, area: c.area, field: c.field, column: c.column, all: all()});
    await again();
    toast(changes.length ? plural(changes.length, "column choice") + " saved" : "Nothing changed");
  }, "Saving"));
  out.appendChild(editors);

  if (a.types) {
    const t = h('<div class="card"><h3>By transaction type</h3><table class="dr-grid sc-types"><thead><tr><th>Type</th><th class="amt">Count</th>' +
      '<th class="amt">Amount</th><th class="amt">Open</th></tr></thead><tbody></tbody></table><p class="note"></p></div>');
    $("tbody", t).innerHTML = a.types.map((x) => "<tr><td>" + esc(x.type) + '</td><td class="amt">' + esc(String(x.count)) + "</td>" +
      amt(x.amount) + amt(x.open) + "</tr>").join("");
    $("p", t).textContent = "Payments or credit notes stored as positive amounts: list their type numbers as the override CreditTypes of " +
      (transArea || "the transaction area") + ", for example 2,3.";
    out.appendChild(t);
  } else if (a.typesError) {
    out.appendChild(h('<p class="warning"></p>')).textContent = a.typesError;
  }
  out.appendChild(foldedColumns(m.columns));
}

async function vatCheck(out, db) {
  let a;
  try {
    a = await api("schema/vat?" + qs({db}));
  } catch (e) {
    return errorBox(out, e);
  }
  out.innerHTML = "";
  const cols = a.columns || [];
  const card = h('<div class="card sc-vat"><p></p><div class="btns"><button type="button" class="btn sc-vat-export">Export to Excel</button></div></div>');
  const p = $("p", card);
  if (cols.length) {
    p.className = "note";
    p.textContent = "Found " + plural(cols.length, "VAT or tax column") + " in " + plural(Object.keys(a.tables || {}).length, "invoice-like table") +
      ". Busiest tables first. Only names and row counts were read, no figures.";
  } else {
    p.className = "warning";
    p.textContent = "No invoice-like table in this company has a VAT or tax column. Export anyway and send it to VORA, or try another company.";
  }
  $(".sc-vat-export", card).addEventListener("click", (ev) => act(ev.currentTarget, async () => {
    showSaved((await api("schema/vat/export", {db})).path);
  }, "Saving"));
  if (cols.length) {
    card.appendChild(h('<table class="dr-grid"><thead><tr><th>Table</th><th>Column</th><th>Type</th><th class="amt">Rows in table</th></tr></thead><tbody>' +
      cols.map((c) => "<tr><td>" + esc(c.table) + "</td><td>" + esc(c.column) + "</td><td>" + esc(c.type) + '</td><td class="amt">' +
        esc(Number(c.rows).toLocaleString("en-US")) + "</td></tr>").join("") + "</tbody></table>"));
  }
  card.appendChild(foldedColumns(a.tables));
  out.appendChild(card);
}

})();
}
