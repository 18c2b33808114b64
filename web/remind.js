// The Reminders and Sent log tabs of Accounts Receivable: the background-sending settings, the
// reminder steps, who would get a letter now with the manual run for one company, and the newest
// entries of the reminder log.
//
// The top part has no browser in it, so that Node's test runner can load it (tests/web).
"use strict";

const REMINDER_PLACEHOLDERS = ["{CustomerName}", "{CustomerID}", "{Contact}", "{Company}", "{InvoiceTable}",
  "{OverdueTotal}", "{BalanceTotal}", "{StatementDate}"];

// The step "Add step" appends.
function newStep() {
  return {stage: 0, daysOverdue: 90, subject: "Reminder - {Company}",
    body: "Dear {CustomerName},<br><br>{InvoiceTable}<br>Total overdue: {OverdueTotal}",
    attachStatement: true, attachInvoices: false, active: true};
}

// Days overdue as typed: a whole number, 0 when it is not a number.
function wholeDays(text) {
  const n = parseInt(String(text == null ? "" : text).trim(), 10);
  return Number.isFinite(n) ? n : 0;
}

// How a log row's status shows: SENT and TEST as they are, anything else as a failure.
function logStatus(status) {
  if (status === "SENT") return {text: "SENT", kind: "ok"};
  if (status === "TEST") return {text: "TEST", kind: "test"};
  return {text: status || "FAILED", kind: "fail"};
}

if (typeof module !== "undefined" && module.exports) {
  module.exports = {REMINDER_PLACEHOLDERS, newStep, wholeDays, logStatus};
}

