// The bank screens: the Bank and cash accounts window of the cash flow statement, and the Bank
// Transfers page.
//
// The top part has no browser in it, so that Node's test runner can load it (tests/web).
"use strict";

// The text of a list of legs: "10200 Bank - USD (ZAR 1,000.00); ..." as the documents write it.
function legsText(legs, home, money) {
  return (legs || []).map((l) => {
    let s = (String(l.account || "") + " " + String(l.name || "").trim()).trim();
    if (String(l.currency || "").trim() && String(l.currency).trim().toUpperCase() !== String(home || "").trim().toUpperCase()) {
      s += " (" + l.currency + " " + money(l.orig) + ")";
    }
    return s;
  }).join("; ");
}

// The transfers that one user posted ("" for everyone) and that hold the search text in their
// journal, reference, comment, user or the code or name of an account.
function filterTransfers(list, user, search) {
  const q = String(search || "").trim().toLowerCase();
  return (list || []).filter((t) => {
    if (user && t.user !== user) return false;
    if (!q) return true;
    const words = [t.journal, t.reference, t.comment, t.user];
    for (const side of [t.from, t.to, t.other]) for (const l of side || []) words.push(l.account, l.name);
    return words.some((w) => String(w || "").toLowerCase().includes(q));
  });
}

// The proposed subject of the transfers e-mail.
function transfersSubject(company, from, to) {
  return ["Bank transfers", company, from + " to " + to].filter(Boolean).join(" - ");
}

if (typeof module !== "undefined" && module.exports) {
  module.exports = {legsText, filterTransfers, transfersSubject};
}

// ---------------------------------------------------------------------------------------------
// The browser part

