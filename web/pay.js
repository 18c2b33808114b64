// The "Payment planning" tab of the Accounts Payable page: what falls due and when against the
// cash in the bank, the invoices ticked to pay, and the Pay card that turns them into a payment
// list or remittance advices. Nothing here pays or changes anything in Klipboard.
//
// The top part has no browser in it, so that Node's test runner can load it (tests/web).
"use strict";

// The "When" text of a planned document.
function payWhen(item, buckets) {
  if (item.bucket === 0) return item.days + " days overdue";
  return (buckets || [])[item.bucket] || "";
}

// The rows of "Due by when": one per currency of the totals, alphabetically, with the sum of the
// five buckets and, where the cash in that currency is known, the cash and what paying all leaves.
function dueRows(totals, cash) {
  return Object.keys(totals || {}).sort().map((cur) => {
    const buckets = totals[cur].slice(0, 5);
    const total = buckets.reduce((s, x) => s + Number(x || 0), 0);
    const row = {cur, buckets, total, cash: null, after: null};
    if (cash && Object.prototype.hasOwnProperty.call(cash, cur)) {
      row.cash = Number(cash[cur]);
      row.after = row.cash - total;
    }
    return row;
  });
}

// The suppliers whose name or account, or one of whose document numbers, holds the search text
// (letter case ignored), with their position in the plan.
function filterSuppliers(suppliers, search) {
  const q = String(search || "").trim().toLowerCase();
  const out = [];
  (suppliers || []).forEach((s, i) => {
    const hit = !q || String(s.name || "").toLowerCase().includes(q) || String(s.account || "").toLowerCase().includes(q) ||
      (s.items || []).some((it) => String(it.doc || "").toLowerCase().includes(q));
    if (hit) out.push({s, i});
  });
  return out;
}

// The key of a document in the tick list.
function payKey(account, doc) { return account + "\u0000" + doc; }

// The documents a quick tick chooses: "overdue" (bucket 0), "week" (bucket 0 or 1), each with a
// positive open amount; "none" chooses nothing.
function quickTick(suppliers, which) {
  const keys = [];
  if (which !== "overdue" && which !== "week") return keys;
  const last = which === "overdue" ? 0 : 1;
  for (const s of suppliers || []) {
    for (const it of s.items || []) if (it.bucket <= last && Number(it.open) > 0) keys.push(payKey(s.account, it.doc));
  }
  return keys;
}

// The ticked amounts per currency, alphabetically: [{cur, amount, cash, left}] with cash and left
// null where the cash is not known. ticked maps payKey to the amount to pay.
function tickedSums(suppliers, ticked, cash) {
  const sums = {};
  for (const s of suppliers || []) {
    for (const it of s.items || []) {
      const k = payKey(s.account, it.doc);
      if (!ticked.has(k)) continue;
      sums[it.currency] = (sums[it.currency] || 0) + Number(ticked.get(k) || 0);
    }
  }
  return Object.keys(sums).sort().map((cur) => {
    const known = cash && Object.prototype.hasOwnProperty.call(cash, cur);
    return {cur, amount: sums[cur], cash: known ? Number(cash[cur]) : null, left: known ? Number(cash[cur]) - sums[cur] : null};
  });
}

// The lines the Pay card sends: {Account, Doc, Amount} of every ticked document, in plan order.
function payLines(suppliers, ticked) {
  const out = [];
  for (const s of suppliers || []) {
    for (const it of s.items || []) {
      const k = payKey(s.account, it.doc);
      if (ticked.has(k)) out.push({Account: s.account, Doc: it.doc, Amount: Number(ticked.get(k) || 0)});
    }
  }
  return out;
}

// The question before the advices are e-mailed.
function remitQuestion(lines) {
  const n = new Set(lines.map((l) => l.Account)).size;
  return "Email a remittance advice to " + n + " supplier(s)? Send these only after the payments have been made.";
}

// Unticks every invoice of the given supplier accounts: after a run that stopped part-way, the
// suppliers e-mailed already are left out of the next try.
function untickSuppliers(suppliers, ticked, accounts) {
  const done = new Set(accounts || []);
  for (const s of suppliers || []) {
    if (!done.has(s.account)) continue;
    for (const it of s.items || []) ticked.delete(payKey(s.account, it.doc));
  }
}