if (typeof document !== "undefined") {
(function () {
const S = window.VORA;
const $ = (sel, root) => (root || document).querySelector(sel);
const $$ = (sel, root) => Array.from((root || document).querySelectorAll(sel));

function h(html) {
  const t = document.createElement("template");
  t.innerHTML = html.trim();
  return t.content.firstElementChild;
}

const qs = (o) => Object.entries(o).map(([k, v]) => k + "=" + encodeURIComponent(v == null ? "" : v)).join("&");

function shownCompanies() {
  const st = S.state || {};
  const shown = (st.companies || []).filter((c) => c.decision !== "N");
  const sel = new Set((st.selected || []).map((x) => String(x).toUpperCase()));
  const ticked = shown.filter((c) => sel.has(String(c.db).toUpperCase()));
  return {shown, use: ticked.length ? ticked : shown};
}

function companyForm(extra) {
  const co = shownCompanies();
  const form = h('<form class="card ar-form rm-form" autocomplete="off">' +
    '<label class="row"><span class="lbl">Company</span><select name="db"></select></label>' + extra + "</form>");
  for (const c of co.shown) {
    const o = document.createElement("option");
    o.value = c.db;
    o.textContent = c.name;
    form.db.appendChild(o);
  }
  if (co.use[0]) form.db.value = co.use[0].db;
  return form;
}

function errorBox(out, e) {
  const info = errInfo(e && e.message !== undefined ? e.message : String(e), isIT());
  out.innerHTML = '<div class="warning ar-error"><b></b> <span></span></div>';
  $("b", out).textContent = info.title;
  $("span", out).textContent = info.advice || "";
}

// --- Reminders ----------------------------------------------------------------------------------

function reminderTab(el) {
  const companies = shownCompanies().shown;
  const settings = h("<div></div>");
  el.appendChild(settings);
  const steps = h('<div class="card rm-steps"><h2>Reminder steps</h2>' +
    '<p class="note">Each overdue invoice climbs the active steps on its own; a letter goes when one reaches a step ' +
    "it has not had yet. Placeholders: <span class=\"rm-placeholders\"></span></p>" +
    '<div class="rm-list"></div><div class="btns"><button type="button" class="btn rm-add">Add step</button> ' +
    '<button type="button" class="btn primary rm-save">Save steps</button></div></div>');
  $(".rm-placeholders", steps).textContent = REMINDER_PLACEHOLDERS.join(" ");
  el.appendChild(steps);
  let rules = [];

  // What is typed stays when steps are added or removed. Each step keeps its id, by which the
  // reminder log knows what it has sent, wherever the step moves.
  const read = () => {
    rules = $$(".rm-step", steps).map((row, i) => ({
      id: (rules[i] && rules[i].id) || "",
      stage: 0,
      daysOverdue: wholeDays($('[name="days"]', row).value),
      subject: $('[name="subject"]', row).value,
      body: $('[name="body"]', row).value,
      attachStatement: $('[name="statement"]', row).checked,
      attachInvoices: $('[name="invoices"]', row).checked,
      active: $('[name="active"]', row).checked,
    }));
    return rules;
  };
  const draw = () => {
    const list = $(".rm-list", steps);
    list.innerHTML = "";
    if (!rules.length) list.appendChild(h('<p class="note rm-none">No reminder steps: nobody gets a letter.</p>'));
    rules.forEach((r, i) => {
      const row = h('<div class="rm-step"><div class="rm-head"><b class="rm-no"></b>' +
        '<label>after <input name="days" type="number" min="0" class="rm-days"> days overdue</label>' +
        '<label class="check"><input type="checkbox" name="statement"> statement</label>' +
        '<label class="check"><input type="checkbox" name="invoices"> invoice copies</label>' +
        '<label class="check"><input type="checkbox" name="active"> active</label>' +
        '<button type="button" class="btn small rm-remove">Remove</button></div>' +
        '<label class="row"><span class="lbl">Subject</span><input name="subject"></label>' +
        '<label class="row"><span class="lbl">Message (HTML)</span><textarea name="body" rows="4"></textarea></label></div>');
      $(".rm-no", row).textContent = "Step " + (i + 1);
      $('[name="days"]', row).value = r.daysOverdue;
      $('[name="statement"]', row).checked = !!r.attachStatement;
      $('[name="invoices"]', row).checked = !!r.attachInvoices;
      $('[name="active"]', row).checked = !!r.active;
      $('[name="subject"]', row).value = r.subject || "";
      $('[name="body"]', row).value = r.body || "";
      $(".rm-remove", row).addEventListener("click", () => {
        read();
        rules.splice(i, 1);
        draw();
      });
      list.appendChild(row);
    });
  };
  const saveSteps = async () => {
    rules = (await api("ar/rules", read())) || [];
    draw();
  };
  $(".rm-add", steps).addEventListener("click", () => {
    read();
    rules.push(newStep());
    draw();
  });
  $(".rm-save", steps).addEventListener("click", (ev) => act(ev.currentTarget, async () => {
    await saveSteps();
    toast("Reminder steps saved");
  }, "Saving"));

  const preview = h('<div class="rm-preview"></div>');
  const form = companyForm('<div class="btns"><button type="submit" class="btn primary rm-preview-btn">Preview</button> ' +
    '<button type="button" class="btn rm-send">Send now for this company</button></div>');
  form.prepend(h('<div><h2>Who gets a reminder now</h2><p class="note">The preview sends nothing.</p></div>'));
  const out = h('<div class="rm-result"></div>');
  preview.appendChild(form);
  preview.appendChild(out);
  el.appendChild(preview);
  form.addEventListener("submit", (ev) => {
    ev.preventDefault();
    act($(".rm-preview-btn", form), async () => {
      out.innerHTML = '<p class="note">Reading the open items...</p>';
      try {
        drawPreview(out, (await api("ar/preview?" + qs({db: form.db.value}))) || []);
      } catch (e) {
        errorBox(out, e);
      }
    }, "Loading");
  });
  $(".rm-send", form).addEventListener("click", async (ev) => {
    const btn = ev.currentTarget;
    if (!(await ask("Send the due reminders for this company now?", {yes: "Send now"}))) return;
    act(btn, async () => {
      out.innerHTML = '<div class="card rm-job"><p class="rm-step-text note">Starting...</p><div class="warning rm-error" hidden></div><ul class="rm-lines"></ul></div>';
      const show = (j) => {
        $(".rm-step-text", out).textContent = j.done ? "Finished." : (j.step || "Starting...");
        const ul = $(".rm-lines", out);
        ul.innerHTML = "";
        for (const line of j.lines || []) ul.appendChild(h("<li></li>")).textContent = line;
        if (j.error) {
          const w = $(".rm-error", out);
          w.hidden = false;
          w.textContent = j.error;
        }
      };
      let j = await api("ar/run", {DB: form.db.value});
      while (!j.done) {
        show(j);
        await new Promise((r) => setTimeout(r, 1500));
        j = await api("job?id=" + encodeURIComponent(j.id));
      }
      show(j);
    }, "Sending");
  });

  (async () => {
    try {
      await reminderCard(settings, {companies, saveSteps});
      rules = (await api("ar/rules")) || [];
    } catch (e) {
      showErr(e);
    }
    draw();
  })();
}

function drawPreview(out, plan) {
  out.innerHTML = "";
  if (!plan.length) {
    out.appendChild(h('<p class="note rm-nothing">No reminders are due for this company right now.</p>'));
    return;
  }
  const card = h('<div class="card"><table class="dr-grid rm-plan"><thead><tr><th>Customer</th><th class="amt">Step</th>' +
    '<th class="amt">Days overdue</th><th class="amt">Overdue</th><th>To</th><th>Copy</th><th>Invoices</th><th></th></tr></thead>' +
    "<tbody></tbody></table></div>");
  const tb = $("tbody", card);
  for (const p of plan) {
    const tr = h('<tr><td></td><td class="amt"></td><td class="amt"></td><td class="amt"></td><td></td><td></td><td></td><td></td></tr>');
    const c = $$("td", tr);
    c[0].textContent = p.name + " (" + p.account + ")";
    c[1].textContent = p.stage ? String(p.stage) : "";
    c[2].textContent = p.daysOverdue ? String(p.daysOverdue) : "";
    c[3].textContent = fmt(p.overdue);
    c[4].textContent = p.to || "";
    c[5].textContent = p.cc || "";
    c[6].textContent = (p.newDocs || []).join(", ");
    c[7].textContent = p.skip || "will send";
    tr.classList.add(p.skip ? "rm-skip" : "rm-go");
    tb.appendChild(tr);
  }
  out.appendChild(card);
}

// --- Sent log -----------------------------------------------------------------------------------

function sentLogTab(el) {
  const card = h('<div class="card rm-log"><h2>Last 300 reminder entries</h2><div class="rm-log-body"><p class="note">Reading the log...</p></div></div>');
  el.appendChild(card);
  const body = $(".rm-log-body", card);
  (async () => {
    let rows;
    try {
      rows = (await api("ar/log")) || [];
    } catch (e) {
      return errorBox(body, e);
    }
    if (!rows.length) {
      body.innerHTML = '<p class="note">No reminder has been sent yet.</p>';
      return;
    }
    const t = h('<table class="dr-grid rm-log-table"><thead><tr><th>Time</th><th>Company</th><th>Customer</th><th>Invoice</th>' +
      '<th class="amt">Step</th><th>To</th><th>Status</th><th>Message</th></tr></thead><tbody></tbody></table>');
    const tb = $("tbody", t);
    for (const r of rows) {
      const tr = h('<tr><td></td><td></td><td></td><td></td><td class="amt"></td><td></td><td><span class="rm-status"></span></td><td></td></tr>');
      const c = $$("td", tr);
      const when = new Date(r.sentAt);
      c[0].textContent = isNaN(when) ? "" : when.toLocaleString();
      c[1].textContent = r.db;
      c[2].textContent = r.account;
      c[3].textContent = r.doc;
      c[4].textContent = String(r.stage);
      c[5].textContent = r.to;
      const st = logStatus(r.status);
      const badge = $(".rm-status", tr);
      badge.textContent = st.text;
      badge.classList.add("rm-" + st.kind);
      c[7].textContent = r.message || "";
      tb.appendChild(tr);
    }
    body.innerHTML = "";
    body.appendChild(t);
  })();
}

Object.assign(window, {reminderTab, sentLogTab});
})();
}
