// The "Monthly VAT reconciliation" card of the VAT page: the reconciliation of one company and VAT
// period in five tabs (sales, credit notes, purchases, the rebuilt VAT return, opening items), the
// ticks, numbers, dates, reasons and return figures typed on it, the finish marks, and its export.
// The card shares the company choice of the VAT working papers above it.
"use strict";

// ---------------------------------------------------------------------------------------------
// Page logic without the browser (also run by the page tests under Node)

const VR_SHORT = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

// "Mar 2026", or "Feb 2026 - Mar 2026" when the period spans two months.
function reconPeriodLabel(r) {
  const m = (t) => {
    const p = /^(\d{4})-(\d{2})/.exec(String(t || ""));
    return p ? VR_SHORT[+p[2] - 1] + " " + p[1] : "";
  };
  const last = m(r.month);
  const first = m(r.periodFrom);
  return first && first !== last ? first + " - " + last : last;
}

const vrUp = (s) => String(s == null ? "" : s).trim().toUpperCase();

// Whether the answer shows one card per currency: more than one currency, or one that is not the
// home currency.
function reconMulti(r) {
  const cs = r.byCurrency || [];
  return cs.length > 1 || (cs.length === 1 && vrUp(cs[0].cur) !== vrUp(r.homeCurrency));
}

// The currency a document is counted in: its own, or the home currency when it names none or names
// the home currency.
function reconDocCur(d, home) {
  const c = vrUp(d.currency);
  return !c || c === vrUp(home) ? home : c;
}
function reconDocTotal(d, home) {
  return reconDocCur(d, home) === home ? d.total : d.curTotal;
}
function reconDocVat(d, home) {
  return reconDocCur(d, home) === home ? d.vat : d.curVat;
}

// A typed number: "1,234.50" as 1234.5; blank or not a number as 0.
function reconNum(text) {
  const v = Number(String(text == null ? "" : text).replace(/[,\s]/g, ""));
  return isFinite(v) ? v : 0;
}

// The requests of "Save ticks and recalculate", in the order they are sent. s holds what the page
// shows: cur[CUR], cn[CUR] and p[CUR] the typed {sales, vat} of each card, home the one-currency
// fields, marks and pmarks the ticks changed (reconChangedMarks), ptable the
// table field or null when it was not edited.
function reconSaveRequests(r, s) {
  const out = [];
  const differs = (typed, shown) => Math.abs(reconNum(typed.sales) - shown.sales) > 0.004 ||
    Math.abs(reconNum(typed.vat) - shown.vat) > 0.004;
  const multi = reconMulti(r);
  for (const c of r.byCurrency || []) {
    const cur = c.cur;
    if (multi && s.cur && s.cur[cur] && (c.returnSaved || differs(s.cur[cur], c["return"]))) {
      out.push({currency: cur, "return": {sales: reconNum(s.cur[cur].sales), vat: reconNum(s.cur[cur].vat)}});
    }
  }
  for (const [section, key, savedKey, box] of [["CN", "cnReturn", "cnReturnSaved", "cn"], ["P", "pReturn", "pReturnSaved", "p"]]) {
    for (const c of r.byCurrency || []) {
      const typed = s[box] && s[box][c.cur];
      if (!typed) continue;
      const send = c[savedKey] ? differs(typed, c[key]) : (reconNum(typed.sales) !== 0 || reconNum(typed.vat) !== 0);
      if (send) out.push({currency: c.cur, section, "return": {sales: reconNum(typed.sales), vat: reconNum(typed.vat)}});
    }
  }
  const last = {marks: s.marks || [], pmarks: s.pmarks || []};
  if (!multi && s.home && (r.returnSaved || differs(s.home, r["return"]))) {
    last["return"] = {sales: reconNum(s.home.sales), vat: reconNum(s.home.vat)};
  }
  if (s.ptable != null && String(s.ptable).trim() !== String(r.ptable || "").trim()) last.ptable = s.ptable;
  out.push(last);
  return out;
}

// The ticks to send: only those this user changed (set, cleared, or a number, date or reason
// typed), each with its document's key, so that a save never puts back what another session
// changed meanwhile. Each tick holds what the page shows and, under was, what the answer gave.
function reconChangedMarks(ticks) {
  const out = [];
  for (const m of ticks) {
    const w = m.was || {};
    if (!!m.fiscalised === !!w.fiscalised && (m.no || "") === (w.no || "") && (m.date || "") === (w.date || "") &&
      (m.reason || "") === (w.reason || "")) continue;
    out.push({id: m.id, fiscalised: !!m.fiscalised, no: m.no || "", date: m.date || "", reason: m.reason || ""});
  }
  return out;
}

// The text of a finish button.
function reconFinishLabel(cur, tab, done) {
  const what = tab === "CN" ? " credit notes" : tab === "P" ? " purchases" : "";
  return done ? "Reopen " + cur + what : "Mark " + cur + what + " finished";
}

if (typeof module !== "undefined" && module.exports) {
  module.exports = {reconPeriodLabel, reconMulti, reconDocCur, reconNum, reconSaveRequests, reconChangedMarks, reconFinishLabel};
}

// ---------------------------------------------------------------------------------------------
// The browser part