// An amount typed into "To pay": the number, or null when it is not one.
function typedAmount(text) {
  const t = String(text == null ? "" : text).replace(/,/g, "").trim();
  if (!t || !/^-?\d*\.?\d+$/.test(t)) return null;
  return Number(t);
}

if (typeof module !== "undefined" && module.exports) {
  module.exports = {payWhen, dueRows, filterSuppliers, payKey, quickTick, tickedSums, payLines, remitQuestion, typedAmount,
    untickSuppliers};
}

// ---------------------------------------------------------------------------------------------
// The browser part

if (typeof document !== "undefined") {
(function () {
const S = window.VORA;
const $ = (sel, root) => (root || document).querySelector(sel);
const $$ = (sel, root) => Array.from((root || document).querySelectorAll(sel));

const amt = (x, cls) => '<td class="amt' + (cls ? " " + cls : "") + '">' + esc(fmt(x)) + "</td>";
const qs = (o) => Object.entries(o).map(([k, v]) => k + "=" + encodeURIComponent(v == null ? "" : v)).join("&");

function errorBox(out, e) {
  const info = errInfo(e && e.message !== undefined ? e.message : String(e), isIT());
  out.innerHTML = '<div class="warning ar-error"><b></b> <span></span></div>';
  $("b", out).textContent = info.title;
  $("span", out).textContent = info.advice || "";
}

function payTab(el) {
  const co = shownCompanies();
  const form = h('<form class="card ar-form pp-form" autocomplete="off">' +
    '<label class="row"><span class="lbl">Company</span><select name="db"></select></label>' +
    '<label class="row"><span class="lbl">As at</span><input type="date" name="asAt"></label>' +
    '<div class="btns"><button type="submit" class="btn primary pp-run">Run</button></div>' +
    '<p class="note">What falls due and when, against the cash in the bank. Tick what you will pay to make a payment list, ' +
    "and after paying, send each supplier a remittance advice.</p></form>");
  chooseCompany(form.db, co, null);
  form.asAt.value = today();
  const out = h('<div class="pp-result"></div>');
  el.appendChild(form);
  el.appendChild(out);
  form.addEventListener("submit", (ev) => {
    ev.preventDefault();
    act($(".pp-run", form), async () => {
      out.innerHTML = '<p class="note">Reading the ledger...</p>';
      let answer;
      try {
        answer = await api("ap/plan?" + qs({db: form.db.value, asAt: form.asAt.value}));
      } catch (e) {
        return errorBox(out, e);
      }
      drawPlan(out, answer);
    }, "Reading the ledger");
  });
}

function drawPlan(out, answer) {
  const plan = answer.plan;
  const cash = answer.cash || null;
  const suppliers = plan.suppliers || [];
  const ticked = new Map();  // payKey -> amount to pay
  out.innerHTML = "";

  // --- due by when
  const due = h('<div class="card pp-due"><h3>Due by when</h3><table class="dr-grid pp-due-table"><thead></thead><tbody></tbody></table></div>');
  $("thead", due).innerHTML = "<tr><th>Currency</th>" + plan.buckets.map((b) => '<th class="amt">' + esc(b) + "</th>").join("") +
    '<th class="amt">Total</th><th class="amt">Cash and bank</th><th class="amt">After paying all</th></tr>';
  const rows = dueRows(plan.totals, cash);
  $("tbody", due).innerHTML = rows.map((r) => '<tr data-cur="' + esc(r.cur) + '"><td>' + esc(r.cur) + "</td>" +
    r.buckets.map((x, i) => amt(x, i === 0 && x > 0 ? "pp-warn" : "")).join("") + amt(r.total) +
    (r.cash === null ? '<td class="amt">-</td><td class="amt"></td>' : amt(r.cash) + amt(r.after, r.after < 0 ? "pp-warn" : "")) +
    "</tr>").join("") + (rows.length ? "" : '<tr><td colspan="9" class="note">Nothing open.</td></tr>');
  for (const n of (plan.notes || []).concat(["Cash and bank is the balance sheet's cash line in each currency on the as-at date."])) {
    due.appendChild(h('<p class="note"></p>')).textContent = n;
  }
  out.appendChild(due);

  // --- the suppliers
  const list = h('<div class="card pp-list"><h3 class="pp-count"></h3>' +
    '<div class="row"><input type="search" class="pp-search" placeholder="Search by name, account or document"> ' +
    '<span class="pp-quick">Tick: <button type="button" class="btn small" data-q="overdue">all overdue</button> ' +
    '<button type="button" class="btn small" data-q="week">due this week</button> ' +
    '<button type="button" class="btn small" data-q="none">none</button></span></div>' +
    '<p class="pp-ticked"></p>' +
    '<table class="dr-grid pp-table"><thead><tr><th></th><th>Document</th><th>Due</th><th>When</th><th>Currency</th>' +
    '<th class="amt">Open</th><th class="amt">To pay</th></tr></thead><tbody></tbody></table></div>');
  $(".pp-count", list).textContent = suppliers.length + " suppliers";
  out.appendChild(list);

  const runningLine = () => {
    const p = $(".pp-ticked", list);
    const sums = tickedSums(suppliers, ticked, cash);
    if (!sums.length) {
      p.textContent = "Nothing ticked yet.";
      return;
    }
    p.innerHTML = "<b>Ticked to pay:</b> " + sums.map((s) => esc(s.cur) + " " + esc(fmt(s.amount)) +
      (s.cash === null ? "" : " (cash " + esc(fmt(s.cash)) + ', leaves <span class="' + (s.left < 0 ? "pp-warn" : "") + '">' +
        esc(fmt(s.left)) + "</span>)")).join("; ");
  };

  const draw = () => {
    const tb = $("tbody", list);
    const shown = filterSuppliers(suppliers, $(".pp-search", list).value);
    let html = "";
    for (const {s, i} of shown) {
      const totals = Object.keys(s.total || {}).sort().map((c) => esc(c) + " " + esc(fmt(s.total[c]))).join(", ");
      html += '<tr class="pp-sup" data-s="' + i + '"><td><input type="checkbox" class="pp-all"></td><td colspan="4"><b class="pp-name"></b> ' +
        '<span class="note pp-acc"></span> <span class="note pp-mail"></span></td><td class="amt" colspan="2">' + totals + "</td></tr>";
      (s.items || []).forEach((it, j) => {
        html += '<tr class="pp-item" data-s="' + i + '" data-j="' + j + '"><td><input type="checkbox" class="pp-tick"></td>' +
          "<td>" + esc(it.doc) + (it.ref ? ' <span class="note">' + esc(it.ref) + "</span>" : "") + "</td><td>" + esc(fdate(it.due)) +
          '</td><td class="' + (it.bucket === 0 ? "pp-warn" : "") + '">' + esc(payWhen(it, plan.buckets)) + "</td><td>" + esc(it.currency) +
          "</td>" + amt(it.open) + '<td class="amt"><input class="pp-pay" inputmode="decimal"></td></tr>';
      });
    }
    tb.innerHTML = html || '<tr><td colspan="7" class="note">No suppliers with open invoices.</td></tr>';
    for (const tr of $$("tr.pp-sup", tb)) {
      const s = suppliers[Number(tr.dataset.s)];
      $(".pp-name", tr).textContent = s.name;
      $(".pp-acc", tr).textContent = s.account;
      $(".pp-mail", tr).textContent = s.email || "no email";
      const keys = (s.items || []).map((it) => payKey(s.account, it.doc));
      $(".pp-all", tr).checked = keys.length > 0 && keys.every((k) => ticked.has(k));
      $(".pp-all", tr).addEventListener("change", (ev) => {
        for (const it of s.items || []) {
          const k = payKey(s.account, it.doc);
          if (ev.target.checked) { if (!ticked.has(k)) ticked.set(k, Number(it.open)); } else ticked.delete(k);
        }
        draw();
      });
    }
    for (const tr of $$("tr.pp-item", tb)) {
      const s = suppliers[Number(tr.dataset.s)];
      const it = s.items[Number(tr.dataset.j)];
      const k = payKey(s.account, it.doc);
      const box = $(".pp-tick", tr), pay = $(".pp-pay", tr);
      box.checked = ticked.has(k);
      pay.value = fixedAway(ticked.has(k) ? Number(ticked.get(k)) : Number(it.open), 2);
      box.addEventListener("change", () => {
        if (box.checked) {
          const v = typedAmount(pay.value);
          ticked.set(k, v === null ? Number(it.open) : v);
        } else ticked.delete(k);
        draw();
      });
      pay.addEventListener("change", () => {
        const v = typedAmount(pay.value);
        if (v === null) {
          pay.value = fixedAway(ticked.has(k) ? Number(ticked.get(k)) : Number(it.open), 2);
          return toast("Type the amount to pay as a number");
        }
        ticked.set(k, v);
        box.checked = true;
        runningLine();
      });
    }
    runningLine();
  };
  $(".pp-search", list).addEventListener("input", draw);
  for (const b of $$(".pp-quick button", list)) {
    b.addEventListener("click", () => {
      ticked.clear();
      const byKey = new Map();
      for (const s of suppliers) for (const it of s.items || []) byKey.set(payKey(s.account, it.doc), Number(it.open));
      for (const k of quickTick(suppliers, b.dataset.q)) ticked.set(k, byKey.get(k));
      draw();
    });
  }
  draw();

  out.appendChild(payCard(plan, suppliers, ticked, (accounts) => {
    untickSuppliers(suppliers, ticked, accounts);
    draw();
  }));
}

// --- the Pay card ----------------------------------------------------------------------------

function payCard(plan, suppliers, ticked, onSent) {
  const card = h('<form class="card pp-pay-card" autocomplete="off"><h3>Pay</h3>' +
    '<label class="row"><span class="lbl">Payment date</span><input type="date" name="payDate"></label>' +
    '<label class="row"><span class="lbl">Payment reference (optional)</span><input name="reference" placeholder="e.g. EFT batch 12"></label>' +
    '<label class="row"><span class="lbl">Note on the remittance (optional)</span><textarea name="note" rows="2"></textarea></label>' +
    '<div class="btns"><button type="button" class="btn pp-list-btn">Payment list (Excel)</button> ' +
    '<button type="button" class="btn pp-pdf-btn">Remittance advices (PDF)</button> ' +
    '<button type="button" class="btn primary pp-email-btn">Email remittance advices</button></div>' +
    '<p class="note">Make the payments in your bank as usual; send the remittance advices after paying. Nothing here changes Klipboard.</p>' +
    '<p class="pp-pay-msg"></p></form>');
  card.payDate.value = today();
  const msg = $(".pp-pay-msg", card);
  const send = (btn, action) => {
    const lines = payLines(suppliers, ticked);
    if (!lines.length) {
      msg.className = "pp-pay-msg warning";
      msg.textContent = "Tick the invoices to pay first";
      return;
    }
    msg.className = "pp-pay-msg";
    msg.textContent = "";
    const go = async () => {
      if (action === "email" && !(await ask(remitQuestion(lines), {yes: "Email them"}))) return;
      await act(btn, async () => {
        const a = await api("ap/remit", {DB: plan.db, AsAt: plan.asAt, PayDate: card.payDate.value, Reference: card.reference.value,
          Note: card.note.value, Action: action, Lines: lines});
        if (a.path) showSaved(a.path);
        if (a.sent && a.sent.length) onSent(a.sent);
        if (a.lines && a.lines.length) {
          const box = modal('<h3>Remittance advices</h3><p class="warning pp-stopped" hidden></p><ul class="pp-results"></ul><div class="btns"><button type="button" class="btn primary pp-ok">OK</button></div>');
          if (a.error) {
            const stopped = $(".pp-stopped", box);
            stopped.hidden = false;
            stopped.textContent = "Stopped: " + a.error.replace(/\.$/, "") + (a.sent && a.sent.length ?
              ". The suppliers e-mailed already are no longer ticked, so sending again reaches only the others." : "");
          }
          for (const l of a.lines) $("ul", box).appendChild(h("<li></li>")).textContent = l;
          $(".pp-ok", box).addEventListener("click", closeModal);
        }
      }, action === "list" ? "Saving" : action === "email" ? "Sending" : "Making");
    };
    go();
  };
  $(".pp-list-btn", card).addEventListener("click", (ev) => send(ev.currentTarget, "list"));
  $(".pp-pdf-btn", card).addEventListener("click", (ev) => send(ev.currentTarget, "pdf"));
  $(".pp-email-btn", card).addEventListener("click", (ev) => send(ev.currentTarget, "email"));
  return card;
}

window.payTab = payTab;
})();
}
