// The Financial Statements page (form, statement on screen with lines that open, drill-down window),
// the Excel management pack page, and the company and department groups card of Setup.
//
// The top part has no browser in it, so that Node's test runner can load it (tests/web).
"use strict";

const STATEMENTS = [
  {code: "IS_KLIP", label: "Income Statement (Klipboard style)"},
  {code: "IS_IFRS", label: "Statement of Profit or Loss (IFRS)"},
  {code: "BS_IFRS", label: "Statement of Financial Position (IFRS)"},
  {code: "CF_DIRECT", label: "Statement of Cash Flows (direct)"},
];

const LAYOUTS = [
  {code: "SINGLE", label: "One column, all in base currency",
   tip: "Everything converted to the base currency at the rate on each transaction, in one column"},
  {code: "CURRENCY", label: "One per currency + all converted",
   tip: "A column per currency with amounts as entered (not converted), and a last column with everything converted to the base currency"},
  {code: "DEPARTMENT", label: "One per department + total",
   tip: "A column per department, every currency converted to the base currency (or only the currency picked under Currency), and a total"},
  {code: "COMPANY", label: "One per company + consolidated",
   tip: "A column per company, converted to the base currency, and a consolidated total"},
];

const DETAILS = [
  {code: 0, label: "Summary (statement lines)", tip: "Statement lines only; open any line with + on screen"},
  {code: 2, label: "By category", tip: "Each line split into its Klipboard account categories"},
  {code: 1, label: "By account", tip: "Each line split into categories and every account"},
];

const PERIODS = [
  {id: "month", label: "This month"},
  {id: "lastmonth", label: "Last month"},
  {id: "ytd", label: "Year to date"},
  {id: "lastyear", label: "Last financial year"},
];

const GRAND_TOTALS = ["PFY", "PAT", "TE", "CLOSE", "NA"];

function isoDay(d) {
  const p = (n) => String(n).padStart(2, "0");
  return d.getFullYear() + "-" + p(d.getMonth() + 1) + "-" + p(d.getDate());
}

// The first day of the financial year: the company's year start when it has one after 1900, else
// 1 January of this year.
function yearFirstDay(now, yearStart) {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(String(yearStart || ""));
  if (m && +m[1] > 1900) return new Date(+m[1], +m[2] - 1, +m[3]);
  return new Date(now.getFullYear(), 0, 1);
}

// [start, finish] of a period link, in local time.
function periodDates(which, now, yearStart) {
  const y = now.getFullYear();
  const mo = now.getMonth();
  const day = new Date(y, mo, now.getDate());
  const fy = yearFirstDay(now, yearStart);
  switch (which) {
    case "month": return [isoDay(new Date(y, mo, 1)), isoDay(day)];
    case "lastmonth": return [isoDay(new Date(y, mo - 1, 1)), isoDay(new Date(y, mo, 0))];
    case "lastyear":
      return [isoDay(new Date(fy.getFullYear() - 1, fy.getMonth(), fy.getDate())),
        isoDay(new Date(fy.getFullYear(), fy.getMonth(), fy.getDate() - 1))];
    default: return [isoDay(fy), isoDay(day)];
  }
}

// The home currencies of a company choice (databases separated by ";" or ",", or "ALL") among the
// companies of the list, trimmed, in capitals and in order; a group's companies are not known here.
function choiceHomes(choice, companies) {
  const text = String(choice || "").trim();
  const all = text.toUpperCase() === "ALL";
  const dbs = text.split(/[;,]/).map((x) => x.trim().toUpperCase()).filter(Boolean);
  const homes = new Set();
  for (const c of companies || []) {
    if (!all && !dbs.includes(String(c.db).toUpperCase())) continue;
    const h = String(c.homeCurrency || "").trim().toUpperCase();
    if (h) homes.add(h);
  }
  return Array.from(homes).sort();
}

