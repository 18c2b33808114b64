// The Treasury Position page: one company at a time, with the tabs "Daily position" (a day against
// a compare day, the new accounts and who hears of them), "Over a period" (day by day, up to 31
// days), and the tabs that other scripts of the page add.
//
// Another script adds a tab by putting it into window.POS_TABS before or after this file loads:
//   window.POS_TABS = window.POS_TABS || {};
//   POS_TABS.mapping = {title: "Mapping and title", draw(el, pos) { ... pos.db() ... }};
// pos.db() is the company chosen at the top of the page; pos.redraw() draws the tab again. The
// tabs are shown in the order of POS_TAB_ORDER; a tab nobody added says it is not built yet.
//
// The top part has no browser in it, so that Node's test runner can load it (tests/web).
"use strict";

const POS_TAB_ORDER = [
  {id: "daily", title: "Daily position"},
  {id: "period", title: "Over a period"},
  {id: "liquidity", title: "Liquidity statement"},
  {id: "mapping", title: "Mapping and title"},
];

// The key a period report's comment is saved under: its first and last day joined by "_".
function posPeriodKey(dates) {
  const d = dates || [];
  return d.length ? d[0] + "_" + d[d.length - 1] : "";
}

// The class of a report row on screen by its kind.
function posRowClass(kind) {
  return {H: "pos-head", L: "pos-line", T: "pos-total", P: "pos-position", U: "pos-unmapped", C: "pos-control"}[kind] || "";
}

// The comment of a report may be saved only for the period the report is of.
function posCommentPeriod(r, multi) {
  if (!r) return "";
  return multi ? posPeriodKey(r.dates) : String(r.date || "");
}

// What the new-account list says of one account.
function posNewAccText(a) {
  if (!a.line) return "Not mapped yet: shown under Unmapped accounts";
  if (a.reason === "already mapped") return a.line;
  return a.line + " (placed automatically: please confirm)";
}

if (typeof module !== "undefined" && module.exports) {
  module.exports = {POS_TAB_ORDER, posPeriodKey, posRowClass, posCommentPeriod, posNewAccText};
}

// ---------------------------------------------------------------------------------------------
// The browser part

