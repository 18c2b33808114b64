// The Income Tax and QPDs screen: the draft computation by transaction currency, the 50-50 test,
// the tax and AIDS levy, the QPD estimate, and the settings behind them.
//
// The top part has no browser in it, so that Node's test runner can load it (tests/web).
"use strict";

// A number typed in a box, commas ignored; 0 for an empty or unreadable box.
function taxNum(text) {
  const v = Number(String(text == null ? "" : text).replace(/,/g, "").trim());
  return isFinite(v) ? v : 0;
}

// Two currency codes name the same currency: trimmed, any letter case, and the ledgers' ZIG and
// the international ZWG of the Zimbabwe Gold as one.
function taxSameCur(a, b) {
  const up = (c) => String(c == null ? "" : c).trim().toUpperCase();
  const zig = (c) => c === "ZIG" || c === "ZWG";
  const x = up(a), y = up(b);
  return x === y || (zig(x) && zig(y));
}

// The rate entered for a currency, under any spelling of its code; 0 when none.
function taxRateOf(rates, cur) {
  const r = rates || {};
  if (r[cur]) return Number(r[cur]) || 0;
  const k = Object.keys(r).find((c) => taxSameCur(c, cur));
  return k ? Number(r[k]) || 0 : 0;
}

// The settings a save sends: the answer's settings with what the boxes hold. f gives the boxes'
// values: rates {code: text}, local, threshold, taxRate, levyRate, qpd [4 texts], rest, startMonth,
// ticked [codes], allowances [{desc, currency, amount}], paid {cur: text}, own {cur: text}.
function taxSettingsFrom(answer, f) {
  const s = Object.assign({}, answer.settings || {});
  const rates = {};
  for (const [code, text] of Object.entries(f.rates || {})) {
    const v = taxNum(text);
    if (v > 0) rates[code] = v;
  }
  s.rates = rates;
  s.local = String(f.local || "").trim() || "ZIG";
  s.threshold = taxNum(f.threshold) || 50;
  s.taxRate = taxNum(f.taxRate);
  s.levyRate = taxNum(f.levyRate);
  s.qpdPct = (f.qpd || []).map(taxNum);
  s.restPct = taxNum(f.rest);
  s.startMonth = Number(f.startMonth) || 0;
  s.addBack = (f.ticked || []).slice();
  s.allowances = (f.allowances || []).map((a) => ({desc: a.desc, currency: a.currency, amount: taxNum(a.amount)}))
    .filter((a) => a.amount !== 0);
  const nonZero = (m) => {
    const out = {};
    for (const [c, text] of Object.entries(m || {})) if (taxNum(text) !== 0) out[c] = taxNum(text);
    return out;
  };
  s.paid = nonZero(f.paid);
  s.estimate = nonZero(f.own);
  return s;
}

if (typeof module !== "undefined" && module.exports) {
  module.exports = {taxNum, taxSettingsFrom, taxSameCur, taxRateOf};
}

// ---------------------------------------------------------------------------------------------
// The browser part