// The sentence under the form. cur: the chosen currency code ("ALL" or empty for all); deptLabel:
// the chosen department's label, empty for all departments; base: the home currency or empty;
// mixed: the companies keep different home currencies, so no column adds them up.
function showsText(columns, cur, deptLabel, base, mixed) {
  base = base || "the base currency";
  const one = cur && cur !== "ALL" ? cur : "";
  const dept = deptLabel ? " for " + deptLabel : "";
  const only = one ? "only transactions entered in " + one : "all currencies";
  const apart = "the companies keep their books in different home currencies, and amounts in different currencies are never added up.";
  if (mixed && (columns === "SINGLE" || columns === "CURRENCY" || !one)) {
    switch (columns) {
      case "DEPARTMENT":
        return "A column for each department" + (one ? "" : ", all currencies converted to the companies' home currency") +
          ", without a total, and without the departments of companies in different currencies: " + apart;
      case "COMPANY":
        return "A column for each company, all currencies converted to its own home currency" + dept +
          ", without a consolidated total: " + apart;
      default:
        return "A column for each currency" + dept + ", showing amounts as entered (not converted), without a converted " +
          "total: " + apart + (one ? " Only " + one + " transactions." : "");
    }
  }
  switch (columns) {
    case "SINGLE":
      return "One column: " + only + dept + ", converted to " + base + " at the rate on each transaction.";
    case "DEPARTMENT":
      return "A column for each department, " + (one ? "only " + one + " transactions shown in " + one : "all currencies converted to " + base) +
        ", then a total. To see one department by currency, pick it under Department and choose \"" + LAYOUTS[1].label + "\".";
    case "COMPANY":
      return "A column for each company, " + (one ? "only " + one + " transactions" : "all currencies converted to " + base) + dept +
        ", then the consolidated total.";
    default:
      return "A column for each currency" + dept + ", showing amounts as entered (not converted), then a last column with " +
        (one ? "them" : "everything") + " converted to " + base + "." + (one ? " Only " + one + " transactions." : "");
  }
}

// How a statement row is shown: "grand", "total", "heading" or "".
function rowKind(r) {
  if (r.type === "T") return GRAND_TOTALS.includes(r.lineCode) ? "grand" : "total";
  if (r.type === "U") return "total";
  if (r.type === "H") return "heading";
  return "";
}

function rowBold(r) { return !!r.bold || ["H", "T", "S", "K", "U"].includes(r.type); }

// Whether a figure of the row opens the journal lines behind it.
function drillable(r, statement) {
  if (!Array.isArray(r.values) || r.type === "T" || r.lineCode === "FXFUND") return false;
  return !(statement === "CF_DIRECT" && (r.lineCode === "OPEN" || r.lineCode === "TRF"));
}

// The open lines once a line is closed: the line itself and every line opened inside it go.
function closeKeys(open, key) {
  return open.filter((k) => k !== key && !k.startsWith(key + "|"));
}

// The drill-down's journal lines by account, in the order of the account codes as text.
function byAccount(lines) {
  const groups = new Map();
  for (const l of lines || []) {
    const code = String(l.account == null ? "" : l.account);
    let g = groups.get(code);
    if (!g) groups.set(code, g = {account: code, name: l.accountName || "", lines: [], debit: 0, credit: 0});
    g.lines.push(l);
    g.debit += Number(l.debit) || 0;
    g.credit += Number(l.credit) || 0;
  }
  return Array.from(groups.values()).sort((a, b) => (a.account < b.account ? -1 : a.account > b.account ? 1 : 0));
}

// The company databases of a management pack. choice: the picker's value; companies: [{db, name}]
// the user may see; ticked: the ticked databases; groups: the company groups [{group, member}].
// A group runs over its own members, whether they are kept as databases or company names.
function packDbs(choice, companies, ticked, groups) {
  choice = String(choice || "");
  if (choice.includes(";") || /^paldb/i.test(choice)) return choice.split(";").map((x) => x.trim()).filter(Boolean);
  if (choice.toUpperCase() === "ALL") return companies.map((c) => c.db);
  if (/^G:/i.test(choice)) {
    const name = choice.slice(2);
    const out = [];
    for (const g of groups || []) {
      if (g.group !== name) continue;
      const m = String(g.member || "").trim().toUpperCase();
      const c = companies.find((x) => String(x.db).toUpperCase() === m) || companies.find((x) => String(x.name).toUpperCase() === m);
      if (c && !out.includes(c.db)) out.push(c.db);
    }
    return out;
  }
  return ticked.slice();
}

if (typeof module !== "undefined" && module.exports) {
  module.exports = {periodDates, choiceHomes, showsText, rowKind, rowBold, drillable, closeKeys, byAccount, packDbs, STATEMENTS, LAYOUTS, DETAILS};
}

// ---------------------------------------------------------------------------------------------
// The browser part