if (typeof document !== "undefined") {
(function () {
const S = window.VORA;
const $ = (sel, root) => (root || document).querySelector(sel);
window.POS_TABS = window.POS_TABS || {};

const amt = (x) => '<td class="amt">' + esc(fmt(x)) + "</td>";

// What the page keeps while it is open: the company, the tab and the last report of each tab.
const P = S.position || (S.position = {db: "", tab: "daily", daily: null, period: null});

SCREENS.position = (el) => {
  const co = shownCompanies();
  if (!P.db || !co.shown.some((c) => c.db === P.db)) P.db = co.use[0] ? co.use[0].db : "";
  if (S.tab && POS_TAB_ORDER.some((t) => t.id === S.tab)) P.tab = S.tab;
  const top = h('<div class="card pos-top"><label class="row"><span class="lbl">Company</span><select name="db"></select></label>' +
    '<div class="tabs pos-tabs"></div></div>');
  const pick = $("select", top);
  for (const c of co.shown) {
    const o = document.createElement("option");
    o.value = c.db;
    o.textContent = c.name;
    pick.appendChild(o);
  }
  pick.value = P.db;
  const body = h('<div class="pos-body"></div>');
  el.appendChild(top);
  el.appendChild(body);

  const pos = {db: () => P.db, redraw: () => drawTab()};
  function drawTab() {
    const tabs = $(".pos-tabs", top);
    tabs.innerHTML = "";
    for (const t of POS_TAB_ORDER) {
      const b = h('<button type="button" class="tab"></button>');
      b.dataset.tab = t.id;
      b.textContent = t.title;
      if (t.id === P.tab) b.classList.add("active");
      b.addEventListener("click", () => { P.tab = t.id; drawTab(); });
      tabs.appendChild(b);
    }
    body.innerHTML = "";
    if (P.tab === "daily") return dailyTab(body, pos);
    if (P.tab === "period") return periodTab(body, pos);
    const other = window.POS_TABS[P.tab];
    if (other && typeof other.draw === "function") return other.draw(body, pos);
    const t = POS_TAB_ORDER.find((x) => x.id === P.tab);
    body.innerHTML = '<div class="card notbuilt"><p>' + esc(t ? t.title : P.tab) + " is not built into this version yet.</p></div>";
  }
  pick.addEventListener("change", () => {
    P.db = pick.value;
    P.daily = null;
    P.period = null;
    drawTab();
  });
  drawTab();
};

// --- the report on screen ----------------------------------------------------------------------

// The masthead of a report: logo, title, company, letterhead lines and what it compares.
function masthead(r, logo, what) {
  const head = h('<div class="pos-mast"></div>');
  if (logo && /^data:image\//.test(logo)) {
    const img = h('<img class="pos-logo" alt="">');
    img.src = logo;
    head.appendChild(img);
  }
  const line = (cls, text) => {
    if (!text) return;
    const d = h('<div class="' + cls + '"></div>');
    d.textContent = text;
    head.appendChild(d);
  };
  line("pos-title", r.title || r.company);
  if (r.title && r.company && r.title !== r.company) line("pos-company", r.company);
  for (const l of r.letterhead || []) line("pos-letter", l);
  line("pos-what", what);
  if (r.warning) line("pos-warning warning", r.warning);
  return head;
}

// The table of a report: one column per value, the accounts of a line opened by a click on it.
// values(row) and accValues(account) give the amounts in column order.
function reportTable(rows, headers, values, accValues) {
  const table = h('<table class="dr-grid pos-table"><thead></thead><tbody></tbody></table>');
  $("thead", table).innerHTML = "<tr><th></th>" + headers.map((x) => '<th class="amt">' + esc(x) + "</th>").join("") + "</tr>";
  const tbody = $("tbody", table);
  for (const r of rows || []) {
    const tr = document.createElement("tr");
    tr.className = posRowClass(r.kind);
    tr.dataset.kind = r.kind;
    if (r.section) tr.dataset.section = r.section;
    const vals = r.kind === "H" ? [] : values(r);
    tr.innerHTML = '<td class="lab"></td>' + (r.kind === "H" ? headers.map(() => "<td></td>").join("") : vals.map(amt).join(""));
    $(".lab", tr).textContent = r.label;
    tbody.appendChild(tr);
    const accs = r.accounts || [];
    if (!accs.length) continue;
    tr.classList.add("pos-opens");
    tr.title = "Show the accounts on this line";
    const kids = accs.map((a) => {
      const k = document.createElement("tr");
      k.className = "pos-acc";
      k.hidden = true;
      k.innerHTML = '<td class="lab"></td>' + accValues(a).map(amt).join("");
      $(".lab", k).textContent = a.account + "  " + (a.name || "");
      return k;
    });
    for (const k of kids) tbody.appendChild(k);
    tr.addEventListener("click", () => {
      const open = kids[0].hidden;
      for (const k of kids) k.hidden = !open;
      tr.classList.toggle("open", open);
    });
  }
  return table;
}

// The commentary card: the key movements and the comment and threshold that are saved with them.
function commentCard(r, multi, pos) {
  const card = h('<div class="card pos-comment"><h2>Commentary</h2><ul class="pos-notes"></ul>' +
    '<label class="row"><span class="lbl">Comment</span><textarea name="comment" rows="4" maxlength="8000" ' +
    'placeholder="Printed under the figures on the PDF and the workbook"></textarea></label>' +
    '<label class="row"><span class="lbl">Movement threshold</span><input name="threshold" type="number" min="0" step="0.01"></label>' +
    '<p class="note">Movements at least this large are named in the key movements.</p>' +
    '<div class="btns"><button type="button" class="btn pos-save-comment">Save comment</button></div></div>');
  const notes = $(".pos-notes", card);
  for (const n of r.notes || []) {
    const li = document.createElement("li");
    li.textContent = n;
    notes.appendChild(li);
  }
  if (!(r.notes || []).length) notes.innerHTML = '<li class="note">No key movements.</li>';
  $('[name="comment"]', card).value = r.comment || "";
  $('[name="threshold"]', card).value = r.threshold || 50000;
  const btn = $(".pos-save-comment", card);
  btn.addEventListener("click", () => act(btn, async () => {
    const text = $('[name="comment"]', card).value;
    const threshold = Number($('[name="threshold"]', card).value) || 0;
    await api("position/comment", {database: pos.db(), period: posCommentPeriod(r, multi), text, threshold});
    r.comment = text.trim();
    if (threshold > 0) r.threshold = threshold;
    toast("Comment saved");
  }, "Saving"));
  return card;
}

// The buttons that save or e-mail what is on screen (the server runs the report when nothing is).
function docButtons(form, route, bodyOf, mail) {
  for (const [cls, format] of [[".pos-pdf", "pdf"], [".pos-xlsx", "xlsx"]]) {
    const btn = $(cls, form);
    btn.addEventListener("click", () => act(btn, async () => {
      const a = await api(route, Object.assign(bodyOf(), {format}));
      showSaved(a.path);
    }, "Saving"));
  }
  $(".pos-email", form).addEventListener("click", () => {
    const m = mail();
    emailDialog({title: m.title, route, body: bodyOf, subject: m.subject, what: m.what});
  });
}

// --- Daily position ----------------------------------------------------------------------------

function dailyTab(el, pos) {
  const form = h('<form class="card pos-form pos-daily-form" autocomplete="off">' +
    '<label class="row"><span class="lbl">Position at</span><input type="date" name="date"></label>' +
    '<label class="row"><span class="lbl">Compared with</span><input type="date" name="compareDate"></label>' +
    '<p class="note">Leave "Compared with" empty to compare with the working day before.</p>' +
    '<div class="btns"><button type="submit" class="btn primary pos-run">Run position</button> ' +
    '<button type="button" class="btn pos-pdf">PDF</button> <button type="button" class="btn pos-xlsx">Excel</button> ' +
    '<button type="button" class="btn pos-email">Email</button></div></form>');
  const out = h('<div class="pos-out"></div>');
  el.appendChild(form);
  el.appendChild(out);
  const last = P.daily && P.daily.db === pos.db() ? P.daily : null;
  form.date.value = last ? last.asked.date : today();
  form.compareDate.value = last ? last.asked.compareDate : "";

  const asked = () => ({database: pos.db(), date: form.date.value, compareDate: form.compareDate.value});
  const bodyOf = () => Object.assign(asked(), P.daily && P.daily.db === pos.db() ? {report: P.daily.a.report} : {});
  docButtons(form, "position/export", bodyOf, () => {
    const r = P.daily && P.daily.a.report;
    const name = r ? (r.title || r.company) : pos.db();
    const day = r ? fdate(r.date) : fdate(form.date.value);
    return {title: "Treasury Position", subject: "Treasury Position - " + name + " - " + day,
      what: "the Treasury Position of " + name + " at " + day};
  });
  form.addEventListener("submit", (ev) => {
    ev.preventDefault();
    act($(".pos-run", form), async () => {
      out.innerHTML = "";
      const q = asked();
      const a = await api("position/report", q);
      P.daily = {db: q.database, asked: q, a};
      showDaily(out, P.daily, pos);
    }, "Reading the ledger");
  });
  if (last) showDaily(out, last, pos);
  recipientsCard(el, pos);
}

function showDaily(out, d, pos) {
  const r = d.a.report;
  out.innerHTML = "";
  const card = h('<div class="card pos-report pos-daily"></div>');
  card.appendChild(masthead(r, d.a.logo, "Position at " + fdate(r.date) + " against " + fdate(r.compareDate) +
    " · amounts in " + (r.currency || "")));
  card.appendChild(h('<p class="note pos-count"></p>'));
  $(".pos-count", card).textContent = r.mapped + " of " + r.accounts + " accounts are on report lines.";
  card.appendChild(reportTable(r.rows, [fdate(r.date), fdate(r.compareDate), "Movement"],
    (x) => [x.today, x.previous, x.movement], (a) => [a.today, a.previous, a.movement]));
  out.appendChild(card);
  if ((r.newAccounts || []).length) out.appendChild(newAccountsCard(r, pos));
  out.appendChild(commentCard(r, false, pos));
}

// The accounts opened since the last run, and the earlier placements nobody has confirmed.
function newAccountsCard(r, pos) {
  const card = h('<div class="card pos-newacc"><h2>New accounts</h2>' +
    '<p class="note">Accounts opened in Klipboard since the last run, and accounts placed automatically that nobody has confirmed yet. ' +
    'Confirm a line here, or change it under Mapping and title.</p>' +
    '<table class="dr-grid"><thead><tr><th>Account</th><th>Name</th><th>Report line</th><th></th></tr></thead><tbody></tbody></table>' +
    '<div class="btns"><button type="button" class="btn pos-confirm-all">Confirm all</button></div></div>');
  const tbody = $("tbody", card);
  const pending = (r.newAccounts || []).filter((a) => a.line && a.reason !== "already mapped");
  const confirm = async (btn, account) => {
    await act(btn, async () => {
      await api("position/newaccounts", {database: pos.db(), save: "confirm", account});
      const done = new Set(account.split(","));
      const placed = (a) => a.line && a.reason !== "already mapped";
      r.newAccounts = (r.newAccounts || []).filter((a) => !(placed(a) && (done.has("*") || done.has(a.account))));
      toast(account === "*" ? "All placements confirmed" : "Placement of " + account + " confirmed");
      card.replaceWith(r.newAccounts.length ? newAccountsCard(r, pos) : h("<div></div>"));
    }, "Saving");
  };
  for (const a of r.newAccounts || []) {
    const tr = h("<tr><td></td><td></td><td></td><td></td></tr>");
    tr.children[0].textContent = a.account + (a.new ? " (new)" : "");
    tr.children[1].textContent = a.name || "";
    tr.children[2].textContent = posNewAccText(a);
    if (!a.line) tr.classList.add("pos-nomap");
    if (a.line && a.reason !== "already mapped") {
      const b = h('<button type="button" class="btn small pos-confirm">Confirm</button>');
      b.addEventListener("click", () => confirm(b, a.account));
      tr.children[3].appendChild(b);
    }
    tbody.appendChild(tr);
  }
  const all = $(".pos-confirm-all", card);
  if (!pending.length) all.hidden = true;
  all.addEventListener("click", () => confirm(all, "*"));
  return card;
}

// Who is e-mailed when a run finds new accounts.
function recipientsCard(el, pos) {
  const card = h('<div class="card pos-recipients"><h2>New-account e-mail</h2>' +
    '<p class="note">When a run finds accounts opened in Klipboard since the last run, the list goes to these people (at most 10).</p>' +
    '<label class="row"><span class="lbl">Send to</span><input name="to" placeholder="name@company.co.zw; other@company.co.zw"></label>' +
    '<div class="btns"><button type="button" class="btn pos-save-to">Save</button></div></div>');
  el.appendChild(card);
  const input = $('[name="to"]', card);
  api("position/newaccounts", {database: pos.db()}).then((a) => { if (!input.value) input.value = a.to || ""; }).catch(() => {});
  const btn = $(".pos-save-to", card);
  btn.addEventListener("click", () => act(btn, async () => {
    await api("position/newaccounts", {database: pos.db(), save: "to", text: input.value});
    const a = await api("position/newaccounts", {database: pos.db()});
    input.value = a.to || "";
    toast(a.to ? "Saved: new accounts go to " + a.to : "Saved: nobody is e-mailed of new accounts");
  }, "Saving"));
}

// --- Over a period -------------------------------------------------------------------------------

function periodTab(el, pos) {
  const form = h('<form class="card pos-form pos-period-form" autocomplete="off">' +
    '<label class="row"><span class="lbl">From</span><input type="date" name="from"></label>' +
    '<label class="row"><span class="lbl">To</span><input type="date" name="to"></label>' +
    '<label class="row check"><input type="checkbox" name="sundays"> Include Sundays</label>' +
    '<p class="note">The position at the end of each day, up to 31 days. Leave "From" empty for the week up to "To".</p>' +
    '<div class="btns"><button type="submit" class="btn primary pos-run">Run period</button> ' +
    '<button type="button" class="btn pos-pdf">PDF</button> <button type="button" class="btn pos-xlsx">Excel</button> ' +
    '<button type="button" class="btn pos-email">Email</button></div></form>');
  const out = h('<div class="pos-out"></div>');
  el.appendChild(form);
  el.appendChild(out);
  const last = P.period && P.period.db === pos.db() ? P.period : null;
  const t = new Date();
  form.to.value = last ? last.asked.to : today();
  form.from.value = last ? last.asked.from : iso(new Date(t.getFullYear(), t.getMonth(), t.getDate() - 6));
  form.sundays.checked = last ? last.asked.sundays : false;

  const asked = () => ({database: pos.db(), from: form.from.value, to: form.to.value, sundays: form.sundays.checked});
  const bodyOf = () => Object.assign(asked(), P.period && P.period.db === pos.db() ? {multi: P.period.a.report} : {});
  docButtons(form, "position/period", bodyOf, () => {
    const r = P.period && P.period.a.report;
    const name = r ? (r.title || r.company) : pos.db();
    const d = r ? r.dates || [] : [];
    const span = d.length ? fdate(d[0]) + " to " + fdate(d[d.length - 1]) : fdate(form.from.value) + " to " + fdate(form.to.value);
    return {title: "Treasury Position", subject: "Treasury Position daily - " + name + " - " + span,
      what: "the daily Treasury Position of " + name + " from " + span};
  });
  form.addEventListener("submit", (ev) => {
    ev.preventDefault();
    act($(".pos-run", form), async () => {
      out.innerHTML = "";
      const q = asked();
      const a = await api("position/period", q);
      P.period = {db: q.database, asked: q, a};
      showPeriod(out, P.period, pos);
    }, "Reading the ledger");
  });
  if (last) showPeriod(out, last, pos);
}

function showPeriod(out, p, pos) {
  const r = p.a.report;
  const dates = r.dates || [];
  out.innerHTML = "";
  const card = h('<div class="card pos-report pos-multi"></div>');
  const span = dates.length ? fdate(dates[0]) + " to " + fdate(dates[dates.length - 1]) : "";
  card.appendChild(masthead(r, p.a.logo, "Position at the end of each day, " + span + " · amounts in " + (r.currency || "")));
  const wrap = h('<div class="pos-scroll"></div>');
  wrap.appendChild(reportTable(r.rows, dates.map(fdate).concat(["Movement"]),
    (x) => (x.values || []).concat([x.movement]), (a) => (a.values || []).concat([a.movement])));
  card.appendChild(wrap);
  out.appendChild(card);
  out.appendChild(commentCard(r, true, pos));
}
})();
}