if (typeof document !== "undefined") {
(function () {
const S = window.VORA;
const $ = (sel, root) => (root || document).querySelector(sel);

const amt = (x) => '<td class="amt">' + esc(fmt(x)) + "</td>";
const FX_NOTE = "; a foreign-currency account also shows its own currency.";

// --- Bank and cash accounts, from the cash flow statement -----------------------------------------

function balancesSection(b) {
  const sec = h('<div class="bk-company"><h3></h3><p class="note"></p><table class="dr-grid bk-balances"><thead></thead><tbody></tbody></table>' +
    '<div class="btns"><button type="button" class="btn small bk-xlsx">Excel</button> ' +
    '<button type="button" class="btn small bk-pdf">PDF</button></div></div>');
  $("h3", sec).textContent = b.company;
  $(".note", sec).textContent = "Opening as at " + fdate(b.openDate) + ", closing as at " + fdate(b.to) +
    ". Amounts in " + b.home + FX_NOTE;
  $("thead", sec).innerHTML = "<tr><th>Account</th><th>Name</th><th>Currency</th><th class=\"amt\">Opening (own)</th>" +
    '<th class="amt">Closing (own)</th><th class="amt">Opening ' + esc(b.home) + '</th><th class="amt">Closing ' +
    esc(b.home) + '</th><th class="amt">Movement</th></tr>';
  const rows = (b.accounts || []).map((a) => "<tr><td>" + esc(a.account) + "</td><td>" + esc(a.name) + "</td><td>" +
    esc(a.cur || "") + "</td>" + (a.cur ? amt(a.openingCur) + amt(a.closingCur) : "<td></td><td></td>") +
    amt(a.opening) + amt(a.closing) + amt(a.change) + "</tr>");
  rows.push('<tr class="total"><td>Total</td><td></td><td></td><td></td><td></td>' + amt(b.opening) + amt(b.closing) +
    amt((b.closing || 0) - (b.opening || 0)) + "</tr>");
  $("tbody", sec).innerHTML = rows.join("");
  exportButtons(sec, "bk", (format) => api("bank/balances/export", {DB: b.db, From: b.from, To: b.to, Format: format}));
  return sec;
}

async function bankBalances(s, p) {
  const co = shownCompanies();
  let groups = [];
  if (/^G:/i.test(p.company || "")) {
    try { groups = (await api("groups")).company || []; } catch (e) { groups = []; }
  }
  const dbs = packDbs(p.company, co.shown, co.use.map((c) => c.db), groups);
  const box = modal('<h3>Bank and cash accounts</h3><p class="note">Actual Klipboard balances at the start and end of the period, ' +
    'to check the opening and closing cash on the statement.</p><div class="bk-sections"><p class="note">Reading balances...</p></div>' +
    '<div class="btns"><button type="button" class="btn bk-close">Close</button></div>');
  box.classList.add("bank-balances");
  $(".bk-close", box).addEventListener("click", closeModal);
  const out = $(".bk-sections", box);
  const parts = await Promise.all(dbs.map(async (db) => {
    const q = "db=" + encodeURIComponent(db) + "&from=" + encodeURIComponent(p.startDate || "") +
      "&to=" + encodeURIComponent(p.finishDate || "");
    try {
      return balancesSection(await api("bank/balances?" + q));
    } catch (e) {
      const info = errInfo(e.message || String(e), isIT());
      const sec = h('<div class="bk-company bk-error"><h3></h3><p class="err-title"></p><p class="note"></p></div>');
      const c = co.shown.find((x) => String(x.db).toUpperCase() === String(db).toUpperCase());
      $("h3", sec).textContent = c ? c.name : db;
      $(".err-title", sec).textContent = info.title;
      $(".note", sec).textContent = info.advice || "";
      return sec;
    }
  }));
  out.innerHTML = "";
  if (!parts.length) out.innerHTML = '<p class="note">No company is chosen.</p>';
  for (const sec of parts) out.appendChild(sec);
}

// --- Bank Transfers ----------------------------------------------------------------------------------

SCREENS.banktx = (el) => {
  const co = shownCompanies();
  const now = new Date();
  const form = h('<form class="card bk-form" autocomplete="off">' +
    '<label class="row"><span class="lbl">Company</span><select name="db"></select></label>' +
    '<label class="row"><span class="lbl">From</span><input type="date" name="from"></label>' +
    '<label class="row"><span class="lbl">To</span><input type="date" name="to"></label>' +
    '<div class="btns"><button type="submit" class="btn primary bk-load">Load</button> ' +
    '<button type="button" class="btn bk-xlsx">Excel</button> <button type="button" class="btn bk-pdf">PDF</button> ' +
    '<button type="button" class="btn bk-email">Email</button></div></form>');
  chooseCompany(form.db, co, null);
  form.from.value = iso(new Date(now.getFullYear(), now.getMonth(), 1));
  form.to.value = today();
  const out = h('<div class="bk-result"></div>');
  el.appendChild(form);
  el.appendChild(out);
  const body = () => ({DB: form.db.value, From: form.from.value, To: form.to.value});

  function show(r) {
    const list = r.transfers || [];
    const users = r.byUser || [];
    out.innerHTML = "";
    if (!list.length) {
      out.appendChild(h('<div class="card bk-none"><p class="note"></p></div>'));
      $(".note", out).textContent = "No transfers between bank or cash accounts from " + fdate(r.from) + " to " + fdate(r.to) + ".";
      return;
    }
    const total = list.reduce((s, t) => s + (t.amount || 0), 0);
    const card = h('<div class="card bk-transfers"><div class="chips bk-counters"></div>' +
      '<div class="row"><span class="lbl">Posted by</span><select name="user"><option value="">Everyone</option></select></div>' +
      '<label class="row"><span class="lbl">Search</span><input name="search" placeholder="journal, reference, comment, user or account"></label>' +
      '<table class="dr-grid bk-list"><thead><tr><th>Date</th><th>Journal</th><th>Reference</th><th>From</th><th>To</th>' +
      '<th class="amt">Amount</th><th>Posted by</th><th>Description</th></tr></thead><tbody></tbody></table></div>');
    const chips = [["bk-count", list.length + " transfer" + (list.length === 1 ? "" : "s")],
      ["bk-total", "Total " + r.homeCurrency + " " + fmt(total)]];
    for (const u of users) chips.push(["bk-user", u.user + ": " + u.count + " · " + fmt(u.amount)]);
    for (const [cls, text] of chips) {
      const c = h('<span class="chip"></span>');
      c.classList.add(cls);
      c.textContent = text;
      $(".bk-counters", card).appendChild(c);
    }
    const pick = $('[name="user"]', card);
    for (const u of users) {
      const o = document.createElement("option");
      o.value = u.user;
      o.textContent = u.user;
      pick.appendChild(o);
    }
    const money = (x) => fmt(x);
    const draw = () => {
      const shown = filterTransfers(list, pick.value, $('[name="search"]', card).value);
      $("tbody", card).innerHTML = shown.map((t) => {
        let desc = t.comment || "";
        if (t.other && t.other.length) desc += (desc ? ". " : "") + "Also: " + legsText(t.other, r.homeCurrency, money);
        return "<tr><td>" + esc(fdate(t.date)) + "</td><td>" + esc(t.journal) + "</td><td>" + esc(t.reference) + "</td><td>" +
          esc(legsText(t.from, r.homeCurrency, money)) + "</td><td>" + esc(legsText(t.to, r.homeCurrency, money)) + "</td>" +
          amt(t.amount) + "<td>" + esc(t.user) + "</td><td>" + esc(desc) + "</td></tr>";
      }).join("") || '<tr><td colspan="8" class="note">No transfer matches.</td></tr>';
    };
    pick.addEventListener("change", draw);
    $('[name="search"]', card).addEventListener("input", draw);
    draw();
    out.appendChild(card);
  }

  form.addEventListener("submit", (ev) => {
    ev.preventDefault();
    act($(".bk-load", form), async () => {
      const b = body();
      out.innerHTML = "";
      show(await api("bank/transfers?db=" + encodeURIComponent(b.DB) + "&from=" + encodeURIComponent(b.From) +
        "&to=" + encodeURIComponent(b.To)));
    }, "Reading journals");
  });
  exportButtons(form, "bk", (format) => api("bank/transfers/export", Object.assign(body(), {Format: format})));
  $(".bk-email", form).addEventListener("click", () => {
    const b = body();
    const c = co.shown.find((x) => x.db === b.DB);
    emailDialog({
      title: "Bank transfers", route: "bank/transfers/export", body,
      subject: transfersSubject(c ? c.name : b.DB, b.From, b.To), what: "the bank transfers",
    });
  });
};

window.bankBalances = bankBalances;
})();
}