if (typeof document !== "undefined") {
(function () {
const S = window.VORA;
const $ = (sel, root) => (root || document).querySelector(sel);
const $$ = (sel, root) => Array.from((root || document).querySelectorAll(sel));

function option(value, label, tip) {
  const o = document.createElement("option");
  o.value = value;
  o.textContent = label;
  if (tip) o.title = tip;
  return o;
}

// The option lists of the filters, kept until the state is reloaded or a group is saved.
async function lists() {
  if (!S.options.lists) S.options.lists = await api("options");
  return S.options.lists;
}

// The companies the user sees, and the ticked ones (all of them when nothing is ticked).
function companies() {
  const co = shownCompanies();
  return Object.assign(co, {nothing: co.ticked.length === 0});
}

function setValue(sel, value) {
  if (value === undefined || value === null) return;
  value = String(value);
  if (!Array.from(sel.options).some((o) => o.value === value)) sel.appendChild(option(value, value));
  sel.value = value;
}

// The company picker, Department, Currency, dates and period links shared by both forms.
function commonFields(form, L) {
  const co = companies();
  const pick = $('[name="company"]', form);
  const n = co.use.length;
  pick.appendChild(option(co.use.map((c) => c.db).join(";"), "Ticked companies (" + n + (n > 1 ? ", consolidated" : "") + ")"));
  for (const o of (L.companyOptions || []).filter((x) => x.kind === 1)) pick.appendChild(option(o.code, o.name));
  pick.appendChild(option("ALL", "All companies (consolidated)"));
  for (const c of co.shown) pick.appendChild(option(c.db, c.name));
  $(".co-ticked", form).innerHTML = (co.nothing ? "Nothing ticked yet." : "Ticked: " + esc(co.ticked.map((c) => c.name).join(", "))) +
    ' <a href="#" class="co-change">Change</a>';
  $(".co-change", form).addEventListener("click", (ev) => { ev.preventDefault(); go("connect"); });
  const dept = $('[name="department"]', form);
  for (const o of L.departments || []) dept.appendChild(option(o.code, o.name));
  if (!Array.from(dept.options).some((o) => o.value === "ALL")) dept.insertBefore(option("ALL", "All departments"), dept.firstChild);
  dept.value = "ALL";
  const cur = $('[name="currencies"], [name="currency"]', form);
  const curs = L.currencies || [{code: "ALL", name: "All currencies"}];
  for (const o of curs) cur.appendChild(option(o.code, o.code === "ALL" ? "All currencies" : o.code + " - " + o.name));
  if (!Array.from(cur.options).some((o) => o.value === "ALL")) cur.insertBefore(option("ALL", "All currencies"), cur.firstChild);
  cur.value = "ALL";
  const first = co.use[0] || {};
  const [from, to] = periodDates("ytd", new Date(), first.yearStart);
  form.startDate.value = from;
  form.finishDate.value = to;
  for (const a of $$(".periods a", form)) {
    a.addEventListener("click", (ev) => {
      ev.preventDefault();
      const [s, f] = periodDates(a.dataset.period, new Date(), first.yearStart);
      form.startDate.value = s;
      form.finishDate.value = f;
      form.dispatchEvent(new Event("change"));
    });
  }
  return co;
}

const COMMON_HTML =
  '<label class="row"><span class="lbl">Companies</span><select name="company"></select></label>' +
  '<p class="row-note co-ticked"></p>' +
  '<label class="row"><span class="lbl">Department</span><select name="department"></select></label>';
const DATES_HTML =
  '<label class="row"><span class="lbl">Start date</span><input type="date" name="startDate"></label>' +
  '<label class="row"><span class="lbl">Finish date</span><input type="date" name="finishDate"></label>' +
  '<p class="row-note periods">' + PERIODS.map((p) => '<a href="#" data-period="' + p.id + '">' + esc(p.label) + "</a>").join(" · ") + "</p>";

async function withLists(el, draw) {
  el.innerHTML = '<div class="card"><p class="note">Loading lists...</p></div>';
  let L;
  try {
    L = await lists();
  } catch (e) {
    el.innerHTML = "";
    const info = errInfo(e.message || String(e), isIT());
    el.appendChild(h('<div class="card lists-error"><p class="err-title"></p><p class="note"></p></div>'));
    $(".err-title", el).textContent = info.title;
    $(".note", el).textContent = info.advice || "";
    return;
  }
  el.innerHTML = "";
  draw(L);
}

// --- Financial Statements ---------------------------------------------------------------------

SCREENS.reports = (el) => withLists(el, (L) => {
  const form = h('<form class="card fs-form" autocomplete="off">' +
    '<label class="row"><span class="lbl">Statement</span><select name="statement">' +
    STATEMENTS.map((s) => '<option value="' + s.code + '">' + esc(s.label) + "</option>").join("") + "</select></label>" +
    COMMON_HTML +
    '<label class="row"><span class="lbl">Currency</span><select name="currencies"></select></label>' +
    '<label class="row" title="How the figures are split across the page"><span class="lbl">Columns</span><select name="columns" title="How the figures are split across the page">' +
    LAYOUTS.map((c) => '<option value="' + c.code + '" title="' + esc(c.tip) + '">' + esc(c.label) + "</option>").join("") + "</select></label>" +
    '<label class="row" title="How much detail under each statement line"><span class="lbl">Detail</span><select name="detail" title="How much detail under each statement line">' +
    DETAILS.map((c) => '<option value="' + c.code + '" title="' + esc(c.tip) + '">' + esc(c.label) + "</option>").join("") + "</select></label>" +
    DATES_HTML +
    '<label class="row check"><input type="checkbox" name="includeZero"> Include zero-balance accounts</label>' +
    '<label class="row check" title="Statement of financial position, one column per currency: adds \'Funding between currencies\' so each currency column balances. Zero in the consolidated column.">' +
    '<input type="checkbox" name="balanceCurrencies"> Balance each currency</label>' +
    '<p class="shows"><b>This report shows:</b> <span class="shows-text"></span></p>' +
    '<div class="btns"><button type="submit" class="btn primary fs-run">Run report</button></div></form>');
  el.appendChild(form);
  const co = commonFields(form, L);
  form.columns.value = "CURRENCY";
  form.detail.value = "0";
  const out = h('<div class="fs-out"></div>');
  el.appendChild(out);

  const sentence = () => {
    const d = form.department.value.trim();
    const dl = d && d !== "ALL" ? form.department.selectedOptions[0].textContent : "";
    const homes = choiceHomes(form.company.value, co.shown);
    const base = homes.length === 1 ? homes[0] : (co.use[0] || {}).homeCurrency || "";
    $(".shows-text", form).textContent = showsText(form.columns.value, form.currencies.value, dl, base, homes.length > 1);
  };
  const params = () => ({
    statement: form.statement.value, company: form.company.value, department: form.department.value.trim(),
    currencies: form.currencies.value, columns: form.columns.value, startDate: form.startDate.value,
    finishDate: form.finishDate.value, detail: Number(form.detail.value), includeZero: form.includeZero.checked,
    balanceCurrencies: form.balanceCurrencies.checked,
  });
  form.addEventListener("change", sentence);
  form.addEventListener("submit", (ev) => {
    ev.preventDefault();
    act($(".fs-run", form), () => run(out, params()), "Running");
  });
  form.detail.addEventListener("change", () => {
    const last = S.lastStatement;
    if (!last || last.params.detail === Number(form.detail.value)) return;
    const p = Object.assign({}, last.params, {detail: Number(form.detail.value)});
    delete p.expand;
    act($(".fs-run", form), () => run(out, p), "Updating");
  });

  const last = S.lastStatement;
  if (last) {
    const p = last.params;
    form.statement.value = p.statement;
    setValue(form.company, p.company);
    setValue(form.department, p.department || "ALL");
    setValue(form.currencies, p.currencies || "ALL");
    form.columns.value = p.columns;
    form.detail.value = String(p.detail);
    form.startDate.value = p.startDate;
    form.finishDate.value = p.finishDate;
    form.includeZero.checked = !!p.includeZero;
    form.balanceCurrencies.checked = !!p.balanceCurrencies;
    showStatement(out, last);
  }
  sentence();
});

async function run(out, p) {
  const s = await api("statement", p);
  S.lastStatement = {params: p, s};
  showStatement(out, S.lastStatement);
}

// The keys of the lines that are open now.
function openKeys(last) {
  const ex = last.params.expand || [];
  if (!ex.includes("*")) return ex.slice();
  return (last.s.rows || []).filter((r) => r.open && r.key).map((r) => r.key);
}

async function reopen(out, expand) {
  const p = Object.assign({}, S.lastStatement.params);
  if (expand.length) p.expand = expand; else delete p.expand;
  document.body.classList.add("busy");
  try {
    await run(out, p);
  } catch (e) {
    showErr(e);
  } finally {
    document.body.classList.remove("busy");
  }
}

function showStatement(out, last) {
  const s = last.s;
  const p = last.params;
  const rows = s.rows || [];
  const cols = s.columns || [];
  const canOpen = rows.some((r) => r.openable);
  out.innerHTML = "";
  const bar = h('<div class="st-bar"><span class="st-hint">Click an amount to see the transactions behind it.' +
    (canOpen ? ' Click <b>+</b> to open a line. <a href="#" class="st-openall">Open all</a> · <a href="#" class="st-closeall">Close all</a>' : "") +
    '</span><span class="st-btns"></span></div>');
  const btns = $(".st-btns", bar);
  // The bank balances window (bank.js) checks the statement's opening and closing cash.
  if (p.statement === "CF_DIRECT" && typeof window.bankBalances === "function") {
    const b = h('<button type="button" class="btn small st-bank" title="Each bank and cash account\'s actual Klipboard balance at the start and the end of the period">Bank and cash accounts</button>');
    b.addEventListener("click", () => window.bankBalances(s, p));
    btns.appendChild(b);
  }
  for (const [cls, label, format] of [["st-pdf", "PDF", "pdf"], ["st-xlsx", "Excel", "xlsx"]]) {
    const b = h('<button type="button" class="btn small ' + cls + '">' + label + "</button>");
    b.addEventListener("click", () => act(b, async () => {
      const a = await api("statement/export", {params: p, format});
      showSaved(a.path);
    }, "Saving"));
    btns.appendChild(b);
  }
  const mail = h('<button type="button" class="btn small st-email">Email</button>');
  mail.addEventListener("click", () => statementEmail(s, p));
  btns.appendChild(mail);
  out.appendChild(bar);
  if (canOpen) {
    $(".st-openall", bar).addEventListener("click", (ev) => { ev.preventDefault(); reopen(out, ["*"]); });
    $(".st-closeall", bar).addEventListener("click", (ev) => { ev.preventDefault(); reopen(out, []); });
  }

  const card = h('<div class="card stmt"><div class="st-head"></div><table class="st-table"><thead></thead><tbody></tbody></table>' +
    '<p class="st-footer"></p></div>');
  const head = $(".st-head", card);
  if (s.logo && /^data:image\//.test(s.logo)) {
    const img = h('<img class="st-logo" alt="">');
    img.src = s.logo;
    head.appendChild(img);
  }
  const line = (cls, text) => {
    if (!text) return;
    const d = h('<div class="' + cls + '"></div>');
    d.textContent = text;
    head.appendChild(d);
  };
  line("st-company", s.companyLabel);
  for (const l of s.letterhead || []) line("st-letter", l);
  line("st-title", s.title);
  line("st-period", s.period);
  line("st-basis", s.basis);
  if (s.warning) line("st-warning warning", s.warning);

  $("thead", card).innerHTML = "<tr><th></th>" + cols.map((c) => '<th class="amt" data-key="' + esc(c.key) + '">' + esc(c.name) + "</th>").join("") + "</tr>";
  const body = $("tbody", card);
  rows.forEach((r, i) => {
    const kind = rowKind(r);
    const tr = document.createElement("tr");
    tr.className = [kind, rowBold(r) ? "bold" : ""].filter(Boolean).join(" ");
    tr.dataset.type = r.type;
    if (r.lineCode) tr.dataset.line = r.lineCode;
    if (r.accountCode) tr.dataset.account = r.accountCode;
    const lab = document.createElement("td");
    lab.className = "lab";
    lab.style.paddingLeft = (8 + 16 * (r.indent || 0)) + "px";
    if (canOpen) {
      const t = h('<span class="tog"></span>');
      if (r.openable) {
        t.textContent = r.open ? "−" : "+";
        t.classList.add("on");
        t.title = r.open ? "Close this line" : "Open this line";
        t.addEventListener("click", () => {
          const open = openKeys(S.lastStatement);
          reopen(out, r.open ? closeKeys(open, r.key) : open.concat([r.key]));
        });
      }
      lab.appendChild(t);
    }
    lab.appendChild(document.createTextNode(r.label || ""));
    tr.appendChild(lab);
    const vals = Array.isArray(r.values) ? r.values : null;
    const drill = vals && drillable(r, p.statement);
    cols.forEach((c, j) => {
      const td = document.createElement("td");
      td.className = "amt";
      if (vals) {
        td.textContent = fmt(vals[j]);
        if (drill) {
          td.classList.add("drill");
          td.addEventListener("click", () => drillWindow(s, p, r, c));
        }
      }
      tr.appendChild(td);
    });
    body.appendChild(tr);
  });
  $(".st-footer", card).textContent = s.footer || "";
  out.appendChild(card);
}

// The e-mail dialog of the statement on screen.
function statementEmail(s, p) {
  const title = String(s.title || "").trim();
  const label = String(s.companyLabel || "").trim();
  const period = String(s.period || "").trim();
  emailDialog({
    title: "report",
    subject: [title, label, period].filter(Boolean).join(" - "),
    what: "the " + (title || "report") + (label ? " for " + label : "") + (period ? " for the period " + period : ""),
    send: (email) => api("statement/export", {params: p, format: "pdf", email}),
  });
}

// --- drill-down ---------------------------------------------------------------------------------

function drillWindow(s, p, r, c) {
  const dp = Object.assign({}, p, {
    lineCode: r.lineCode || "",
    classId: ["C", "K", "A"].includes(r.type) && r.classId != null ? r.classId : null,
    accountCode: r.type === "A" ? r.accountCode || "" : "",
    colKey: c.key,
  });
  delete dp.expand;
  const box = modal('<div class="drill-win"><div class="kicker">Transactions</div><h3 class="dr-label"></h3>' +
    '<div class="chips"></div><p class="dr-info">Reading journals...</p>' +
    '<div class="dr-views" hidden><button type="button" class="tab active" data-view="acc">By account</button>' +
    '<button type="button" class="tab" data-view="all">All lines</button>' +
    '<span class="dr-accl"><a href="#" class="dr-openall">Open all</a> · <a href="#" class="dr-closeall">Close all</a></span></div>' +
    '<div class="dr-table"></div>' +
    '<div class="btns"><button type="button" class="btn dr-pdf" disabled>PDF</button> <button type="button" class="btn dr-xlsx" disabled>Excel</button> ' +
    '<button type="button" class="btn dr-close">Close</button></div></div>');
  box.classList.add("wide");
  $(".dr-label", box).textContent = r.label || "";
  const chips = $(".chips", box);
  for (const t of [c.name, s.period, s.companyLabel]) {
    if (!t) continue;
    const chip = h('<span class="chip"></span>');
    chip.textContent = t;
    chips.appendChild(chip);
  }
  $(".dr-close", box).addEventListener("click", closeModal);
  const st = {view: "acc", open: new Set(), lines: []};
  const tableBox = $(".dr-table", box);

  const money = (v) => '<td class="amt">' + esc(fmt(v)) + "</td>";
  function draw() {
    for (const b of $$(".dr-views .tab", box)) b.classList.toggle("active", b.dataset.view === st.view);
    $(".dr-accl", box).hidden = st.view !== "acc";
    const lines = st.lines;
    let debit = 0, credit = 0;
    for (const l of lines) { debit += Number(l.debit) || 0; credit += Number(l.credit) || 0; }
    let html;
    if (st.view === "acc") {
      html = '<table class="dr-grid by-acc"><thead><tr><th></th><th>Account</th><th>Name</th><th class="amt">Lines</th>' +
        '<th class="amt">Debit</th><th class="amt">Credit</th><th class="amt">Net</th></tr></thead><tbody>';
      for (const g of byAccount(lines)) {
        const open = st.open.has(g.account);
        html += '<tr class="dr-acc" data-account="' + esc(g.account) + '"><td class="tog on">' + (open ? "−" : "+") + "</td><td>" + esc(g.account) +
          "</td><td>" + esc(g.name) + '</td><td class="amt">' + g.lines.length + "</td>" + money(g.debit) + money(g.credit) + money(g.debit - g.credit) + "</tr>";
        if (open) {
          for (const l of g.lines) {
            html += '<tr class="dr-line"><td></td><td>' + esc(fdate(l.date)) + "</td><td>" +
              esc([l.journal, l.reference, l.description].filter((x) => x !== "" && x != null).join(" · ")) + "</td><td></td>" +
              money(l.debit) + money(l.credit) + money((Number(l.debit) || 0) - (Number(l.credit) || 0)) + "</tr>";
          }
        }
      }
      html += '<tr class="total"><td></td><td>Total</td><td></td><td class="amt">' + lines.length + "</td>" + money(debit) + money(credit) +
        money(debit - credit) + "</tr></tbody></table>";
    } else {
      const many = new Set(lines.map((l) => String(l.company).toUpperCase())).size > 1;
      html = '<table class="dr-grid all"><thead><tr><th>Date</th>' + (many ? "<th>Company</th>" : "") +
        '<th>Journal</th><th>Source</th><th>Reference</th><th>Description</th><th>Account</th><th>Name</th><th>Dept</th><th>Cur</th>' +
        '<th class="amt">Debit</th><th class="amt">Credit</th><th class="amt">Original</th><th>User</th></tr></thead><tbody>';
      for (const l of lines) {
        html += "<tr><td>" + esc(fdate(l.date)) + "</td>" + (many ? "<td>" + esc(l.company) + "</td>" : "") +
          "<td>" + esc(l.journal) + "</td><td>" + esc(l.source) + "</td><td>" + esc(l.reference) + "</td><td>" + esc(l.description) +
          "</td><td>" + esc(l.account) + "</td><td>" + esc(l.accountName) + "</td><td>" + (Number(l.dept) < 0 ? "" : esc(l.dept)) +
          "</td><td>" + esc(l.currency) + "</td>" + money(l.debit) + money(l.credit) + money(l.orig) + "<td>" + esc(l.user) + "</td></tr>";
      }
      html += '<tr class="total"><td>Total</td>' + (many ? "<td></td>" : "") + '<td colspan="8"></td>' + money(debit) + money(credit) +
        "<td></td><td></td></tr></tbody></table>";
    }
    tableBox.innerHTML = html;
    for (const tr of $$(".dr-acc", tableBox)) {
      tr.addEventListener("click", () => {
        const a = tr.dataset.account;
        if (st.open.has(a)) st.open.delete(a); else st.open.add(a);
        draw();
      });
    }
  }

  for (const b of $$(".dr-views .tab", box)) b.addEventListener("click", () => { st.view = b.dataset.view; draw(); });
  $(".dr-openall", box).addEventListener("click", (ev) => { ev.preventDefault(); st.open = new Set(byAccount(st.lines).map((g) => g.account)); draw(); });
  $(".dr-closeall", box).addEventListener("click", (ev) => { ev.preventDefault(); st.open.clear(); draw(); });
  for (const [cls, format] of [[".dr-pdf", "pdf"], [".dr-xlsx", "xlsx"]]) {
    const b = $(cls, box);
    b.addEventListener("click", () => act(b, async () => {
      const a = await api("drill", Object.assign({}, dp, {export: format, byAccount: st.view === "acc"}));
      showSaved(a.path);
    }, "Saving"));
  }

  api("drill", dp).then((a) => {
    if (!box.isConnected) return;
    st.lines = (a && a.rows) || [];
    const info = $(".dr-info", box);
    if (st.lines.length === 0) {
      info.textContent = "No journal lines found for this figure in the selected dates.";
      return;
    }
    info.textContent = st.lines.length.toLocaleString("en-US") + " lines" + (st.lines.length >= 20000 ? " (first 20,000)" : "") +
      (p.statement === "BS_IFRS" ? " · movements in the selected dates" : "");
    $(".dr-views", box).hidden = false;
    $(".dr-pdf", box).disabled = false;
    $(".dr-xlsx", box).disabled = false;
    draw();
  }).catch((e) => {
    if (box.isConnected) showErr(e);
  });
}

// --- the management pack ----------------------------------------------------------------------------

SCREENS.pack = (el) => withLists(el, (L) => {
  const form = h('<form class="card pack-form" autocomplete="off"><h2>Excel management pack</h2>' +
    '<p class="note">Cover and contents, dashboard with charts, written commentary, comparative profit or loss and financial position, ' +
    "cash flows, 20 key ratios as live formulas, liquidity and cash-flow analysis, a 12-month trend, Accounts Receivable ageing" +
    " and, optionally, profit or loss by company.</p>" +
    COMMON_HTML +
    '<label class="row"><span class="lbl">Currency</span><select name="currency"></select></label>' +
    DATES_HTML +
    '<label class="row"><span class="lbl">Prepared by</span><input name="preparedBy"></label>' +
    '<label class="row check"><input type="checkbox" name="byCompany"> Profit or loss by company sheet</label>' +
    '<label class="row check"><input type="checkbox" name="withAR" checked> Accounts Receivable ageing sheet</label>' +
    '<div class="btns"><button type="button" class="btn pk-email">Build and email</button> ' +
    '<button type="submit" class="btn primary pk-build">Build pack</button></div>' +
    '<div class="pk-progress" hidden><div class="pk-step"></div><div class="bar"><div class="bar-fill"></div></div></div>' +
    '<p class="pk-result"></p></form>');
  el.appendChild(form);
  const co = commonFields(form, L);
  const btns = [$(".pk-email", form), $(".pk-build", form)];

  async function build(email) {
    let groups = [];
    if (/^G:/i.test(form.company.value)) groups = (await api("groups")).company || [];
    const body = {
      company: form.company.value,
      companyDbs: packDbs(form.company.value, co.shown, co.use.map((c) => c.db), groups),
      department: form.department.value.trim(), currency: form.currency.value,
      startDate: form.startDate.value, finishDate: form.finishDate.value,
      byCompany: form.byCompany.checked, withAR: form.withAR.checked, preparedBy: form.preparedBy.value,
    };
    if (email) body.email = email;
    const result = $(".pk-result", form);
    const prog = $(".pk-progress", form);
    result.textContent = "";
    result.className = "pk-result";
    for (const b of btns) b.disabled = true;
    try {
      const job = await api("pack", body);
      prog.hidden = false;
      try {
        await pollJob(job, 1200, (j) => {
          $(".pk-step", form).textContent = (j.step || "Starting") + " - " + (j.pct || 0) + "%";
          $(".bar-fill", form).style.width = Math.max(0, Math.min(100, j.pct || 0)) + "%";
        });
        result.textContent = email ? "Pack emailed and saved." : "Pack saved.";
      } catch (e) {
        const info = errInfo(e.message || String(e), isIT());
        result.classList.add("error");
        result.textContent = info.title + (info.advice ? " " + info.advice : "");
      }
    } catch (e) {
      showErr(e);
    } finally {
      for (const b of btns) b.disabled = false;
    }
  }

  form.addEventListener("submit", (ev) => {
    ev.preventDefault();
    build(null);
  });
  btns[0].addEventListener("click", () => emailDialog({
    pack: true, title: "management pack", subject: "", what: "the management pack",
    send: (email) => { build(email); return null; },
  }));
});

// --- the groups card of Setup -----------------------------------------------------------------------

async function groupsCard(el) {
  const card = h('<div class="card groups"><h2>Company and department groups</h2><div class="gr-lists"><p class="note">Loading groups...</p></div>' +
    '<div class="btns"><button type="button" class="btn gr-newco">New company group</button> ' +
    '<button type="button" class="btn gr-newdept">New department group</button></div></div>');
  el.appendChild(card);
  let groups = {company: [], department: []};

  const byName = (list) => {
    const m = new Map();
    for (const g of list || []) {
      if (!m.has(g.group)) m.set(g.group, []);
      m.get(g.group).push(g.member);
    }
    return m;
  };
  function show() {
    const box = $(".gr-lists", card);
    box.innerHTML = "";
    let any = false;
    for (const [kind, title] of [["company", "Company groups"], ["department", "Department groups"]]) {
      const m = byName(groups[kind]);
      if (m.size === 0) continue;
      any = true;
      box.appendChild(h("<h3>" + title + "</h3>"));
      for (const [name, members] of m) {
        const row = h('<p class="gr-row" data-kind="' + kind + '"><b></b>: <span></span> <a href="#" class="gr-edit">edit</a></p>');
        row.querySelector("b").textContent = name;
        row.querySelector("span").textContent = members.join(", ");
        row.querySelector(".gr-edit").addEventListener("click", (ev) => { ev.preventDefault(); edit(kind, name, members); });
        box.appendChild(row);
      }
    }
    if (!any) box.innerHTML = '<p class="note">No groups yet.</p>';
  }

  async function edit(kind, name, members) {
    let L = {};
    try { L = await lists(); } catch (e) { if (kind === "department") return showErr(e); }
    const choices = kind === "company"
      ? ((L.companyOptions || []).some((o) => o.kind === 2)
        ? L.companyOptions.filter((o) => o.kind === 2).map((o) => ({value: o.code, label: o.name}))
        : companies().shown.map((c) => ({value: c.db, label: c.name})))
      : (L.departments || []).filter((o) => o.kind === 2).map((o) => ({value: o.code, label: o.name}));
    const held = (members || []).map((m) => String(m));
    const box = modal('<h3>' + (kind === "company" ? "Company group" : "Department group") + '</h3>' +
      '<label class="row"><span class="lbl">Group name</span><input name="groupName"></label><div class="gr-choices"></div>' +
      '<p class="note">Untick everything and save to delete the group.</p>' +
      '<div class="btns"><button type="button" class="btn gr-cancel">Cancel</button> <button type="button" class="btn primary gr-save">Save</button></div>', true);
    box.querySelector('[name="groupName"]').value = name || "";
    const list = $(".gr-choices", box);
    for (const c of choices) {
      const l = h('<label class="row check gr-choice"><input type="checkbox"> <span></span></label>');
      const input = l.querySelector("input");
      input.value = c.value;
      input.checked = held.includes(c.value) || held.some((m) => m.toUpperCase() === String(c.label).toUpperCase());
      l.querySelector("span").textContent = c.label;
      list.appendChild(l);
    }
    $(".gr-cancel", box).addEventListener("click", closeModal);
    const save = $(".gr-save", box);
    save.addEventListener("click", () => act(save, async () => {
      const ticked = $$(".gr-choices input", box).filter((i) => i.checked).map((i) => i.value);
      const a = await api("groups", {Kind: kind, Name: box.querySelector('[name="groupName"]').value, Members: ticked});
      closeModal();
      S.options = {};
      groups = a;
      show();
      toast("Group saved");
    }, "Saving"));
  }

  $(".gr-newco", card).addEventListener("click", () => edit("company", "", []));
  $(".gr-newdept", card).addEventListener("click", () => edit("department", "", []));
  try {
    groups = await api("groups");
    show();
  } catch (e) {
    $(".gr-lists", card).innerHTML = "";
    const p = h('<p class="note gr-error"></p>');
    p.textContent = errInfo(e.message || String(e), isIT()).title;
    $(".gr-lists", card).appendChild(p);
  }
}

Object.assign(window, {groupsCard});
})();
}
