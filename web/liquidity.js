// The "Liquidity statement" tab of the Treasury Position screen: the statement of a company and day
// with remarks by line, the notes under each section heading and the day's adjustments typed in,
// the supporting schedules and the receivables and payables ageing; saved as PDF or Excel, or
// e-mailed, as it stands on screen.
//
// The top part has no browser in it, so that Node's test runner can load it (tests/web).
"use strict";

// The file name the documents of a statement get (without extension).
function liquidityName(liq) {
  const head = String(liq.title || "").trim() ? liq.title : liq.company;
  return "Liquidity statement " + liq.date + " - " + head;
}

// The adjustments typed into the editor rows that will be kept: a label and an amount that is a
// number other than 0. Amounts may carry "," between thousands and brackets for negatives.
function readAdjustments(rows) {
  const out = [];
  for (const r of rows || []) {
    const label = String(r.label || "").trim();
    let t = String(r.amount || "").trim().replace(/,/g, "");
    let neg = false;
    if (/^\(.*\)$/.test(t)) { neg = true; t = t.slice(1, -1); }
    const v = Number(t);
    if (!label || !t || !isFinite(v) || v === 0) continue;
    out.push({label, amount: neg ? -v : v});
  }
  return out;
}

if (typeof module !== "undefined" && module.exports) {
  module.exports = {liquidityName, readAdjustments};
}

// ---------------------------------------------------------------------------------------------
// The browser part