if (typeof document !== "undefined") {
(function () {
const S = window.VORA;
const $ = (sel, root) => (root || document).querySelector(sel);
const $$ = (sel, root) => Array.from((root || document).querySelectorAll(sel));
const UNSAVED = "the VAT reconciliation (ticks, dates, reasons or return figures)";
const UNSAVED_OPENING = "the opening items";
const SALES_REASONS = ["Fiscal device offline or faulty", "Not yet fiscalised", "Other"];

function h(html) {
  const t = document.createElement("template");
  t.innerHTML = html.trim();
  return t.content.firstElementChild;
}

function lastMonth() {
  const d = new Date();
  d.setDate(1);
  d.setMonth(d.getMonth() - 1);
  return d.getFullYear() + "-" + String(d.getMonth() + 1).padStart(2, "0");
}

const ok = (good) => (good ? ' <span class="vr-ok">✓</span>' : "");
const money = (v) => '<td class="amt">' + esc(fmt(v)) + "</td>";
const monthTag = (d, r) => (d.month && d.month < String(r.periodFrom).slice(0, 7) ? ' <span class="chip small vr-month">' + esc(d.month) + "</span>" : "");

function reasonSelect(list, current, cls) {
  const opts = ['<option value="">Choose a reason</option>'];
  const all = list.slice();
  if (current && !all.includes(current)) all.push(current);
  for (const x of all) opts.push('<option' + (x === current ? " selected" : "") + ">" + esc(x) + "</option>");
  return '<select class="' + cls + '">' + opts.join("") + "</select>";
}

function figures(rows) {
  return '<table class="dr-grid vr-figs"><tbody>' + rows.map(([label, value, extra]) =>
    '<tr><td>' + esc(label) + "</td>" + (typeof value === "string" ? '<td class="amt">' + esc(value) + "</td>" : money(value)) +
    "<td>" + (extra || "") + "</td></tr>").join("") + "</tbody></table>";
}

function retFields(cls, labels, ret) {
  return '<div class="vr-ret ' + cls + '">' +
    '<label class="row"><span class="lbl">' + esc(labels[0]) + '</span><input class="vr-rs" inputmode="decimal" value="' + fixedAway(+ret.sales || 0, 2) + '"></label>' +
    '<label class="row"><span class="lbl">' + esc(labels[1]) + '</span><input class="vr-rv" inputmode="decimal" value="' + fixedAway(+ret.vat || 0, 2) + '"></label></div>';
}
const readRet = (box) => ({sales: $(".vr-rs", box).value, vat: $(".vr-rv", box).value});

// The card and its state while the page is open.
function reconCard(el, companyOf) {
  const card = h('<div class="card vr-card"><h3>Monthly VAT reconciliation</h3>' +
    '<form class="vr-form" autocomplete="off">' +
    '<label class="row"><span class="lbl">A month in the VAT period</span><input type="month" name="month"></label>' +
    '<label class="row"><span class="lbl">VAT category</span><select name="category"><option value="">As set for the company</option>' +
    '<option value="A">A - two months ending Jan, Mar, May...</option><option value="B">B - two months ending Feb, Apr, Jun...</option>' +
    '<option value="C">C - monthly</option></select></label>' +
    '<label class="row"><span class="lbl">Start ticking from</span><input type="month" name="trackFrom">' +
    '<span class="row-note">The first month whose invoices are tracked; earlier invoices never come back as not fiscalised</span></label>' +
    '<div class="btns"><button type="button" class="btn vr-xlsx">Excel</button> <button type="button" class="btn vr-pdf">PDF</button> ' +
    '<button type="button" class="btn vr-email">Email</button> <button type="submit" class="btn primary vr-run">Reconcile</button></div>' +
    '<p class="warning vr-msg" hidden></p></form><div class="vr-out"></div></div>');
  el.appendChild(card);
  const form = $(".vr-form", card);
  const out = $(".vr-out", card);
  const last = S.lastRecon;
  form.month.value = last ? last.month : lastMonth();
  const common = () => ({db: companyOf(), month: form.month.value, category: form.category.value, trackFrom: form.trackFrom.value});
  const say = (text) => {
    const m = $(".vr-msg", form);
    m.textContent = text || "";
    m.hidden = !text;
  };

  const show = (r) => {
    S.lastRecon = r;
    S.unsaved = null;
    form.category.value = ["A", "B", "C"].includes(vrUp(r.category)) ? vrUp(r.category) : "";
    form.trackFrom.value = r.trackFrom || "";
    drawAnswer(out, r, {send, sendAll});
  };
  async function send(extra, btn, label) {
    const b = Object.assign(common(), extra || {});
    const r = await act(btn, () => api("vat/recon", b), label || "Saving");
    if (r) show(r);
    return r;
  }
  // The requests of a save one after another; the last one's answer is shown.
  async function sendAll(reqs, btn) {
    const r = await act(btn, async () => {
      let a = null;
      for (const q of reqs) a = await api("vat/recon", Object.assign(common(), q));
      return a;
    }, "Saving");
    if (r) show(r);
  }
  async function run() {
    say("");
    if (!form.month.value) return say("Choose the month to reconcile.");
    if (S.unsaved && !(await ask("You have changes to " + S.unsaved + " that are not saved. Reconcile again without saving them?",
      {title: "Not saved yet", yes: "Reconcile without saving", no: "Stay and save"}))) return;
    const r = await act($(".vr-run", form), () => api("vat/recon", common()), "Reading Klipboard");
    if (r) show(r);
  }
  form.addEventListener("submit", (ev) => { ev.preventDefault(); run(); });
  for (const [cls, format] of [[".vr-xlsx", "xlsx"], [".vr-pdf", "pdf"]]) {
    const btn = $(cls, form);
    btn.addEventListener("click", () => {
      say("");
      if (!form.month.value) return say("Choose the month to reconcile.");
      act(btn, async () => {
        const a = await api("vat/recon/export", Object.assign(common(), {format}));
        showSaved(a.path);
      }, "Saving");
    });
  }
  $(".vr-email", form).addEventListener("click", () => {
    say("");
    if (!form.month.value) return say("Choose the month to reconcile.");
    const b = common();
    const co = ((S.state || {}).companies || []).find((x) => vrUp(x.db) === vrUp(b.db));
    emailDialog({title: "VAT reconciliation", route: "vat/recon/export", body: common,
      subject: ["VAT reconciliation", co ? co.name : "", b.month].filter((x) => x).join(" - "), what: "the VAT reconciliation"});
  });
  out.addEventListener("input", (ev) => {
    if (!ev.target.closest(".vr-open-form")) S.unsaved = UNSAVED;
  });
  out.addEventListener("change", (ev) => {
    if (!ev.target.closest(".vr-open-form")) S.unsaved = UNSAVED;
  });
  if (last) show(last);
}

// Draws one answer; ctl.send posts one change with the common body, ctl.sendAll the requests of a save.
function drawAnswer(out, r, ctl) {
  const send = ctl.send;
  out.innerHTML = "";
  const home = r.homeCurrency;
  const multi = reconMulti(r);
  const head = h('<p class="vr-head"></p>');
  head.textContent = r.company + " - VAT period " + reconPeriodLabel(r) + " - " + String(r.categoryNote || "").replace(/\.?\s*$/, ".") + " Return due " +
    fdate(r.returnDue) + ", payment due " + fdate(r.paymentDue) + ". Home currency " + home + "; ticks kept since " + r.trackFrom + ".";
  out.appendChild(head);
  for (const n of r.notes || []) {
    const w = h('<p class="warning vr-note"></p>');
    w.textContent = n;
    out.appendChild(w);
  }

  // The tick of each sales document as the page holds it, keyed by its number.
  const marks = new Map();
  for (const d of [].concat(r.invoices || [], r.carried || [], r.creditNotes || [], r.carriedCN || [])) {
    const m = {id: d.id, fiscalised: !!d.mark.fiscalised, no: d.mark.no || "", date: d.mark.date || "", reason: d.mark.reason || ""};
    marks.set(d.id, Object.assign(m, {was: Object.assign({}, m)}));
  }
  const pmarks = new Map();
  for (const p of [].concat(r.purchases || [], r.carriedP || [])) {
    const m = {id: p.key, fiscalised: !!p.mark.fiscalised, no: p.mark.no || "", date: p.mark.date || "", reason: p.mark.reason || ""};
    pmarks.set(p.key, Object.assign(m, {was: Object.assign({}, m)}));
  }

  const tabs = h('<div class="tabs vr-tabs"></div>');
  const names = [["sales", "Sales"], ["cn", "Credit notes"], ["p", "Purchases"], ["vat", "VAT return report"], ["open", "Opening items"]];
  const panes = {};
  for (const [id, label] of names) {
    const b = h('<button type="button" class="tab"></button>');
    b.textContent = label;
    b.dataset.tab = id;
    tabs.appendChild(b);
    panes[id] = h('<div class="vr-pane vr-' + id + '"></div>');
  }
  out.appendChild(tabs);
  for (const [id] of names) out.appendChild(panes[id]);
  const choose = (id) => {
    S.reconTab = id;
    for (const b of $$(".tab", tabs)) b.classList.toggle("active", b.dataset.tab === id);
    for (const [pid] of names) panes[pid].hidden = pid !== id;
  };
  tabs.addEventListener("click", (ev) => {
    const b = ev.target.closest(".tab");
    if (b) choose(b.dataset.tab);
  });

  const finishBtn = (c, tab, agrees) => {
    const by = c[tab === "CN" ? "cnFinishedBy" : tab === "P" ? "pFinishedBy" : "finishedBy"];
    const at = c[tab === "CN" ? "cnFinishedAt" : tab === "P" ? "pFinishedAt" : "finishedAt"];
    const done = !!(by || at);
    const box = h('<div class="btns vr-finish"></div>');
    if (done) box.appendChild(h('<span class="chip vr-done">✓ Finished by ' + esc(by) + " on " + esc(at) + "</span>"));
    const b = h('<button type="button" class="btn"></button>');
    b.textContent = reconFinishLabel(c.cur, tab, done);
    b.disabled = !done && !agrees;
    b.addEventListener("click", () => {
      if (S.unsaved) return toast("Save your ticks and figures first, then mark " + c.cur + " finished.");
      send({finish: {cur: c.cur, done: !done, tab}}, b, done ? "Reopening" : "Marking");
    });
    box.appendChild(b);
    return box;
  };

  // --- sales
  const salesOf = (cur) => (r.invoices || []).filter((d) => cur == null || vrUp(reconDocCur(d, home)) === vrUp(cur));
  const carriedOf = (cur) => (r.carried || []).filter((d) => cur == null || vrUp(reconDocCur(d, home)) === vrUp(cur));
  function tickTable(cur) {
    const inv = salesOf(cur);
    const old = carriedOf(cur);
    const t = h('<table class="dr-grid vr-ticks"><thead><tr><th>Fiscalised</th><th>Invoice</th><th>Date</th><th>Customer</th>' +
      '<th>Currency</th><th class="amt">Amount</th><th class="amt">Amount ' + esc(home) + "</th><th>Fiscal invoice no.</th></tr></thead><tbody></tbody></table>");
    const row = (d) => '<tr data-id="' + esc(d.id) + '"><td><input type="checkbox" class="vr-tick"' + (marks.get(d.id).fiscalised ? " checked" : "") +
      "></td><td>" + esc(d.id) + monthTag(d, r) + "</td><td>" + esc(fdate(d.date)) + "</td><td>" + esc(d.customer) + "</td><td>" +
      esc(reconDocCur(d, home)) + "</td>" + money(reconDocTotal(d, home)) + money(d.total) +
      '<td><input class="vr-no" value="' + esc(marks.get(d.id).no) + '"></td></tr>';
    $("tbody", t).innerHTML = inv.map(row).join("") +
      (old.length ? '<tr class="vr-sep"><td colspan="8"><b>Earlier months, not yet fiscalised</b></td></tr>' + old.map(row).join("") : "");
    const wrap = h('<div class="vr-tickwrap"><div class="btns"><button type="button" class="btn small vr-tickall">Tick all</button></div></div>');
    wrap.appendChild(t);
    $(".vr-tickall", wrap).addEventListener("click", () => {
      const ids = new Set(inv.map((d) => d.id));
      for (const tr of $$("tr[data-id]", t)) if (ids.has(tr.dataset.id)) $(".vr-tick", tr).checked = true;
      for (const id of ids) marks.get(id).fiscalised = true;
      S.unsaved = UNSAVED;
    });
    t.addEventListener("change", (ev) => {
      const tr = ev.target.closest("tr[data-id]");
      if (tr && ev.target.classList.contains("vr-tick")) marks.get(tr.dataset.id).fiscalised = ev.target.checked;
    });
    t.addEventListener("input", (ev) => {
      const tr = ev.target.closest("tr[data-id]");
      if (tr && ev.target.classList.contains("vr-no")) marks.get(tr.dataset.id).no = ev.target.value;
    });
    return wrap;
  }
  function unfiscList(cur) {
    const list = salesOf(cur).filter((d) => !d.mark.fiscalised).concat(carriedOf(cur));
    const t = h('<table class="dr-grid vr-unfisc"><thead><tr><th>Invoice</th><th>Date</th><th>Customer</th><th class="amt">Amount</th>' +
      "<th>Date fiscalised</th><th>Reason for delay</th></tr></thead><tbody></tbody></table>");
    $("tbody", t).innerHTML = list.map((d) => '<tr data-id="' + esc(d.id) + '"><td>' + esc(d.id) + monthTag(d, r) + "</td><td>" +
      esc(fdate(d.date)) + "</td><td>" + esc(d.customer) + "</td>" + money(reconDocTotal(d, home)) +
      '<td><input type="date" class="vr-date" value="' + esc(marks.get(d.id).date) + '"></td>' +
      '<td><input class="vr-reason" placeholder="Why it was late" value="' + esc(marks.get(d.id).reason) + '"></td></tr>').join("");
    t.addEventListener("input", (ev) => {
      const tr = ev.target.closest("tr[data-id]");
      if (!tr) return;
      if (ev.target.classList.contains("vr-date")) marks.get(tr.dataset.id).date = ev.target.value;
      if (ev.target.classList.contains("vr-reason")) marks.get(tr.dataset.id).reason = ev.target.value;
    });
    const wrap = h("<div><h4>Not fiscalised</h4></div>");
    wrap.appendChild(list.length ? t : h('<p class="note">None: every invoice is fiscalised.</p>'));
    return wrap;
  }
  const curBoxes = {};
  if (!multi) {
    const box = h("<div></div>");
    box.innerHTML = retFields("vr-home", ["VAT return amount: sales (excl. VAT)", "VAT return amount: output VAT"], r["return"]) +
      '<p class="note">' + (r.returnSaved ? "As entered from the return." : "Filled in from the invoices: type the figures on the return and save.") + "</p>" +
      figures([["Sales invoices journal (a)", r.a], ["Fiscalised invoices (b)", r.b], ["Difference a - b", r.diff],
        ["Unfiscalised invoices", r.unfiscalised, ok(Math.abs(r.a - r.b - r.unfiscalised) < 0.005)]]);
    box.appendChild(tickTable(null));
    box.appendChild(unfiscList(null));
    const c = (r.byCurrency || [])[0];
    if (c) box.appendChild(finishBtn(c, "", c.reconciles));
    panes.sales.appendChild(box);
  } else {
    for (const c of r.byCurrency) {
      const box = h('<div class="card vr-cur" data-cur="' + esc(c.cur) + '"><h4>' + esc(c.cur) + "</h4></div>");
      box.insertAdjacentHTML("beforeend", retFields("vr-curret", ["VAT return: sales (excl. VAT)", "VAT return: output VAT"], c["return"]) +
        '<p class="note">' + (c.returnSaved ? "As entered from the return." : "Filled in from the invoices: type the figures on the return and save.") + "</p>" +
        figures([["Sales invoices journal (a)", c.a], ["Fiscalised invoices (b)", c.b], ["Difference a - b", c.diff],
          ["Unfiscalised invoices", c.unfiscalised, ok(c.reconciles)], ["Credit notes (separate schedule, not in a - b)", c.creditNotes]]));
      curBoxes[c.cur] = $(".vr-curret", box);
      box.appendChild(tickTable(c.cur));
      box.appendChild(unfiscList(c.cur));
      box.appendChild(finishBtn(c, "", c.reconciles));
      panes.sales.appendChild(box);
    }
    const t = h('<table class="dr-grid vr-final"><thead><tr><th>Final reconciliation: both currencies</th>' +
      r.byCurrency.map((c) => '<th class="amt">' + esc(c.cur) + "</th>").join("") + "</tr></thead><tbody></tbody></table>");
    const line = (label, f) => "<tr><td>" + esc(label) + "</td>" + r.byCurrency.map((c) => f(c)).join("") + "</tr>";
    $("tbody", t).innerHTML = [line("VAT return: sales (excl. VAT)", (c) => money(c["return"].sales)),
      line("VAT return: output VAT", (c) => money(c["return"].vat)), line("Sales invoices journal (a)", (c) => money(c.a)),
      line("Fiscalised invoices (b)", (c) => money(c.b)), line("Difference a - b", (c) => money(c.diff)),
      line("Unfiscalised invoices", (c) => money(c.unfiscalised)), line("Credit notes (separate)", (c) => money(c.creditNotes)),
      line("Reconciles?", (c) => '<td class="amt">' + (c.reconciles ? "Yes" : "No") + "</td>")].join("");
    panes.sales.appendChild(t);
  }

  // --- credit notes
  const cnBoxes = {};
  let anyCN = false;
  for (const c of r.byCurrency || []) {
    const mine = (d) => vrUp(reconDocCur(d, home)) === vrUp(c.cur);
    const now = (r.creditNotes || []).filter(mine);
    const old = (r.carriedCN || []).filter(mine);
    if (!now.length && !old.length && !c.cnC) continue;
    anyCN = true;
    const e = c.cnReturnSaved ? c.cnReturn.sales + c.cnReturn.vat : null;
    const box = h('<div class="card vr-cncur" data-cur="' + esc(c.cur) + '"><h4>' + esc(c.cur) + " credit notes</h4></div>");
    box.insertAdjacentHTML("beforeend", retFields("vr-cnret", ["Return: credit notes (excl. VAT)", "Return: VAT on credit notes"], c.cnReturn) +
      figures([["Credit notes journal (c)", c.cnC], ["Fiscalised credit notes (d)", c.cnD], ["Difference c - d", c.cnDiff],
        ["Unfiscalised credit notes", c.cnUnfisc, ok(Math.abs(c.cnDiff - c.cnUnfisc) < 0.005)],
        ["On the return, incl. VAT (e)", e == null ? "not entered" : fmt(e)],
        ["Return against fiscalised (e - d)", c.cnReturnDiff, ok(c.cnReturnSaved && Math.abs(c.cnReturnDiff) < 0.01)]]));
    cnBoxes[c.cur] = $(".vr-cnret", box);
    const t = h('<table class="dr-grid vr-cnticks"><thead><tr><th>Fiscalised</th><th>Credit note</th><th>Date</th><th>Customer</th>' +
      '<th class="amt">Amount</th><th>Fiscal credit note no.</th><th>Date fiscalised</th><th>Reason</th></tr></thead><tbody></tbody></table>');
    $("tbody", t).innerHTML = now.concat(old).map((d) => {
      const m = marks.get(d.id);
      return '<tr data-id="' + esc(d.id) + '"><td><input type="checkbox" class="vr-tick"' + (m.fiscalised ? " checked" : "") + "></td><td>" +
        esc(d.id) + monthTag(d, r) + "</td><td>" + esc(fdate(d.date)) + "</td><td>" + esc(d.customer) + "</td>" +
        money(Math.abs(reconDocTotal(d, home))) + '<td><input class="vr-no" value="' + esc(m.no) + '"></td>' +
        '<td><input type="date" class="vr-date" value="' + esc(m.date) + '"></td><td>' + reasonSelect(r.cnReasons || [], m.reason, "vr-reason") + "</td></tr>";
    }).join("");
    t.addEventListener("change", (ev) => {
      const tr = ev.target.closest("tr[data-id]");
      if (!tr) return;
      const m = marks.get(tr.dataset.id);
      if (ev.target.classList.contains("vr-tick")) m.fiscalised = ev.target.checked;
      if (ev.target.classList.contains("vr-reason")) m.reason = ev.target.value;
      if (ev.target.classList.contains("vr-date")) m.date = ev.target.value;
    });
    t.addEventListener("input", (ev) => {
      const tr = ev.target.closest("tr[data-id]");
      if (tr && ev.target.classList.contains("vr-no")) marks.get(tr.dataset.id).no = ev.target.value;
      if (tr && ev.target.classList.contains("vr-date")) marks.get(tr.dataset.id).date = ev.target.value;
    });
    const all = h('<div class="btns"><button type="button" class="btn small vr-tickall">Tick all</button></div>');
    all.firstElementChild.addEventListener("click", () => {
      const ids = new Set(now.map((d) => d.id));
      for (const tr of $$("tr[data-id]", t)) if (ids.has(tr.dataset.id)) $(".vr-tick", tr).checked = true;
      for (const id of ids) marks.get(id).fiscalised = true;
      S.unsaved = UNSAVED;
    });
    box.appendChild(all);
    box.appendChild(t);
    box.appendChild(finishBtn(c, "CN", c.cnReconciles));
    panes.cn.appendChild(box);
  }
  if (!anyCN) panes.cn.appendChild(h('<p class="note vr-nocn">No credit notes this period and none carried forward.</p>'));

  // --- purchases
  const pt = h('<div class="vr-ptable"><label class="row"><span class="lbl">Klipboard table for supplier invoices</span>' +
    '<input class="vr-ptab" placeholder="found automatically"></label></div>');
  $(".vr-ptab", pt).value = r.ptable || "";
  let ptEdited = false;
  $(".vr-ptab", pt).addEventListener("input", () => { ptEdited = true; });
  if (r.ptable) pt.insertAdjacentHTML("beforeend", '<p class="note">Read from ' + esc(r.ptable) +
    ". Check the list once against Klipboard's purchases journal.</p>");
  if (r.pnote) {
    const w = h('<p class="warning vr-pnote"></p>');
    w.textContent = r.pnote;
    pt.appendChild(w);
  }
  panes.p.appendChild(pt);
  const pBoxes = {};
  for (const c of r.byCurrency || []) {
    const mine = (d) => vrUp(reconDocCur(d, home)) === vrUp(c.cur);
    const now = (r.purchases || []).filter(mine);
    const old = (r.carriedP || []).filter(mine);
    if (!now.length && !old.length) continue;
    const hh = c.pReturnSaved ? c.pReturn.sales + c.pReturn.vat : null;
    const status = c.pReconciles ? '<span class="chip vr-pill good">✓ Reconciles</span>' :
      c.pNoReason ? '<span class="chip vr-pill">' + c.pNoReason + " without a reason</span>" : '<span class="chip vr-pill">Does not agree yet</span>';
    const box = h('<div class="card vr-pcur" data-cur="' + esc(c.cur) + '"><h4>' + esc(c.cur) + " purchases " + status + "</h4></div>");
    box.insertAdjacentHTML("beforeend", retFields("vr-pret", ["TaRMS: purchases (excl. VAT)", "TaRMS: input VAT"], c.pReturn) +
      figures([["Purchases journal (f)", c.pF], ["In TaRMS, ticked (g)", c.pG], ["Difference f - g", c.pDiff],
        ["Not in TaRMS, each with a reason", c.pUnticked, ok(c.pNoReason === 0)],
        ["On the return, incl. VAT (h)", hh == null ? "not entered" : fmt(hh)], ["Return against ticked (h - g)", c.pReturnDiff],
        ["VAT not claimed this period (estimate)", c.lost]]));
    pBoxes[c.cur] = $(".vr-pret", box);
    const t = h('<table class="dr-grid vr-pticks"><thead><tr><th>In TaRMS</th><th>Document</th><th>Date</th><th>Supplier</th>' +
      "<th>Supplier's ref</th><th class=\"amt\">Amount</th><th class=\"amt\">VAT</th><th>Reason</th><th class=\"amt\">VAT not claimed</th></tr></thead><tbody></tbody></table>");
    $("tbody", t).innerHTML = now.concat(old).map((p) => {
      const m = pmarks.get(p.key);
      return '<tr data-key="' + esc(p.key) + '"><td><input type="checkbox" class="vr-tick"' + (m.fiscalised ? " checked" : "") + "></td><td>" +
        esc(p.id) + monthTag(p, r) + (p.creditNote ? ' <span class="chip small">credit</span>' : "") + "</td><td>" + esc(fdate(p.date)) +
        "</td><td>" + esc(p.supplier) + "</td><td>" + esc(p.reference) + "</td>" + money(Math.abs(reconDocTotal(p, home))) +
        money(Math.abs(reconDocVat(p, home))) + "<td>" + reasonSelect(r.pReasons || [], m.reason, "vr-reason") + "</td>" + money(p.lost) + "</tr>";
    }).join("");
    t.addEventListener("change", (ev) => {
      const tr = ev.target.closest("tr[data-key]");
      if (!tr) return;
      const m = pmarks.get(tr.dataset.key);
      if (ev.target.classList.contains("vr-tick")) m.fiscalised = ev.target.checked;
      if (ev.target.classList.contains("vr-reason")) m.reason = ev.target.value;
    });
    const all = h('<div class="btns"><button type="button" class="btn small vr-tickall">Tick all</button></div>');
    all.firstElementChild.addEventListener("click", () => {
      const keys = new Set(now.map((p) => p.key));
      for (const tr of $$("tr[data-key]", t)) if (keys.has(tr.dataset.key)) $(".vr-tick", tr).checked = true;
      for (const k of keys) pmarks.get(k).fiscalised = true;
      S.unsaved = UNSAVED;
    });
    box.appendChild(all);
    box.appendChild(t);
    box.appendChild(finishBtn(c, "P", c.pReconciles));
    panes.p.appendChild(box);
  }
  if ((r.lostBy || []).length) {
    const blank = (v) => (Math.abs(+v) < 0.005 ? "<td></td>" : money(v));
    const t = h('<div class="vr-lost"><h4>Input VAT not claimed</h4><table class="dr-grid"><thead><tr><th>Currency</th><th>Supplier</th><th>Reason</th>' +
      '<th class="amt">Invoices</th><th class="amt">Purchases</th><th class="amt">VAT not claimed</th><th class="amt">Still recoverable</th>' +
      '<th class="amt">Since ' + esc(r.trackFrom) + "</th></tr></thead><tbody>" + r.lostBy.map((x) => "<tr><td>" + esc(x.cur) + "</td><td>" +
      esc(x.supplier) + "</td><td>" + esc(x.reason) + '</td><td class="amt">' + (x.count ? x.count : "") + "</td>" + blank(x.total) +
      blank(x.lost) + blank(x.recover) + blank(x.lost12) + "</tr>").join("") + "</tbody></table></div>");
    panes.p.appendChild(t);
  }

  // --- the VAT return rebuilt
  {
    const cs = r.byCurrency || [];
    const untickedOf = (list, c, key) => list.filter((d) => vrUp(reconDocCur(d, home)) === vrUp(c.cur) && !(d.mark && d.mark.fiscalised)).length;
    const state = (c, tab) => {
      const by = c[tab + "inishedBy"] || c[tab + "inishedAt"];
      const agree = tab === "f" ? c.reconciles : tab === "cnF" ? c.cnReconciles : c.pReconciles;
      return by ? "✓ Finished" : agree ? "Agrees" : "Not yet";
    };
    const rows = [
      ["Sales on the return (excl. VAT)", (c) => money(c["return"].sales)], ["Output VAT on the return", (c) => money(c["return"].vat)],
      ["Sales journal (a)", (c) => money(c.a)], ["Fiscalised (b)", (c) => money(c.b)], ["Not fiscalised", (c) => money(c.unfiscalised)],
      ["Credit notes journal (c)", (c) => money(c.cnC)], ["Credit notes fiscalised (d)", (c) => money(c.cnD)],
      ["Credit notes on the return (e)", (c) => '<td class="amt">' + (c.cnReturnSaved ? esc(fmt(c.cnReturn.sales + c.cnReturn.vat)) : "not entered") + "</td>"],
      ["VAT on credit notes", (c) => money(c.cnReturn.vat)], ["Purchases journal (f)", (c) => money(c.pF)],
      ["Purchases in TaRMS (g)", (c) => money(c.pG)],
      ["Purchases on the return (h)", (c) => '<td class="amt">' + (c.pReturnSaved ? esc(fmt(c.pReturn.sales + c.pReturn.vat)) : "not entered") + "</td>"],
      ["Input VAT on the return", (c) => money(c.pReturn.vat)],
      ["VAT payable per the return (output − credit notes − input)", (c) => money(c["return"].vat - c.cnReturn.vat - c.pReturn.vat)],
      ["Input VAT not claimed", (c) => money(c.lost)], ["Input VAT still recoverable", (c) => money(c.recover)],
      ["Sales reconciliation", (c) => "<td>" + state(c, "f") + "</td>"], ["Credit-note reconciliation", (c) => "<td>" + state(c, "cnF") + "</td>"],
      ["Purchase reconciliation", (c) => "<td>" + state(c, "pF") + "</td>"],
      ["Invoices going on to the next period", (c) => '<td class="amt">' + (untickedOf(r.invoices || [], c) + untickedOf(r.carried || [], c)) + "</td>"],
      ["Credit notes going on", (c) => '<td class="amt">' + (untickedOf(r.creditNotes || [], c) + untickedOf(r.carriedCN || [], c)) + "</td>"],
      ["Purchases going on", (c) => '<td class="amt">' + (untickedOf(r.purchases || [], c) + untickedOf(r.carriedP || [], c)) + "</td>"],
    ];
    const t = h('<table class="dr-grid vr-return"><thead><tr><th></th>' + cs.map((c) => '<th class="amt">' + esc(c.cur) + "</th>").join("") +
      "</tr></thead><tbody>" + rows.map(([label, f]) => "<tr><td>" + esc(label) + "</td>" + cs.map(f).join("") + "</tr>").join("") + "</tbody></table>");
    panes.vat.appendChild(t);
  }

  // --- opening items
  const items = (r.opening || []).map((x) => Object.assign({}, x));
  const kinds = {S: "Sales invoice not fiscalised", CN: "Credit note not fiscalised", P: "Purchase not claimed"};
  const op = panes.open;
  op.appendChild(h('<p class="note">Documents from before ticking started that were never fiscalised or whose input VAT was never claimed, ' +
    "and that Klipboard no longer holds. They come back in the carried lists until they are ticked. Documents Klipboard still holds " +
    "are brought in by moving the start month back instead.</p>"));
  if (r.openingLocked) op.appendChild(h('<p class="warning vr-locked">Locked: a reconciliation has been marked finished. Reopen it to change the opening items.</p>'));
  const list = h('<table class="dr-grid vr-opening"><thead><tr><th>Type</th><th>Document</th><th>Date</th><th>Customer or supplier</th><th>Reference</th>' +
    '<th>Currency</th><th class="amt">Amount</th><th class="amt">VAT</th><th>Reason</th><th>Entered</th><th></th></tr></thead><tbody></tbody></table>');
  op.appendChild(list);
  const drawItems = () => {
    $("tbody", list).innerHTML = items.map((x, i) => "<tr><td>" + esc(kinds[x.kind] || x.kind) + "</td><td>" + esc(x.doc) + "</td><td>" +
      esc(fdate(x.date)) + "</td><td>" + esc(x.party) + "</td><td>" + esc(x.ref || "") + "</td><td>" + esc(x.currency || home) + "</td>" +
      money(Math.abs(x.amount)) + money(Math.abs(x.vat)) + "<td>" + esc(x.reason || "") + "</td><td>" + esc([x.by, x.at].filter((v) => v).join(", ")) +
      "</td><td>" + (r.openingLocked ? "" : '<button type="button" class="btn small vr-remove" data-i="' + i + '">Remove</button>') + "</td></tr>").join("");
  };
  drawItems();
  list.addEventListener("click", (ev) => {
    const b = ev.target.closest(".vr-remove");
    if (!b) return;
    items.splice(+b.dataset.i, 1);
    S.unsaved = UNSAVED_OPENING;
    drawItems();
  });
  if (!r.openingLocked) {
    const f = h('<div class="vr-open-form"><h4>Add an opening item</h4>' +
      '<label class="row"><span class="lbl">Type</span><select name="kind"><option value="S">Sales invoice not fiscalised</option>' +
      '<option value="CN">Credit note not fiscalised</option><option value="P">Purchase not claimed</option></select></label>' +
      '<label class="row"><span class="lbl">Document number</span><input name="doc"></label>' +
      '<label class="row"><span class="lbl">Date</span><input type="date" name="date"></label>' +
      '<label class="row"><span class="lbl">Customer or supplier</span><input name="party"></label>' +
      '<label class="row"><span class="lbl">Reference (optional)</span><input name="ref"></label>' +
      '<label class="row"><span class="lbl">Currency</span><input name="currency"></label>' +
      '<label class="row"><span class="lbl">Amount including VAT</span><input name="amount" inputmode="decimal"></label>' +
      '<label class="row"><span class="lbl">VAT</span><input name="vat" inputmode="decimal"></label>' +
      '<label class="row"><span class="lbl">Reason</span><select name="reason"></select></label>' +
      '<p class="warning vr-open-msg" hidden></p>' +
      '<div class="btns"><button type="button" class="btn vr-add">Add to the list</button> ' +
      '<button type="button" class="btn primary vr-save-open">Save opening items</button></div></div>');
    const g = (n) => f.querySelector('[name="' + n + '"]');
    g("currency").value = home;
    const fillReasons = () => {
      const k = g("kind").value;
      const rs = k === "S" ? SALES_REASONS : k === "CN" ? (r.cnReasons || []) : (r.pReasons || []);
      g("reason").innerHTML = rs.map((x) => "<option>" + esc(x) + "</option>").join("");
    };
    fillReasons();
    g("kind").addEventListener("change", fillReasons);
    $(".vr-add", f).addEventListener("click", () => {
      const m = $(".vr-open-msg", f);
      const x = {id: "", kind: g("kind").value, doc: g("doc").value.trim(), date: g("date").value, party: g("party").value.trim(),
        ref: g("ref").value.trim(), currency: vrUp(g("currency").value), amount: reconNum(g("amount").value), vat: reconNum(g("vat").value),
        reason: g("reason").value};
      if (!x.doc || !x.date || !x.party || Math.abs(x.amount) < 0.005) {
        m.textContent = "Type the document number, date, customer or supplier and amount.";
        m.hidden = false;
        return;
      }
      m.hidden = true;
      items.push(x);
      for (const n of ["doc", "date", "party", "ref", "amount", "vat"]) g(n).value = "";
      S.unsaved = UNSAVED_OPENING;
      drawItems();
    });
    $(".vr-save-open", f).addEventListener("click", (ev) => send({opening: items}, ev.currentTarget));
    op.appendChild(f);
  }

  // --- save
  const save = h('<div class="vr-save"><div class="btns"><button type="button" class="btn primary vr-save-btn">Save ticks and recalculate</button></div>' +
    '<p class="note">Ticks, numbers, dates, reasons and return figures stay in VORA Lumeo; nothing is written to Klipboard.</p></div>');
  out.appendChild(save);
  $(".vr-save-btn", save).addEventListener("click", async (ev) => {
    const btn = ev.currentTarget;
    const state = {cur: {}, cn: {}, p: {}, home: multi ? null : readRet($(".vr-home", panes.sales)),
      marks: reconChangedMarks(marks.values()), pmarks: reconChangedMarks(pmarks.values()),
      ptable: ptEdited ? $(".vr-ptab", pt).value : null};
    for (const [cur, box] of Object.entries(curBoxes)) state.cur[cur] = readRet(box);
    for (const [cur, box] of Object.entries(cnBoxes)) state.cn[cur] = readRet(box);
    for (const [cur, box] of Object.entries(pBoxes)) state.p[cur] = readRet(box);
    ctl.sendAll(reconSaveRequests(r, state), btn);
  });
  choose(S.reconTab && panes[S.reconTab] ? S.reconTab : "sales");
}

const baseVat = SCREENS.vat;
SCREENS.vat = (el) => {
  if (baseVat) baseVat(el);
  reconCard(el, () => {
    const sel = el.querySelector(".vat-form select[name=db]");
    return sel ? sel.value : "";
  });
};
})();
}
