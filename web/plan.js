// The planning screens: Budget Against Actual with its workbook template and import, Consolidation
// with Eliminations, and the VAT Working Papers.
//
// The top part has no browser in it, so that Node's test runner can load it (tests/web).
"use strict";

// A variance percentage as the budget table shows it: "+12.5%", "-3.0%", or "" on a zero budget.
function budgetPct(pct, budget) {
  if (!Number(budget)) return "";
  const v = Number(pct) || 0;
  return (v > 0 ? "+" : "") + v.toFixed(1) + "%";
}

// The label of a comparison row: accounts as code and name (with "(no budget)" when it has actuals
// but no budget line), line subtotals as "Total revenue", profit totals in capitals.
function budgetLabel(r) {
  if (r.kind === "L") return "Total " + String(r.name || "").toLowerCase();
  if (r.kind === "T") return String(r.name || "").toUpperCase();
  let s = r.code + " " + (r.name || "");
  if (r.noBudget && (Number(r.actual) || Number(r.ytdActual))) s += " (no budget)";
  return s;
}

// The last day of the month before the given date, as YYYY-MM-DD.
function lastMonthEnd(d) {
  const e = new Date(d.getFullYear(), d.getMonth(), 0);
  const p = (n) => String(n).padStart(2, "0");
  return e.getFullYear() + "-" + p(e.getMonth() + 1) + "-" + p(e.getDate());
}

// A week start "2026-11-30" as the forecast's column heading, "30 Nov".
function cashWeekLabel(iso) {
  const p = /^(\d{4})-(\d{2})-(\d{2})/.exec(String(iso || ""));
  if (!p) return String(iso || "");
  return Number(p[3]) + " " + ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"][Number(p[2]) - 1];
}

// The assumptions to send from the form's values over the last answer's: empty boxes count as 0
// (1 for the weeks and the day), and rows without a name or an amount are left out.
function cashSettingsFrom(last, v) {
  const n = (x, d) => {
    const t = String(x == null ? "" : x).replace(/,/g, "").trim();
    if (t === "") return d;
    const r = Number(t);
    return isFinite(r) ? r : d;
  };
  const regular = [];
  for (const r of v.rows || []) {
    const name = String(r.name || "").trim();
    const amount = n(r.amount, 0);
    if (!name || !amount) continue;
    regular.push({name, currency: String(r.currency || "").trim().toUpperCase() || "USD", amount,
      in: r.type === "Receipt", every: r.every === "week" ? "week" : "month", day: Math.trunc(n(r.day, 1)) || 1});
  }
  return Object.assign({}, (last && last.settings) || {}, {
    overduePct: n(v.overduePct, 0), overdueWeeks: Math.trunc(n(v.overdueWeeks, 1)), latePayDays: Math.trunc(n(v.latePayDays, 0)),
    payOverdueWeek1: !!v.payOverdueWeek1, regular,
  });
}

if (typeof module !== "undefined" && module.exports) {
  module.exports = {budgetPct, budgetLabel, lastMonthEnd, cashWeekLabel, cashSettingsFrom};
}

// --- Consolidation: the page's pure parts ---

// The one message over a consolidation's result. Without the eliminations column (the companies
// keep different home currencies) nothing was taken out, so nothing can net off.
function consolMessage(elim, fmtAmount, columns) {
  const e = elim || {};
  if (columns && !columns.some((c) => c.key === "~ELIM")) {
    return "The eliminations are left out: the companies keep their books in different home currencies, " +
      "and amounts in different currencies are never added up.";
  }
  if (!Number(e.ticked)) return "No intercompany accounts are ticked yet: tick them below and click Save.";
  if (Math.abs(Number(e.imbalance) || 0) >= 0.01) {
    return "The eliminations do not net off: " + fmtAmount(Number(e.imbalance)) + " on " +
      (e.checkLine === "NA" ? "net assets" : "profit") +
      ". Both sides of every intercompany balance must be ticked and agree. See the reconciliation below.";
  }
  return "The intercompany accounts net off.";
}

// The first day of the financial year running on the day, for a company's year start (any date
// of the year's first month; empty or the zero time: January).
function consolYearStart(yearStart, day) {
  const m = /^(\d{4})-(\d{2})/.exec(String(yearStart || ""));
  const month = m && Number(m[1]) > 1 ? Number(m[2]) : 1;
  let y = day.getFullYear();
  if (month > day.getMonth() + 1) y -= 1;
  return y + "-" + String(month).padStart(2, "0") + "-01";
}

// The e-mail subject of a consolidated statement.
function consolSubject(from, to) {
  return "Consolidated statement" + (from && to ? " - " + from + " to " + to : "");
}

// The ticks to save: for each company column, its key with the ticked account codes.
function consolTicks(columns, ticked) {
  const ic = {};
  for (const c of columns || []) {
    if (String(c.key).startsWith("~")) continue;
    ic[c.key] = (ticked[c.key] || []).slice();
  }
  return ic;
}