if (typeof document !== "undefined") {
(function () {
const S = window.VORA;
const $ = (sel, root) => (root || document).querySelector(sel);
const $$ = (sel, root) => Array.from((root || document).querySelectorAll(sel));

const MONTH_NAMES = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
  "November", "December"];
const amt = (x) => '<td class="amt">' + esc(fmt(x)) + "</td>";
const box = (name, value, extra) => '<input class="tx-box" name="' + esc(name) + '" value="' + esc(value == null ? "" : value) + '"' + (extra || "") + ">";
const LINES = [["Income (sales and other income)", "income"], ["Less cost of sales", "costOfSales"],
  ["Less salaries and wages", "salaries"], ["Less other expenses", "otherExpenses"], ["Profit before tax", "profit"],
  ["Add back (depreciation and ticked accounts)", "addBack"], ["Less allowances entered", "allowances"]];

function taxResult(out, r, save) {
  const res = r.result || {};
  const st = r.settings || {};
  const local = String(st.local || "").trim() || "ZIG";
  const curs = res.currencies || [];
  const est = r.estimate;
  out.innerHTML = "";
  const el = h('<div class="tx-result"></div>');
  const info = h('<div class="card"><p class="tx-info"></p></div>');
  $(".tx-info", info).textContent = r.company + " - year of assessment from " + fdate(r.from) + ", figures to " + fdate(r.to) +
    (r.warning ? ". " + r.warning : "");
  for (const n of res.notes || []) {
    const w = h('<p class="warning tx-note"></p>');
    w.textContent = n;
    info.appendChild(w);
  }
  el.appendChild(info);

  // 1. Rates and the foreign-currency test.
  const rateCurs = curs.filter((c) => c !== "USD");
  if (!rateCurs.some((c) => taxSameCur(c, local))) rateCurs.push(local);
  const c1 = h('<div class="card tx-rates"><h3>1. Exchange rates and the foreign-currency test</h3><div class="tx-rate-boxes"></div>' +
    '<label class="row"><span class="lbl">ZiG currency code</span>' + box("local", local) + "</label>" +
    '<label class="row"><span class="lbl">50-50 basis above (% foreign)</span>' + box("threshold", st.threshold) + "</label></div>");
  for (const c of rateCurs) {
    const lbl = c + " per 1 USD" + (taxSameCur(c, local) ? " (ZIMRA rate)" : "");
    const row = h('<label class="row"><span class="lbl"></span>' + box("rate", taxRateOf(st.rates, c) || "", ' data-cur="' + esc(c) + '"') + "</label>");
    $(".lbl", row).textContent = lbl;
    $(".tx-rate-boxes", c1).appendChild(row);
  }
  if (res.basis) {
    const p = h('<p class="tx-basis"></p>');
    p.textContent = "Income in USD " + fmt(res.incomeUsd) + ", of it foreign currency " + fmt(res.foreignUsd) + " (" +
      Number(res.foreignShare || 0).toFixed(1) + "%). " + (res.basis === "5050" ?
      "The 50-50 basis applies: everything is added together in USD and half is taxed in ZiG." :
      "Each currency is taxed as transacted.");
    c1.appendChild(p);
  }
  el.appendChild(c1);

  // 2. As transacted.
  const c2 = h('<div class="card tx-comp"><h3>2. Computation in each currency (as transacted)</h3><table class="dr-grid"><thead></thead><tbody></tbody></table></div>');
  $("thead", c2).innerHTML = "<tr><th>Line</th>" + curs.map((c) => '<th class="amt">' + esc(c) + "</th>").join("") + "</tr>";
  const by = res.byCurrency || {};
  $("tbody", c2).innerHTML = LINES.map(([label, key]) => "<tr><td>" + esc(label) + "</td>" + curs.map((c) => amt((by[c] || {})[key])).join("") + "</tr>").join("") +
    '<tr class="total"><td>Taxable income (as transacted)</td>' + curs.map((c) => amt((by[c] || {}).taxable)).join("") + "</tr>";
  el.appendChild(c2);

  let n = 3;
  if (res.basis === "5050" && res.combined) {
    const rate = taxRateOf(st.rates, local);
    const c3 = h('<div class="card tx-5050"><h3>3. ZIMRA basis: 50-50</h3><table class="dr-grid"><thead></thead><tbody></tbody></table></div>');
    $("thead", c3).innerHTML = '<tr><th>Line</th><th class="amt">Combined (USD)</th><th class="amt">Half in USD</th><th class="amt">' +
      esc("Half in " + local + " (x " + Number(rate).toFixed(4) + ")") + "</th></tr>";
    $("tbody", c3).innerHTML = LINES.filter(([, k]) => k !== "profit").map(([label, k]) => "<tr><td>" + esc(label.replace(/^Less /, "")) + "</td>" +
      amt(res.combined[k]) + amt(res.halfUsd[k]) + amt(res.halfLocal[k]) + "</tr>").join("") +
      '<tr class="total"><td>Taxable income</td>' + amt(res.combined.taxable) + amt(res.halfUsd.taxable) + amt(res.halfLocal.taxable) + "</tr>";
    el.appendChild(c3);
    n = 4;
  }

  // Tax and levy.
  const taxes = res.taxes || [];
  const rates = '<label class="row"><span class="lbl">Income tax %</span>' + box("taxRate", st.taxRate) + "</label>" +
    '<label class="row"><span class="lbl">AIDS levy % of the tax</span>' + box("levyRate", st.levyRate) + "</label>";
  if (taxes.length) {
    const c4 = h('<div class="card tx-taxes"><h3></h3>' + rates + '<table class="dr-grid"><thead><tr><th>Currency</th>' +
      '<th class="amt">Taxable income</th><th class="amt">Income tax</th><th class="amt">AIDS levy</th><th class="amt">Total</th></tr></thead><tbody></tbody></table></div>');
    $("h3", c4).textContent = n + ". Tax " + (r.mode === "ANNUAL" ? "for the year" : "on the year to date");
    $("tbody", c4).innerHTML = taxes.map((x) => "<tr><td>" + esc(x.currency) + "</td>" + amt(x.taxable) + amt(x.tax) + amt(x.levy) + amt(x.total) + "</tr>").join("");
    if (taxes.some((x) => x.taxable < 0)) c4.appendChild(h('<p class="note">A loss pays no tax.</p>'));
    el.appendChild(c4);
  } else {
    el.appendChild(h('<div hidden class="tx-hidden-rates">' + rates + "</div>"));
  }

  // QPD estimate.
  const q = (st.qpdPct && st.qpdPct.length === 4) ? st.qpdPct : [10, 25, 30, 35];
  const c5 = h('<div class="card tx-qpd"><h3>QPD estimate</h3><label class="row"><span class="lbl">Year of assessment starts</span><select name="startMonth"></select></label>' +
    '<div class="tx-qpd-pct"></div><label class="row"><span class="lbl">Rest of the year vs year to date (%)</span>' + box("rest", st.restPct || 0) + "</label><div class=\"tx-est\"></div></div>");
  MONTH_NAMES.forEach((m, i) => {
    const o = document.createElement("option");
    o.value = i + 1;
    o.textContent = m;
    $('[name="startMonth"]', c5).appendChild(o);
  });
  $('[name="startMonth"]', c5).value = st.startMonth || 1;
  $(".tx-qpd-pct", c5).innerHTML = q.map((p, i) => '<label class="row"><span class="lbl">QPD ' + (i + 1) + " %</span>" + box("qpd", p) + "</label>").join("");
  const estBox = $(".tx-est", c5);
  if (est) {
    const tc = (est.taxes || []).map((x) => x.currency);
    let html = '<p class="tx-months">The year-to-date figures cover ' + Number(est.monthsElapsed).toFixed(1) + " months.</p>";
    for (const x of est.taxes || []) {
      html += '<table class="dr-grid tx-est-cur"><tbody><tr><td>Estimated taxable income for the year (' + esc(x.currency) + ")</td>" + amt(est.taxable[x.currency]) + "</tr>" +
        "<tr><td>Your own estimate (optional)</td><td>" + box("own", (st.estimate || {})[x.currency] || "", ' data-cur="' + esc(x.currency) + '"') + "</td></tr>" +
        "<tr><td>Tax for the year</td>" + amt(x.total) + "</tr>" +
        "<tr><td>QPDs paid so far</td><td>" + box("paid", (st.paid || {})[x.currency] || "", ' data-cur="' + esc(x.currency) + '"') + "</td></tr></tbody></table>";
    }
    html += '<table class="dr-grid tx-qpds"><thead><tr><th>QPD</th><th>Due</th><th class="amt">%</th><th class="amt">Cumulative</th>' +
      tc.map((c) => '<th class="amt">Due to date ' + esc(c) + "</th>").join("") + "</tr></thead><tbody>" +
      (est.qpds || []).map((p) => '<tr class="' + (p.n === est.next ? "tx-next" : "") + '"><td>QPD ' + p.n + (p.n === est.next ? " (next)" : "") + "</td><td>" +
        esc(fdate(p.due)) + '</td><td class="amt">' + Number(p.pct).toFixed(0) + '%</td><td class="amt">' + Number(p.cumulative).toFixed(0) + "%</td>" +
        tc.map((c) => amt((p.toDate || {})[c])).join("") + "</tr>").join("") + "</tbody></table>";
    if (est.next) {
      const p = est.qpds[est.next - 1];
      const parts = tc.map((c) => c + " " + fmt((est.nextDue || {})[c] || 0) +
        ((est.overpaid || {})[c] ? " (payments are ahead by " + fmt(est.overpaid[c]) + ")" : ""));
      html += '<p class="tx-topay"><b>' + esc("To pay at QPD " + est.next + " (" + fdate(p.due) + "), after what has been paid: ") + "</b>" + esc(parts.join("; ")) + "</p>";
    } else {
      html += '<p class="tx-topay">All four QPD dates of this year have passed; the Annual return report gives the final figures.</p>';
    }
    estBox.innerHTML = html;
  } else if (r.mode !== "ANNUAL") {
    estBox.innerHTML = '<p class="note">The estimate appears once the rates are entered.</p>';
  }
  el.appendChild(c5);

  // Accounts added back.
  const c6 = h('<div class="card tx-addback"><h3>Accounts added back</h3><label class="row"><span class="lbl">Search</span><input name="search" placeholder="code or name"></label>' +
    '<label class="row check"><input type="checkbox" name="tickedOnly"> Show ticked only</label><table class="dr-grid"><thead></thead><tbody></tbody></table></div>');
  $("thead", c6).innerHTML = "<tr><th>Add back</th><th>Code</th><th>Name</th><th>Line</th>" + curs.map((c) => '<th class="amt">' + esc(c) + "</th>").join("") + "</tr>";
  const costs = (r.accounts || []).filter((a) => a.line !== "REV" && a.line !== "OI");
  $("tbody", c6).innerHTML = costs.map((a) => {
    const marks = [a.auto ? "depreciation" : "", a.suggested && !a.ticked ? "check" : "", a.salary ? "salaries" : ""].filter(Boolean)
      .map((m) => ' <span class="chip small">' + m + "</span>").join("");
    return '<tr data-code="' + esc(a.code) + '" data-text="' + esc((a.code + " " + a.name).toLowerCase()) + '"><td><input type="checkbox" class="tx-tick"' +
      (a.ticked ? " checked" : "") + "></td><td>" + esc(a.code) + "</td><td>" + esc(a.name) + marks + "</td><td>" + esc(a.line) + "</td>" +
      curs.map((c) => amt((a.values || {})[c])).join("") + "</tr>";
  }).join("");
  const filter = () => {
    const qtext = $('[name="search"]', c6).value.trim().toLowerCase();
    const only = $('[name="tickedOnly"]', c6).checked;
    for (const tr of $$("tbody tr", c6)) {
      const show = (!qtext || tr.dataset.text.includes(qtext)) && (!only || $(".tx-tick", tr).checked);
      tr.hidden = !show;
    }
  };
  $('[name="search"]', c6).addEventListener("input", filter);
  $('[name="tickedOnly"]', c6).addEventListener("change", filter);
  el.appendChild(c6);

  // Allowances.
  const allowCurs = ["USD"].concat(rateCurs);
  const c7 = h('<div class="card tx-allow"><h3>Capital allowances and other deductions</h3><table class="dr-grid"><tbody></tbody></table>' +
    '<div class="btns"><button type="button" class="btn small tx-add">Add a line</button></div></div>');
  const addAllowance = (a) => {
    const tr = h('<tr class="tx-allowance"><td><input name="desc" placeholder="Description"></td><td><select name="currency"></select></td>' +
      '<td><input name="amount" class="tx-box"></td><td><button type="button" class="x tx-remove" title="Remove">×</button></td></tr>');
    $('[name="desc"]', tr).value = a.desc || "";
    for (const c of allowCurs) {
      const o = document.createElement("option");
      o.value = c;
      o.textContent = c;
      $('[name="currency"]', tr).appendChild(o);
    }
    $('[name="currency"]', tr).value = allowCurs.includes(a.currency) ? a.currency : "USD";
    $('[name="amount"]', tr).value = a.amount || "";
    $(".tx-remove", tr).addEventListener("click", () => tr.remove());
    $("tbody", c7).appendChild(tr);
  };
  for (const a of st.allowances || []) addAllowance(a);
  $(".tx-add", c7).addEventListener("click", () => addAllowance({currency: "USD"}));
  el.appendChild(c7);

  const saveCard = h('<div class="card"><div class="btns"><button type="button" class="btn primary tx-save">Save these settings and work it out again</button></div></div>');
  $(".tx-save", saveCard).addEventListener("click", (ev) => act(ev.currentTarget, () => {
    const val = (name) => { const b = $('[name="' + name + '"]', el); return b ? b.value : ""; };
    const perCur = (name) => {
      const m = {};
      for (const b of $$('[name="' + name + '"]', el)) m[b.dataset.cur] = b.value;
      return m;
    };
    return save(taxSettingsFrom(r, {
      rates: perCur("rate"), local: val("local"), threshold: val("threshold"), taxRate: val("taxRate"), levyRate: val("levyRate"),
      qpd: $$('[name="qpd"]', el).map((b) => b.value), rest: val("rest"), startMonth: val("startMonth"),
      ticked: $$(".tx-addback tbody tr", el).filter((tr) => $(".tx-tick", tr).checked).map((tr) => tr.dataset.code),
      allowances: $$(".tx-allowance", el).map((tr) => ({desc: $('[name="desc"]', tr).value, currency: $('[name="currency"]', tr).value, amount: $('[name="amount"]', tr).value})),
      paid: perCur("paid"), own: perCur("own"),
    }));
  }, "Working it out"));
  el.appendChild(saveCard);

  const read = h('<div class="card tx-read"><h3>Please read</h3></div>');
  for (const d of r.disclaimers || []) {
    const p = h('<p class="note"></p>');
    p.textContent = d;
    read.appendChild(p);
  }
  el.appendChild(read);
  out.appendChild(el);
}

SCREENS.tax = (el) => {
  const co = shownCompanies();
  const last = S.lastTax;
  const form = h('<form class="card tx-form" autocomplete="off">' +
    '<label class="row"><span class="lbl">Company</span><select name="db"></select></label>' +
    '<label class="row"><span class="lbl">Report</span><select name="mode"><option value="QPD">QPD estimate (year to date)</option>' +
    '<option value="ANNUAL">Annual return - income side (full year)</option></select></label>' +
    '<label class="row"><span class="lbl">Figures to</span><input type="date" name="asAt"></label>' +
    '<div class="btns"><button type="button" class="btn tx-xlsx">Excel</button> <button type="button" class="btn tx-pdf">PDF</button> ' +
    '<button type="button" class="btn tx-email">Email</button> <button type="submit" class="btn primary tx-run">Run</button></div></form>');
  chooseCompany(form.db, co, last);
  if (last) form.mode.value = last.mode;
  form.asAt.value = last ? last.to : today();
  const out = h('<div class="tx-out"></div>');
  el.appendChild(form);
  el.appendChild(out);

  const body = () => ({db: form.db.value, asAt: form.asAt.value, mode: form.mode.value});
  const show = (r) => {
    S.lastTax = r;
    taxResult(out, r, async (settings) => {
      const b = body();
      // Settings belong to the company of the answer shown; for another company the run goes without.
      const same = String(b.db).toUpperCase() === String(r.db).toUpperCase();
      show(await api("tax/run", same ? Object.assign(b, {settings}) : b));
    });
  };
  if (last) show(last);
  form.addEventListener("submit", (ev) => {
    ev.preventDefault();
    act($(".tx-run", form), async () => show(await api("tax/run", body())), "Working it out");
  });
  exportButtons(form, "tx", (format) => api("tax/export", Object.assign(body(), {format})));
  $(".tx-email", form).addEventListener("click", () => {
    const b = body();
    const c = co.shown.find((x) => x.db === b.db);
    const title = b.mode === "ANNUAL" ? "Income Tax Computation" : "QPD Estimate";
    emailDialog({title, route: "tax/export", body, subject: [title, c ? c.name : b.db, fdate(b.asAt)].join(" - "), what: "the " + title.toLowerCase()});
  });
};
})();
}
