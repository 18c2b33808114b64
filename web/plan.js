// The planning screens: Budget Against Actual with its workbook template and import, and the VAT
// Working Papers.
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

if (typeof module !== "undefined" && module.exports) {
  module.exports = {budgetPct, budgetLabel, lastMonthEnd};
}

// ---------------------------------------------------------------------------------------------
// The browser part

if (typeof document !== "undefined") {
(function () {
const S = window.VORA;
const $ = (sel, root) => (root || document).querySelector(sel);

function h(html) {
  const t = document.createElement("template");
  t.innerHTML = html.trim();
  return t.content.firstElementChild;
}

function shownCompanies() {
  const st = S.state || {};
  const shown = (st.companies || []).filter((c) => c.decision !== "N");
  const sel = new Set((st.selected || []).map((x) => String(x).toUpperCase()));
  const ticked = shown.filter((c) => sel.has(String(c.db).toUpperCase()));
  return {shown, use: ticked.length ? ticked : shown};
}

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
  for (const c of co.shown) {
    const o = document.createElement("option");
    o.value = c.db;
    o.textContent = c.name;
    form.db.appendChild(o);
  }
  const lastDb = last && co.shown.find((c) => String(c.db).toUpperCase() === String(last.db).toUpperCase());
  if (lastDb) form.db.value = lastDb.db;
  else if (co.use[0]) form.db.value = co.use[0].db;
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
  for (const [cls, format] of [[".bud-xlsx", "xlsx"], [".bud-pdf", "pdf"]]) {
    const btn = $(cls, form);
    btn.addEventListener("click", () => act(btn, async () => {
      const a = await api("budget/export", Object.assign(body(), {format}));
      showSaved(a.path);
    }, "Saving"));
  }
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
  for (const c of co.shown) {
    const o = document.createElement("option");
    o.value = c.db;
    o.textContent = c.name;
    form.db.appendChild(o);
  }
  const lastDb = last && co.shown.find((c) => String(c.db).toUpperCase() === String(last.db).toUpperCase());
  if (lastDb) form.db.value = lastDb.db;
  else if (co.use[0]) form.db.value = co.use[0].db;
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
  for (const [cls, format] of [[".vat-xlsx", "xlsx"], [".vat-pdf", "pdf"]]) {
    const btn = $(cls, form);
    btn.addEventListener("click", () => act(btn, async () => {
      const a = await api("vat/export", Object.assign(body(), {format}));
      showSaved(a.path);
    }, "Saving"));
  }
  $(".vat-email", form).addEventListener("click", () => {
    const b = body();
    const c = co.shown.find((x) => x.db === b.db);
    emailDialog({title: "VAT Working Papers", route: "vat/export", body,
      subject: ["VAT Working Papers", c ? c.name : b.db, fdate(b.asAt)].join(" - "), what: "the VAT working papers"});
  });
};
})();
}