if (typeof module !== "undefined" && module.exports) {
  Object.assign(module.exports, {consolMessage, consolYearStart, consolSubject, consolTicks});
}

// ---------------------------------------------------------------------------------------------
// The browser part

if (typeof document !== "undefined") {
(function () {
const S = window.VORA;
const $ = (sel, root) => (root || document).querySelector(sel);

// The file's bytes as standard base64.
function fileBase64(file) {
  return new Promise((resolve, reject) => {
    const rd = new FileReader();
    rd.onload = () => {
      const s = String(rd.result || "");
      resolve(s.slice(s.indexOf(",") + 1));
    };
    rd.onerror = () => reject(new Error("Could not read the file"));
    rd.readAsDataURL(file);
  });
}

const neg = (x) => (Number(x) < -0.005 ? " neg" : "");

function budgetResult(out, r) {
  const b = r.bva || {};
  out.innerHTML = "";
  const card = h('<div class="card bud-result"><p class="bud-info"></p></div>');
  $(".bud-info", card).textContent = r.company + " - " + ((r.months || [])[r.month - 1] || "") + " (month " + r.month +
    " of the year starting " + fdate(r.start) + "), in " + r.homeCurrency;
  if (r.warning) {
    const w = h('<p class="warning bud-warning"></p>');
    w.textContent = r.warning;
    card.appendChild(w);
  }
  if (!b.budgeted) {
    card.appendChild(h('<p class="warning bud-nobudget">There is no budget for this year yet. Download the template above, fill it in and import it.</p>'));
  } else if (b.missing > 0) {
    const w = h('<p class="warning bud-missing"></p>');
    w.textContent = b.missing + " account(s) have actual figures but no budget line.";
    card.appendChild(w);
  }
  const tbl = h('<table class="dr-grid bud-table"><thead><tr><th>Account</th><th class="amt">Month actual</th>' +
    '<th class="amt">Budget</th><th class="amt">Variance</th><th class="amt">%</th><th class="amt">YTD actual</th>' +
    '<th class="amt">YTD budget</th><th class="amt">Variance</th><th class="amt">%</th><th class="amt">Year budget</th>' +
    "</tr></thead><tbody></tbody></table>");
  const amt = (x, cls) => '<td class="amt' + (cls || "") + '">' + esc(fmt(x)) + "</td>";
  const pc = (p, bud) => '<td class="amt' + (Number(bud) ? neg(p) : "") + '">' + esc(budgetPct(p, bud)) + "</td>";
  $("tbody", tbl).innerHTML = (b.rows || []).map((x) => {
    const cls = x.kind === "A" ? "bud-acct" : x.kind === "L" ? "subtotal" : "total";
    const label = x.kind === "T" ? "<b>" + esc(budgetLabel(x)) + "</b>" : esc(budgetLabel(x));
    return '<tr class="' + cls + '"><td' + (x.kind === "A" ? ' class="indent"' : "") + ">" + label + "</td>" +
      amt(x.actual) + amt(x.budget) + amt(x.variance, neg(x.variance)) + pc(x.varPct, x.budget) +
      amt(x.ytdActual) + amt(x.ytdBudget) + amt(x.ytdVariance, neg(x.ytdVariance)) + pc(x.ytdVarPct, x.ytdBudget) +
      amt(x.annualBudget) + "</tr>";
  }).join("");
  card.appendChild(tbl);
  if (b.unused && b.unused.length) {
    const p = h('<p class="note bud-unused"></p>');
    p.textContent = "Budgeted but not on the income statement: " + b.unused.join(", ");
    card.appendChild(p);
  }
  out.appendChild(card);
}

SCREENS.budget = (el) => {
  const co = shownCompanies();
  const last = S.lastBudget;
  const form = h('<form class="card bud-form" autocomplete="off">' +
    '<label class="row"><span class="lbl">Company</span><select name="db"></select></label>' +
    '<label class="row"><span class="lbl">Month ending</span><input type="date" name="asAt"></label>' +
    '<div class="btns"><button type="button" class="btn bud-xlsx">Excel</button> ' +
    '<button type="button" class="btn bud-pdf">PDF</button> <button type="button" class="btn bud-email">Email</button> ' +
    '<button type="submit" class="btn primary bud-run">Run</button></div>' +
    '<p class="note">Variance is positive when the result is better than budget: more income, or lower costs.</p></form>');
  chooseCompany(form.db, co, last);
  form.asAt.value = last ? last.to : lastMonthEnd(new Date());

  const bud = h('<div class="card bud-budget"><h3>Budget</h3>' +
    '<label class="row"><span class="lbl">Financial year starting in</span><input type="number" name="year" min="2000" max="2100" step="1"></label>' +
    '<label class="row"><span class="lbl">Last year\'s figures plus (%)</span><input type="number" name="pct" step="0.5" value="0"></label>' +
    '<div class="btns"><button type="button" class="btn bud-template">Download template</button> ' +
    '<button type="button" class="btn bud-current">Download current budget</button></div>' +
    '<label class="row"><span class="lbl">Filled-in budget</span><input type="file" name="file" accept=".xlsx"></label>' +
    '<div class="btns"><button type="button" class="btn bud-import">Import</button></div>' +
    '<p class="note">Importing replaces the whole budget of that year.</p></div>');
  const year = $('[name="year"]', bud);
  year.value = last ? last.year : new Date().getFullYear();
  const out = h('<div class="bud-out"></div>');
  el.appendChild(form);
  el.appendChild(bud);
  el.appendChild(out);
  if (last) budgetResult(out, last);

  const body = () => ({db: form.db.value, asAt: form.asAt.value});
  form.addEventListener("submit", (ev) => {
    ev.preventDefault();
    act($(".bud-run", form), async () => {
      const r = await api("budget/run", body());
      S.lastBudget = r;
      budgetResult(out, r);
    }, "Reading Klipboard");
  });
  exportButtons(form, "bud", (format) => api("budget/export", Object.assign(body(), {format})));
  $(".bud-email", form).addEventListener("click", () => {
    const b = body();
    const c = co.shown.find((x) => x.db === b.db);
    emailDialog({
      title: "Budget Against Actual", route: "budget/export", body,
      subject: ["Budget Against Actual", c ? c.name : b.db, fdate(b.asAt)].join(" - "), what: "the budget against actual",
    });
  });
  const yearOf = () => Number(year.value) || 0;
  $(".bud-template", bud).addEventListener("click", (ev) => act(ev.currentTarget, async () => {
    const a = await api("budget/template", {db: form.db.value, year: yearOf(), pct: Number($('[name="pct"]', bud).value) || 0, source: "actual"});
    showSaved(a.path);
  }, "Building the template"));
  $(".bud-current", bud).addEventListener("click", (ev) => act(ev.currentTarget, async () => {
    const a = await api("budget/template", {db: form.db.value, year: yearOf(), source: "budget"});
    showSaved(a.path);
  }, "Building the file"));
  $(".bud-import", bud).addEventListener("click", (ev) => {
    const file = $('[name="file"]', bud).files[0];
    if (!file) return toast("Choose the budget file first");
    act(ev.currentTarget, async () => {
      let data;
      try {
        data = await fileBase64(file);
      } catch (e) {
        throw new Error("Could not read the file");
      }
      const a = await api("budget/import", {db: form.db.value, year: yearOf(), data});
      toast("Budget saved: " + a.accounts + " accounts");
      if (a.problems && a.problems.length) {
        const box = modal('<h3>Some cells were not numbers</h3><p>These rows were skipped:</p><ul class="bud-problems"></ul>' +
          '<div class="btns"><button type="button" class="btn primary bud-ok">OK</button></div>');
        for (const p of a.problems) {
          const li = document.createElement("li");
          li.textContent = p;
          $(".bud-problems", box).appendChild(li);
        }
        $(".bud-ok", box).addEventListener("click", closeModal);
      }
    }, "Importing");
  });
};

// --- Consolidation with Eliminations ----------------------------------------------------------

const CONSOL_STATEMENTS = [["IS_KLIP", "Income statement (Klipboard style)"],
  ["IS_IFRS", "Statement of profit or loss (IFRS)"], ["BS_IFRS", "Statement of financial position"]];

// The company picker of the report screens: the ticked companies, the company groups, all
// companies or one company.
function consolCompanies(select, co, groups, keep) {
  const opt = (value, text) => {
    const o = document.createElement("option");
    o.value = value;
    o.textContent = text;
    select.appendChild(o);
  };
  select.innerHTML = "";
  const n = co.use.length;
  opt(co.use.map((c) => c.db).join(";"), "Ticked companies (" + n + (n > 1 ? ", consolidated" : "") + ")");
  for (const g of groups || []) opt(g.code, g.name);
  opt("ALL", "All companies (consolidated)");
  for (const c of co.shown) opt(c.db, c.name);
  if (keep && Array.from(select.options).some((o) => o.value === keep)) select.value = keep;
}

function consolTable(s) {
  const cols = s.columns || [];
  const tbl = h('<div class="stmt"><table class="st-table cs-table"><thead></thead><tbody></tbody></table></div>');
  $("thead", tbl).innerHTML = "<tr><th></th>" + cols.map((c) => '<th class="amt' + (c.key === "~AFTER" ? " cs-after" : "") +
    '" data-key="' + esc(c.key) + '">' + esc(c.name) + "</th>").join("") + "</tr>";
  $("tbody", tbl).innerHTML = (s.rows || []).map((r) => {
    const vals = Array.isArray(r.values) ? r.values : null;
    const kind = r.type === "T" ? "total" : r.type === "U" || r.type === "L" ? "subtotal" : "";
    const bold = r.bold || !vals;
    const cells = cols.map((c, j) => {
      const after = c.key === "~AFTER";
      const v = vals && j < vals.length ? esc(fmt(vals[j])) : "";
      return '<td class="amt' + (after ? " cs-after" : "") + '">' + (after && v ? "<b>" + v + "</b>" : v) + "</td>";
    }).join("");
    return '<tr class="' + [kind, bold ? "bold" : ""].filter(Boolean).join(" ") + '" data-type="' + esc(r.type) +
      '" data-line="' + esc(r.lineCode || "") + '" data-account="' + esc(r.accountCode || "") + '">' +
      '<td class="lab" style="padding-left:' + (8 + 16 * (r.indent || 0)) + 'px">' + esc(r.label || "") + "</td>" + cells + "</tr>";
  }).join("");
  return tbl;
}

function consolResult(out, r, save) {
  out.innerHTML = "";
  const s = r.statement || {};
  const e = r.elim || {};
  const card = h('<div class="card cs-result"><p class="cs-info"></p></div>');
  $(".cs-info", card).textContent = [s.companyLabel, s.period].filter(Boolean).join(" - ");
  if (s.warning) {
    const w = h('<p class="warning cs-warning"></p>');
    w.textContent = s.warning;
    card.appendChild(w);
  }
  const eliminated = (s.columns || []).some((c) => c.key === "~ELIM");
  const ok = eliminated && Number(e.ticked) && Math.abs(Number(e.imbalance) || 0) < 0.01;
  const msg = h('<p class="cs-message ' + (ok ? "note" : "warning") + '"></p>');
  msg.textContent = consolMessage(e, fmt, s.columns);
  card.appendChild(msg);
  card.appendChild(consolTable(s));
  out.appendChild(card);

  if ((e.lines || []).length) {
    const rec = h('<div class="card cs-rec"><h3>Intercompany reconciliation</h3><table class="dr-grid"><thead><tr><th>Company</th>' +
      '<th>Account</th><th>Line</th><th class="amt">Amount</th></tr></thead><tbody></tbody></table></div>');
    $("tbody", rec).innerHTML = e.lines.map((l) => "<tr><td>" + esc(l.company) + "</td><td>" + esc(l.name) + "</td><td>" +
      esc(l.line) + '</td><td class="amt">' + esc(fmt(l.amount)) + "</td></tr>").join("");
    out.appendChild(rec);
  }

  const cols = (s.columns || []).map((c, i) => Object.assign({i}, c)).filter((c) => !String(c.key).startsWith("~"));
  const ticks = {};
  for (const [k, v] of Object.entries(r.ic || {})) ticks[String(k).toUpperCase()] = new Set((v || []).map((x) => String(x).trim().toUpperCase()));
  const acc = h('<div class="card cs-accounts"><h3>Intercompany accounts</h3>' +
    '<p class="note">Tick, for each company, the accounts it holds with other companies of the group: loans and current accounts ' +
    "between them, intercompany sales and purchases, management fees.</p><div class=\"cs-cos\"></div>" +
    '<div class="btns"><button type="button" class="btn primary cs-save">Save and recalculate</button></div></div>');
  for (const c of cols) {
    const mine = ticks[String(c.key).toUpperCase()] || new Set();
    const rows = (s.rows || []).filter((x) => x.type === "A" && Array.isArray(x.values) &&
      ((Number(x.values[c.i]) || 0) !== 0 || mine.has(String(x.accountCode).toUpperCase())));
    const box = h('<div class="cs-co"><h4></h4><table class="dr-grid"><tbody></tbody></table></div>');
    box.dataset.key = c.key;
    $("h4", box).textContent = c.name;
    $("tbody", box).innerHTML = rows.map((x) => '<tr data-code="' + esc(x.accountCode) + '"><td><input type="checkbox" class="cs-tick"' +
      (mine.has(String(x.accountCode).toUpperCase()) ? " checked" : "") + "></td><td>" + esc(x.label) + '</td><td class="amt">' +
      esc(fmt(x.values[c.i])) + "</td></tr>").join("");
    $(".cs-cos", acc).appendChild(box);
  }
  $(".cs-save", acc).addEventListener("click", (ev) => {
    const picked = {};
    for (const box of acc.querySelectorAll(".cs-co")) {
      picked[box.dataset.key] = Array.from(box.querySelectorAll("tr")).filter((tr) => $(".cs-tick", tr).checked).map((tr) => tr.dataset.code);
    }
    act(ev.currentTarget, () => save(consolTicks(s.columns, picked)), "Recalculating");
  });
  out.appendChild(acc);
}

SCREENS.consol = (el) => {
  const co = shownCompanies();
  const last = S.lastConsol;
  const form = h('<form class="card cs-form" autocomplete="off">' +
    '<label class="row"><span class="lbl">Companies</span><select name="company"></select></label>' +
    '<label class="row"><span class="lbl">Statement</span><select name="statement">' +
    CONSOL_STATEMENTS.map(([v, t]) => '<option value="' + v + '">' + esc(t) + "</option>").join("") + "</select></label>" +
    '<label class="row"><span class="lbl">From</span><input type="date" name="from"></label>' +
    '<label class="row"><span class="lbl">To</span><input type="date" name="to"></label>' +
    '<div class="btns"><button type="button" class="btn cs-xlsx">Excel</button> <button type="button" class="btn cs-pdf">PDF</button> ' +
    '<button type="button" class="btn cs-email">Email</button> <button type="submit" class="btn primary cs-run">Run</button></div>' +
    '<p class="note">One column per company, the consolidated total, the eliminations and the group after eliminations. ' +
    "Tick each company's intercompany accounts under the statement and save: their amounts are taken out of the group figure.</p></form>");
  const lp = last && last.statement && last.statement.params;
  consolCompanies(form.company, co, [], lp && lp.company);
  api("options").then((L) => {
    const keep = form.company.value;
    consolCompanies(form.company, co, (L.companyOptions || []).filter((x) => x.kind === 1), lp ? lp.company : keep);
  }).catch(() => {});
  if (lp) form.statement.value = lp.statement;
  form.from.value = lp ? lp.startDate : consolYearStart((co.use[0] || {}).yearStart, new Date());
  form.to.value = lp ? lp.finishDate : lastMonthEnd(new Date());
  const out = h('<div class="cs-out"></div>');
  el.appendChild(form);
  el.appendChild(out);
  const body = () => ({company: form.company.value, statement: form.statement.value, from: form.from.value, to: form.to.value});
  const show = (r) => {
    S.lastConsol = r;
    consolResult(out, r, async (ic) => show(await api("consol/run", Object.assign(body(), {ic}))));
  };
  if (last) show(last);
  form.addEventListener("submit", (ev) => {
    ev.preventDefault();
    act($(".cs-run", form), async () => show(await api("consol/run", body())), "Reading Klipboard");
  });
  for (const [cls, format] of [[".cs-xlsx", "xlsx"], [".cs-pdf", "pdf"]]) {
    const btn = $(cls, form);
    btn.addEventListener("click", () => act(btn, async () => {
      const a = await api("consol/export", Object.assign(body(), {format}));
      showSaved(a.path);
    }, "Saving"));
  }
  $(".cs-email", form).addEventListener("click", () => {
    const b = body();
    emailDialog({title: "Consolidated statement", route: "consol/export", body,
      subject: consolSubject(b.from, b.to), what: "the consolidated statement"});
  });
};

// --- VAT Working Papers ---------------------------------------------------------------------

function vatResult(out, r, save) {
  out.innerHTML = "";
  const st = r.settings || {};
  const card = h('<div class="card vat-result"><p class="vat-info"></p></div>');
  $(".vat-info", card).textContent = r.company + " - VAT period " + fdate(r.from) + " to " + fdate(r.to) +
    " (category " + st.category + "), in " + r.homeCurrency;
  for (const n of r.notes || []) {
    const w = h('<p class="warning vat-note"></p>');
    w.textContent = n;
    card.appendChild(w);
  }
  if (!(r.months || []).length && !(r.balance || []).length && !(r.income || []).length) {
    const w = h('<p class="warning vat-empty"></p>');
    w.textContent = r.company + " has nothing posted in Klipboard for this VAT period, so there is nothing to work out. Check the company and the date.";
    card.appendChild(w);
  }
  const amt = (x, cls) => '<td class="amt' + (cls || "") + '">' + esc(fmt(x)) + "</td>";
  const tbl = h('<table class="dr-grid vat-months"><thead><tr><th>Month</th><th class="amt">Rate</th><th class="amt">Standard-rated income</th>' +
    '<th class="amt">Zero-rated / exempt</th><th class="amt">Expected output VAT</th><th class="amt">Output VAT per ledger</th>' +
    '<th class="amt">Difference</th><th class="amt">Input VAT</th><th class="amt">Net VAT per ledger</th></tr></thead><tbody></tbody></table>');
  const t = r.total || {};
  $("tbody", tbl).innerHTML = (r.months || []).map((m) => "<tr><td>" + esc(m.month) + (m.flag ? ' <span class="chip small vat-check">check</span>' : "") +
    '</td><td class="amt">' + Number(m.rate).toFixed(1) + "%</td>" + amt(m.stdIncome) + amt(m.otherIncome) + amt(m.expected) + amt(m.output) +
    amt(m.difference, m.flag ? " neg" : "") + amt(m.input) + amt(m.net) + "</tr>").join("") +
    '<tr class="total"><td>Period</td><td></td>' + amt(t.stdIncome) + amt(t.otherIncome) + amt(t.expected) + amt(t.output) +
    amt(t.difference) + amt(t.input) + amt(t.net) + "</tr>";
  card.appendChild(tbl);
  card.appendChild(h('<p class="note">Output VAT is the credits and input VAT the debits on the ticked VAT accounts, so payments to ZIMRA are left out. ' +
    "Fiscalisation is compared with the fiscal device's Z reports, not here.</p>"));
  out.appendChild(card);

  const set = h('<div class="card vat-settings"><h3>Settings for this company</h3>' +
    '<label class="row"><span class="lbl">VAT category</span><select name="category"><option value="A">A - two months ending Jan, Mar, May...</option>' +
    '<option value="B">B - two months ending Feb, Apr, Jun...</option><option value="C">C - monthly</option></select></label>' +
    '<label class="row"><span class="lbl">Rate (blank = 15% to 2025, 15.5% from 2026)</span><input name="rate"></label>' +
    '<div class="btns"><button type="button" class="btn primary vat-save">Save and recalculate</button></div>' +
    '<h4>VAT accounts</h4><table class="dr-grid vat-accounts"><thead><tr><th>Output</th><th>Input</th><th>Account</th><th class="amt">Balance</th></tr></thead><tbody></tbody></table>' +
    '<h4>Income accounts</h4><table class="dr-grid vat-income"><thead><tr><th>Not standard</th><th>Account</th><th class="amt">Period amount</th></tr></thead><tbody></tbody></table></div>');
  $('[name="category"]', set).value = ["A", "B"].includes(String(st.category).toUpperCase()) ? String(st.category).toUpperCase() : "C";
  $('[name="rate"]', set).value = st.rate > 0 ? st.rate : "";
  const up = (list) => new Set((list || []).map((x) => String(x).toUpperCase()));
  const outs = up(st.output), ins = up(st.input), non = up(st.nonStd);
  const shownAcct = (r.balance || []).filter((a) => a.suggested || a.ticked || /tax|vat|zimra/i.test(a.name) || ["TOP", "OCA", "CTL"].includes(a.line));
  $(".vat-accounts tbody", set).innerHTML = shownAcct.map((a) => '<tr data-code="' + esc(a.code) + '"><td><input type="checkbox" class="vat-out"' +
    (outs.has(String(a.code).toUpperCase()) ? " checked" : "") + '></td><td><input type="checkbox" class="vat-in"' +
    (ins.has(String(a.code).toUpperCase()) ? " checked" : "") + "></td><td>" + esc(a.code + " " + a.name) + "</td>" + amt(a.amount) + "</tr>").join("");
  $(".vat-income tbody", set).innerHTML = (r.income || []).map((a) => '<tr data-code="' + esc(a.code) + '"><td><input type="checkbox" class="vat-non"' +
    (non.has(String(a.code).toUpperCase()) ? " checked" : "") + "></td><td>" + esc(a.code + " " + a.name) +
    (a.suggested && !a.ticked ? ' <span class="note">(suggested)</span>' : "") + "</td>" + amt(a.amount) + "</tr>").join("");
  const ticked = (cls) => Array.from(set.querySelectorAll("tbody tr")).filter((tr) => { const b = $(cls, tr); return b && b.checked; }).map((tr) => tr.dataset.code);
  $(".vat-save", set).addEventListener("click", (ev) => act(ev.currentTarget, () => save({
    category: $('[name="category"]', set).value, rate: Number(String($('[name="rate"]', set).value).replace(/,/g, "")) || 0,
    output: ticked(".vat-out"), input: ticked(".vat-in"), nonStd: ticked(".vat-non"),
  }), "Recalculating"));
  out.appendChild(set);
}

SCREENS.vat = (el) => {
  const co = shownCompanies();
  const last = S.lastVAT;
  const form = h('<form class="card vat-form" autocomplete="off">' +
    '<label class="row"><span class="lbl">Company</span><select name="db"></select></label>' +
    '<label class="row"><span class="lbl">A date in the VAT period</span><input type="date" name="asAt"></label>' +
    '<div class="btns"><button type="button" class="btn vat-xlsx">Excel</button> <button type="button" class="btn vat-pdf">PDF</button> ' +
    '<button type="button" class="btn vat-email">Email</button> <button type="submit" class="btn primary vat-run">Run</button></div>' +
    '<p class="note">Month by month for the VAT period: income, the output VAT it should carry, the output and input VAT in the ledger, ' +
    "and the differences to look into. Working papers to check the return, not the return itself.</p></form>");
  chooseCompany(form.db, co, last);
  form.asAt.value = last ? last.to : lastMonthEnd(new Date());
  const out = h('<div class="vat-out"></div>');
  el.appendChild(form);
  el.appendChild(out);
  const body = () => ({db: form.db.value, asAt: form.asAt.value});
  const show = (r) => {
    S.lastVAT = r;
    vatResult(out, r, async (settings) => {
      const b = body();
      const same = String(b.db).toUpperCase() === String(r.db).toUpperCase();
      show(await api("vat/run", same ? Object.assign(b, {settings}) : b));
    });
  };
  if (last) show(last);
  form.addEventListener("submit", (ev) => {
    ev.preventDefault();
    act($(".vat-run", form), async () => show(await api("vat/run", body())), "Reading Klipboard");
  });
  exportButtons(form, "vat", (format) => api("vat/export", Object.assign(body(), {format})));
  $(".vat-email", form).addEventListener("click", () => {
    const b = body();
    const c = co.shown.find((x) => x.db === b.db);
    emailDialog({title: "VAT Working Papers", route: "vat/export", body,
      subject: ["VAT Working Papers", c ? c.name : b.db, fdate(b.asAt)].join(" - "), what: "the VAT working papers"});
  });
};
// --- Cash Flow Forecast (13 weeks) -------------------------------------------------------------

function cashResult(out, r) {
  out.innerHTML = "";
  const f = r.forecast || {};
  const info = h('<div class="card cf-result"><p class="cf-info"></p></div>');
  $(".cf-info", info).textContent = r.company + " from " + fdate(r.asAt) + ", weeks start on Monday";
  if (!(f.currencies || []).length) {
    info.appendChild(h('<p class="note cf-empty">Nothing to forecast: no cash or bank balance, no open customer or supplier documents and no regular items.</p>'));
  }
  out.appendChild(info);
  const amt = (x, cls) => '<td class="amt' + (cls || "") + '">' + esc(fmt(x)) + "</td>";
  for (const c of f.currencies || []) {
    const card = h('<div class="card cf-cur"><h3></h3></div>');
    card.dataset.cur = c.currency;
    $("h3", card).textContent = c.currency;
    if (c.lowWeek) {
      const w = h('<p class="warning cf-low"></p>');
      w.textContent = c.currency + ": cash goes below zero in week " + c.lowWeek + " (lowest " + fmt(c.lowest) + ").";
      card.appendChild(w);
    }
    const tbl = h('<div class="cf-scroll"><table class="dr-grid cf-table"><thead><tr></tr></thead><tbody></tbody></table></div>');
    $("thead tr", tbl).innerHTML = "<th>Line</th>" + (f.weekStarts || []).map((w) => '<th class="amt">' + esc(cashWeekLabel(w)) + "</th>").join("") +
      '<th class="amt">13 weeks</th>';
    $("tbody", tbl).innerHTML = (c.lines || []).map((l) => {
      const cls = l.kind === "open" || l.kind === "close" ? "total" : l.kind === "net" ? "subtotal" : "";
      const red = (x) => (l.kind === "close" && Number(x) < -0.005 ? " neg" : "");
      return '<tr class="' + cls + '" data-kind="' + esc(l.kind) + '"><td>' + esc(l.name) + "</td>" +
        (l.weeks || []).map((x) => amt(x, red(x))).join("") + amt(l.total, red(l.total)) + "</tr>";
    }).join("");
    card.appendChild(tbl);
    out.appendChild(card);
  }
}

function cashAssumptions(el, r, save) {
  const st = r.settings || {};
  const card = h('<div class="card cf-settings"><h3>Assumptions</h3>' +
    '<label class="row"><span class="lbl">Overdue receivables expected in (%)</span><input type="number" name="overduePct" min="0" max="100" step="1"></label>' +
    '<label class="row"><span class="lbl">spread over (weeks)</span><input type="number" name="overdueWeeks" min="1" max="13" step="1"></label>' +
    '<label class="row"><span class="lbl">Customers usually pay (days late)</span><input type="number" name="latePayDays" min="0" max="120" step="1"></label>' +
    '<label class="row"><input type="checkbox" name="payOverdueWeek1"> Pay overdue suppliers in week 1</label>' +
    "<h4>Regular receipts and payments</h4>" +
    '<table class="dr-grid cf-regular"><thead><tr><th>Name</th><th>Type</th><th>Currency</th><th class="amt">Amount</th><th>Every</th><th>Day</th><th></th></tr></thead><tbody></tbody></table>' +
    '<p class="note">Monthly: day of the month (31 = last day). Weekly: 1 Monday to 7 Sunday.</p>' +
    '<div class="btns"><button type="button" class="btn cf-add">Add a line</button> ' +
    '<button type="button" class="btn primary cf-save">Save and recalculate</button></div></div>');
  $('[name="overduePct"]', card).value = st.overduePct != null ? st.overduePct : 80;
  $('[name="overdueWeeks"]', card).value = st.overdueWeeks != null ? st.overdueWeeks : 4;
  $('[name="latePayDays"]', card).value = st.latePayDays != null ? st.latePayDays : 0;
  $('[name="payOverdueWeek1"]', card).checked = st.payOverdueWeek1 !== false;
  const body = $(".cf-regular tbody", card);
  const addRow = (x) => {
    const tr = h('<tr class="cf-row"><td><input name="name"></td><td><select name="type"><option>Payment</option><option>Receipt</option></select></td>' +
      '<td><input name="currency" size="5"></td><td><input type="number" name="amount" step="0.01"></td>' +
      '<td><select name="every"><option value="month">Monthly</option><option value="week">Weekly</option></select></td>' +
      '<td><input type="number" name="day" min="1" max="31" step="1" title="Monthly: day of the month (31 = last day). Weekly: 1 Monday to 7 Sunday."></td><td><button type="button" class="btn small cf-remove">Remove</button></td></tr>');
    $('[name="name"]', tr).value = x.name || "";
    $('[name="type"]', tr).value = x.in ? "Receipt" : "Payment";
    $('[name="currency"]', tr).value = x.currency || "USD";
    $('[name="amount"]', tr).value = x.amount ? x.amount : "";
    $('[name="every"]', tr).value = String(x.every || "").toLowerCase() === "month" ? "month" : "week";
    $('[name="day"]', tr).value = x.day || "";
    $(".cf-remove", tr).addEventListener("click", () => tr.remove());
    body.appendChild(tr);
  };
  for (const x of st.regular || []) addRow(x);
  $(".cf-add", card).addEventListener("click", () => addRow({currency: "USD", every: "month", day: 25}));
  $(".cf-save", card).addEventListener("click", (ev) => act(ev.currentTarget, () => save({
    overduePct: $('[name="overduePct"]', card).value, overdueWeeks: $('[name="overdueWeeks"]', card).value,
    latePayDays: $('[name="latePayDays"]', card).value, payOverdueWeek1: $('[name="payOverdueWeek1"]', card).checked,
    rows: Array.from(body.querySelectorAll("tr")).map((tr) => ({
      name: $('[name="name"]', tr).value, type: $('[name="type"]', tr).value, currency: $('[name="currency"]', tr).value,
      amount: $('[name="amount"]', tr).value, every: $('[name="every"]', tr).value, day: $('[name="day"]', tr).value,
    })),
  }), "Recalculating"));
  el.appendChild(card);
  const notes = h('<div class="card cf-notes"></div>');
  for (const n of r.notes || []) {
    const p = h('<p class="note cf-note"></p>');
    p.textContent = n;
    notes.appendChild(p);
  }
  el.appendChild(notes);
}

SCREENS.cash13 = (el) => {
  const co = shownCompanies();
  const last = S.lastCash;
  const form = h('<form class="card cf-form" autocomplete="off">' +
    '<label class="row"><span class="lbl">Company</span><select name="db"></select></label>' +
    '<label class="row"><span class="lbl">Starting</span><input type="date" name="asAt"></label>' +
    '<div class="btns"><button type="button" class="btn cf-xlsx">Excel</button> <button type="button" class="btn cf-pdf">PDF</button> ' +
    '<button type="button" class="btn cf-email">Email</button> <button type="submit" class="btn primary cf-run">Run</button></div>' +
    '<p class="note">Week by week for 13 weeks and in each currency: cash and bank at the start, open customer invoices coming in, ' +
    "open supplier invoices going out, and the regular receipts and payments entered below.</p></form>");
  chooseCompany(form.db, co, last);
  form.asAt.value = last ? last.asAt : today();
  const out = h('<div class="cf-out"></div>');
  const more = h('<div class="cf-more"></div>');
  el.appendChild(form);
  el.appendChild(out);
  el.appendChild(more);
  const body = () => ({db: form.db.value, asAt: form.asAt.value});
  const show = (r) => {
    S.lastCash = r;
    cashResult(out, r);
    more.innerHTML = "";
    cashAssumptions(more, r, async (v) => {
      const b = body();
      const cur = S.lastCash;
      const same = cur && String(b.db).toUpperCase() === String(cur.db).toUpperCase();
      show(await api("cash13/run", same ? Object.assign(b, {settings: cashSettingsFrom(cur, v)}) : b));
    });
  };
  if (last) show(last);
  form.addEventListener("submit", (ev) => {
    ev.preventDefault();
    act($(".cf-run", form), async () => show(await api("cash13/run", body())), "Reading Klipboard");
  });
  exportButtons(form, "cf", (format) => api("cash13/export", Object.assign(body(), {format})));
  $(".cf-email", form).addEventListener("click", () => {
    const b = body();
    const c = co.shown.find((x) => x.db === b.db);
    emailDialog({title: "Cash Flow Forecast", route: "cash13/export", body,
      subject: ["Cash Flow Forecast", c ? c.name : b.db, fdate(b.asAt)].join(" - "), what: "the cash flow forecast"});
  });
};
})();
}