if (typeof document !== "undefined") {
(function () {
const S = window.VORA;
const $ = (sel, root) => (root || document).querySelector(sel);

const amt = (x) => '<td class="amt">' + esc(fmt(x)) + "</td>";
const SECTION_CODES = ["CASH", "RECV", "LIAB", "SEMI", "NONWC"];

function table(cls, head, rows) {
  return '<table class="dr-grid ' + cls + '"><thead><tr>' + head + "</tr></thead><tbody>" + rows.join("") + "</tbody></table>";
}

function drawLiquidity(el, pos) {
  const form = h('<form class="card lq-form" autocomplete="off"><h2>Liquidity statement</h2>' +
    '<div class="lq-co"></div>' +
    '<label class="row"><span class="lbl">Date</span><input type="date" name="date"></label>' +
    '<label class="row"><span class="lbl">Compare with</span><input type="date" name="compareDate"> <span class="note">empty: the working day before</span></label>' +
    '<div class="btns"><button type="submit" class="btn primary lq-run">Run statement</button> ' +
    '<button type="button" class="btn lq-pdf" disabled>PDF</button> <button type="button" class="btn lq-xlsx" disabled>Excel</button> ' +
    '<button type="button" class="btn lq-email" disabled>Email</button></div></form>');
  let co = null;
  if (!(pos && pos.db)) {
    co = h('<label class="row"><span class="lbl">Company</span><select name="db"></select></label>');
    companyOptions(co.querySelector("select"), tickedFirst());
    $(".lq-co", form).appendChild(co);
  }
  form.date.value = today();
  const out = h('<div class="lq-result"></div>');
  el.appendChild(form);
  el.appendChild(out);
  const db = () => (pos && pos.db ? pos.db() : co ? co.querySelector("select").value : "");
  let shown = null;  // the answer on screen

  async function run() {
    const a = await api("position/liquidity", {database: db(), date: form.date.value, compareDate: form.compareDate.value});
    shown = a;
    for (const b of form.querySelectorAll(".lq-pdf, .lq-xlsx, .lq-email")) b.disabled = false;
    drawStatement();
  }

  async function save(what, extra) {
    await api("position/liquidity", Object.assign({database: db(), date: shown.liq.date, save: what}, extra));
  }

  function drawStatement() {
    const liq = shown.liq;
    out.innerHTML = "";
    if (shown.warning) out.appendChild(h('<div class="msg warn"></div>')).textContent = shown.warning;
    const remarks = liq.remarks || {};
    const notes = liq.groupNotes || {};
    const head = "<th></th><th class=\"amt\">" + esc(fdate(liq.date)) + '</th><th class="amt">' + esc(fdate(liq.compareDate)) +
      '</th><th class="amt">Movement</th><th>Remarks</th>';
    const rows = [];
    for (const r of liq.rows || []) {
      if (r.kind === "H") {
        rows.push('<tr class="lq-h"><td colspan="4"><b>' + esc(String(r.label).toUpperCase()) + '</b></td><td>' +
          '<input class="lq-note" data-section="' + esc(r.section || "") + '" placeholder="note under this heading" value="' +
          esc(notes[r.section] || "") + '"></td></tr>');
        continue;
      }
      const cls = r.kind === "L" ? "" : ' class="total"';
      rows.push("<tr" + cls + "><td>" + (r.kind === "L" ? "&nbsp;&nbsp;&nbsp;" : "") + esc(r.label) + "</td>" + amt(r.today) +
        amt(r.previous) + amt(r.movement) + '<td><input class="lq-remark" maxlength="300" data-label="' + esc(r.label) +
        '" value="' + esc(remarks[r.label] || "") + '"></td></tr>');
    }
    if ((liq.adjust || []).length) {
      rows.push('<tr><td colspan="5"><b>ADJUSTMENTS (typed, not in the ledger)</b></td></tr>');
      for (const a of liq.adjust) rows.push("<tr><td>&nbsp;&nbsp;&nbsp;" + esc(a.label) + "</td>" + amt(a.amount) + "<td></td><td></td><td></td></tr>");
      rows.push('<tr class="total"><td>Adjusted working capital</td>' + amt(liq.adjusted) + "<td></td><td></td><td></td></tr>");
    }
    const card = h('<div class="card lq-statement"><h3></h3><p class="note lq-sub"></p>' + table("lq-main", head, rows) +
      '<div class="btns"><button type="button" class="btn small lq-save-remarks">Save remarks</button> ' +
      '<button type="button" class="btn small lq-save-notes">Save section notes for this day</button></div>' +
      '<ul class="lq-notes"></ul></div>');
    $("h3", card).textContent = String(liq.title || "").trim() ? liq.title : liq.company;
    $(".lq-sub", card).textContent = "As at " + fdate(liq.date) + ", compared with " + fdate(liq.compareDate) +
      ". Amounts in " + (liq.currency || "the home currency") + ", as booked.";
    for (const n of liq.notes || []) $(".lq-notes", card).appendChild(h("<li></li>")).textContent = n;
    const sr = $(".lq-save-remarks", card);
    sr.addEventListener("click", () => act(sr, async () => {
      // Only the remarks changed here: another session's remarks on other lines stay.
      const remarks = {};
      for (const i of card.querySelectorAll(".lq-remark")) {
        if (i.value.trim() !== String(liq.remarks && liq.remarks[i.dataset.label] || "").trim()) remarks[i.dataset.label] = i.value;
      }
      if (!Object.keys(remarks).length) return toast("Nothing changed");
      await save("remarks", {remarks});
      liq.remarks = Object.assign({}, liq.remarks || {});
      for (const [k, v] of Object.entries(remarks)) {
        if (v.trim()) liq.remarks[k] = v.trim();
        else delete liq.remarks[k];
      }
      toast("Remarks saved");
    }, "Saving"));
    const sn = $(".lq-save-notes", card);
    sn.addEventListener("click", () => act(sn, async () => {
      const remarks = {};
      for (const i of card.querySelectorAll(".lq-note")) if (SECTION_CODES.includes(i.dataset.section)) remarks[i.dataset.section] = i.value;
      await save("groups", {remarks});
      toast("Section notes saved for " + fdate(liq.date));
    }, "Saving"));
    out.appendChild(card);
    out.appendChild(adjustCard(liq));
    if ((liq.fxHeld || []).some((f) => (f.amounts || []).length)) {
      const fx = [];
      for (const f of liq.fxHeld) (f.amounts || []).forEach((a, i) => fx.push("<tr><td>" + (i ? "" : esc(f.label)) + "</td><td>" +
        esc(a.cur) + "</td>" + amt(a.today) + amt(a.previous) + amt(a.today - a.previous) + amt(a.home) + "</tr>"));
      out.appendChild(h('<div class="card"><h3>Foreign currency held</h3>' + table("lq-fx", "<th>Section</th><th>Currency</th><th class=\"amt\">" +
        esc(fdate(liq.date)) + '</th><th class="amt">' + esc(fdate(liq.compareDate)) + '</th><th class="amt">Movement</th><th class="amt">' +
        esc(liq.currency || "Home") + " as booked</th>", fx) + "</div>"));
    }
    const accTable = (title, sub, list) => h('<div class="card"><h3>' + esc(title) + '</h3><p class="note">' + esc(sub) + "</p>" +
      table("", "<th>Account</th><th>Name</th><th class=\"amt\">" + esc(fdate(liq.date)) + '</th><th class="amt">' + esc(fdate(liq.compareDate)) + "</th>",
        (list || []).length ? list.map((a) => "<tr><td>" + esc(a.account) + "</td><td>" + esc(a.name) + "</td>" + amt(a.today) + amt(a.previous) + "</tr>")
          : ['<tr><td></td><td>None</td><td></td><td></td></tr>']) + "</div>");
    out.appendChild(accTable("Cash and bank below zero", "Cash and bank accounts with a credit balance on " + fdate(liq.date) + ".", liq.negative));
    out.appendChild(accTable("Dormant cash and bank accounts", "Not moved since " + fdate(liq.dormantFrom) + " (seven days).", liq.dormant));
    out.appendChild(moverCard(liq.revenue, "Week from " + fdate(liq.weekFrom) + ". Revenue shown as a positive figure."));
    out.appendChild(loansCard(liq));
    out.appendChild(h('<div class="card"><h3>What moved working capital</h3><p class="note">From ' + esc(fdate(liq.compareDate)) + " to " +
      esc(fdate(liq.date)) + ".</p>" + table("lq-drivers", '<th></th><th class="amt">Amount</th><th>Note</th>',
      (liq.drivers || []).map((d) => "<tr><td>" + esc(d.label) + "</td>" + amt(d.amount) + "<td>" + esc(d.note || "") + "</td></tr>")) +
      (liq.driversOk ? "" : '<p class="msg warn">The drivers do not add up to the movement in working capital: check the control total on the daily position.</p>') +
      "</div>"));
    out.appendChild(ageingCard("Receivables ageing", liq.ageing));
    out.appendChild(ageingCard("Payables ageing", liq.payables));
  }

  function moverCard(m, sub) {
    m = m || {};
    return h('<div class="card"><h3>' + esc((m.label || "") + " - today and week to date") + '</h3><p class="note">' + esc(sub) + "</p>" +
      table("", '<th>Account</th><th>Name</th><th class="amt">Balance</th><th class="amt">Today</th><th class="amt">Week to date</th>',
        (m.accounts || []).map((a) => "<tr><td>" + esc(a.account) + "</td><td>" + esc(a.name) + "</td>" + amt(a.balance) + amt(a.today) + amt(a.wtd) + "</tr>")
          .concat(['<tr class="total"><td>Total</td><td></td><td></td>' + amt(m.today) + amt(m.wtd) + "</tr>"])) + "</div>");
  }

  function loansCard(liq) {
    const card = moverCard(liq.loans, "Lines: " + (liq.loanLines || []).join(", ") + ". Week from " + fdate(liq.weekFrom) + ".");
    const chosen = new Set(liq.loanLines || []);
    const pick = h('<details class="lq-loans"><summary>Choose the shareholder-loan lines</summary><div class="lq-lines"></div>' +
      '<div class="btns"><button type="button" class="btn small lq-save-loans">Save loan lines</button></div></details>');
    for (const l of shown.lines || []) {
      const lab = h('<label class="check"><input type="checkbox"> <span></span></label>');
      lab.querySelector("input").value = l;
      lab.querySelector("input").checked = chosen.has(l);
      lab.querySelector("span").textContent = l;
      $(".lq-lines", pick).appendChild(lab);
    }
    const b = $(".lq-save-loans", pick);
    b.addEventListener("click", () => act(b, async () => {
      const loanLines = Array.from(pick.querySelectorAll("input:checked")).map((i) => i.value);
      // What the boxes showed ticked, so that only the lines ticked or unticked here change.
      const shownLoanLines = (liq.loanLines || []).filter((l) => (shown.lines || []).includes(l));
      await save("loans", {loanLines, shownLoanLines});
      await run();
    }, "Saving"));
    card.appendChild(pick);
    return card;
  }

  function adjustCard(liq) {
    const card = h('<div class="card lq-adjust"><h3>Adjustments for ' + esc(fdate(liq.date)) + '</h3><p class="note">Amounts typed in ' +
      "against the day's working capital (not in the ledger); a positive amount raises it. At most 30 a day.</p>" +
      '<table class="dr-grid"><thead><tr><th>Label</th><th class="amt">Amount</th></tr></thead><tbody></tbody></table>' +
      '<div class="btns"><button type="button" class="btn small lq-add">Add a row</button> ' +
      '<button type="button" class="btn small primary lq-save-adjust">Save adjustments</button></div></div>');
    const tb = $("tbody", card);
    const addRow = (a) => {
      const tr = h('<tr><td><input class="lq-al" maxlength="120"></td><td class="amt"><input class="lq-aa" inputmode="decimal"></td></tr>');
      tr.querySelector(".lq-al").value = a ? a.label : "";
      tr.querySelector(".lq-aa").value = a ? String(a.amount) : "";
      tb.appendChild(tr);
    };
    for (const a of liq.adjust || []) addRow(a);
    addRow();
    $(".lq-add", card).addEventListener("click", () => addRow());
    const b = $(".lq-save-adjust", card);
    b.addEventListener("click", () => act(b, async () => {
      const adjust = readAdjustments(Array.from(tb.children).map((tr) => ({label: tr.querySelector(".lq-al").value, amount: tr.querySelector(".lq-aa").value})));
      await save("adjust", {adjust});
      await run();
    }, "Saving"));
    return card;
  }

  function ageingCard(name, a) {
    const card = h('<div class="card lq-ageing"><h3>' + esc(name) + "</h3></div>");
    if (!a) return card;
    if (a.note) card.appendChild(h('<p class="note"></p>')).textContent = a.note;
    if (!(a.rows || []).length) return card;
    if ((a.summary || []).length) {
      card.insertAdjacentHTML("beforeend", table("lq-bands", '<th>Days past due</th><th class="amt">Amount</th><th class="amt">Accounts</th>',
        a.summary.map((b) => "<tr><td>" + esc(b.label) + "</td>" + amt(b.amount) + '<td class="amt">' + esc(b.accounts) + "</td></tr>")
          .concat(['<tr class="total"><td>Total</td>' + amt(a.total) + "<td></td></tr>"])));
    }
    const labels = ["Current", "1-30 days", "31-60 days", "61-90 days", "91-120 days", "Over 120 days"];
    card.insertAdjacentHTML("beforeend", table("lq-age", "<th>Account</th>" + labels.map((l) => '<th class="amt">' + l + "</th>").join("") +
      '<th class="amt">Total</th>', a.rows.map((r) => "<tr><td>" + esc((String(r.account || "") + " " + String(r.name || "")).trim()) + "</td>" +
        (r.buckets || []).map(amt).join("") + amt(r.total) + "</tr>")
        .concat(['<tr class="total"><td>Total</td>' + (a.totals || []).map(amt).join("") + amt(a.total) + "</tr>"])));
    return card;
  }

  form.addEventListener("submit", (ev) => {
    ev.preventDefault();
    act($(".lq-run", form), run, "Running");
  });
  for (const [cls, format] of [[".lq-pdf", "pdf"], [".lq-xlsx", "xlsx"]]) {
    const b = $(cls, form);
    b.addEventListener("click", () => act(b, async () => {
      const r = await api("position/liquidity", {database: db(), format, liq: shown.liq});
      showSaved(r.path);
    }, "Saving"));
  }
  $(".lq-email", form).addEventListener("click", () => {
    const liq = shown.liq;
    emailDialog({
      title: "liquidity statement", subject: liquidityName(liq), what: "the liquidity statement",
      send: (email) => api("position/liquidity", {database: db(), liq, email}),
    });
  });
}

// A tab of the Treasury Position page, which chooses the company (pos.db()).
window.POS_TABS = window.POS_TABS || {};
window.POS_TABS.liquidity = {title: "Liquidity statement", draw: drawLiquidity};

// Until the Treasury Position screen's own page is in this version, its page holds these tabs.
if (!SCREENS.position) {
  SCREENS.position = (el) => {
    const bar = h('<div class="subtabs"></div>');
    const box = h("<div></div>");
    el.appendChild(bar);
    el.appendChild(box);
    const open = (t) => {
      S.tab = t.id;
      for (const b of bar.children) b.classList.toggle("active", b.dataset.id === t.id);
      box.innerHTML = "";
      t.draw(box, null);
    };
    const tabs = Object.entries(window.POS_TABS).map(([id, t]) => Object.assign({id}, t));
    for (const t of tabs) {
      const b = h('<button type="button" class="btn tab"></button>');
      b.textContent = t.title;
      b.dataset.id = t.id;
      b.addEventListener("click", () => open(t));
      bar.appendChild(b);
    }
    const first = tabs.find((t) => t.id === S.tab) || tabs[0];
    if (first) open(first);
  };
}
})();
}
