// The Scheduled Reports screen (Settings, IT only): the schedules, the recipients, and background
// sending from the one computer that sends for everybody.
"use strict";

const SCHED_ONE_COMPANY = ["POSITION", "LIQUIDITY", "PROFIT", "STOCKCOVER", "STOCKPOS", "ARAGE", "APAGE"];

// The figures a report can be scheduled with, in the order offered; the first is the default.
function schedPeriods(report) {
  if (report === "PROFIT") {
    return [["PREVDAY", "Yesterday"], ["MTD", "Month to date (to yesterday)"], ["LASTMONTH", "Last month"]];
  }
  if (["STOCKCOVER", "STOCKPOS", "ARAGE", "APAGE"].includes(report)) return [["NOW", "As it stands when sent"]];
  if (report === "POSITION" || report === "LIQUIDITY") {
    return [["PREVDAY", "Previous working day"], ["TODAY", "Today so far"]];
  }
  return [["MTD", "Month to date (to yesterday)"], ["LASTMONTH", "Last month"], ["YTD", "Year to date (to yesterday)"]];
}

// The period of a schedule row in words.
function schedPeriodText(report, period) {
  if (report === "PROFIT" && period === "PREVDAY") return "yesterday";
  const words = {NOW: "as it stands", PREVDAY: "previous working day", TODAY: "today so far", MTD: "month to date",
    LASTMONTH: "last month", YTD: "year to date"};
  return words[period] || period;
}

// The company of a schedule row in words; companies is the shell's list ({db, name}).
function schedCompanyText(company, companies) {
  const c = String(company || "");
  if (c === "ALL") return "All companies";
  if (/^g:/i.test(c)) return "Group " + c.slice(2);
  return c.split(";").map((db) => {
    const found = (companies || []).find((x) => String(x.db).toUpperCase() === db.trim().toUpperCase());
    return found ? found.name : db;
  }).join(", ");
}

// The groups of the recipient list: distinct trimmed labels (first spelling kept) with their member counts.
function schedGroups(recipients) {
  const out = [];
  for (const r of recipients || []) {
    const g = String(r.group || "").trim();
    if (!g) continue;
    const have = out.find((x) => x.label.toLowerCase() === g.toLowerCase());
    if (have) have.count++;
    else out.push({label: g, count: 1});
  }
  return out;
}

// "26 Dec 2026, 07:30" of an RFC 3339 time.
function schedSentText(at) {
  const d = new Date(at);
  if (isNaN(d.getTime())) return "";
  return d.toLocaleString("en-GB", {dateStyle: "medium", timeStyle: "short"});
}

if (typeof module !== "undefined" && module.exports) {
  module.exports = {schedPeriods, schedPeriodText, schedCompanyText, schedGroups, schedSentText, SCHED_ONE_COMPANY};
}

if (typeof document !== "undefined") {
(function () {
const $ = (sel, root) => (root || document).querySelector(sel);
const $$ = (sel, root) => Array.from((root || document).querySelectorAll(sel));

function h(html) {
  const t = document.createElement("template");
  t.innerHTML = html.trim();
  return t.content.firstElementChild;
}

const FORMATS = [["PDF", "PDF"], ["XLSX", "Excel"], ["BOTH", "PDF and Excel"]];
const FREQS = [["DAILY", "Every day"], ["WEEKDAYS", "Weekdays (Monday to Friday)"], ["WEEKLY", "Weekly"], ["MONTHLY", "Monthly"]];
const DAYS = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];

function options(list, chosen) {
  return list.map(([v, label]) => '<option value="' + esc(v) + '"' + (String(v) === String(chosen) ? " selected" : "") + ">" +
    esc(label) + "</option>").join("");
}

function lastCell(last) {
  if (!last || last.status === "NEW") return '<span class="muted">not yet</span>';
  if (last.status === "SENT") return '<span class="pill ok">sent</span> ' + esc(schedSentText(last.sentAt));
  if (last.status === "FAILED") {
    return '<span class="pill bad" title="' + esc(last.message) + '">failed</span> <span class="sched-fail" title="' +
      esc(last.message) + '">' + esc(last.message) + "</span>";
  }
  if (last.status === "SENDING") return '<span class="pill busy">sending</span>';
  return esc(last.status);
}

SCREENS.sched = async (el) => {
  el.innerHTML = "";
  let d;
  try {
    d = await api("sched");
  } catch (e) {
    el.innerHTML = '<div class="card"><p class="err-title"></p></div>';
    el.querySelector(".err-title").textContent = e.message;
    return;
  }
  const st = (window.VORA && window.VORA.state) || {};
  const companies = st.companies || [];
  el.appendChild(schedulesCard(d, companies));
  el.appendChild(recipientsCard(d));
  el.appendChild(sendingCard(d));
};

function again() { return SCREENS.sched($("#page")); }

// --- the schedules ---------------------------------------------------------------------------------

function schedulesCard(d, companies) {
  const card = h('<div class="card sched-list"><h2>Scheduled reports</h2>' +
    '<p class="note">Reports go by email through the Email settings. Times are this computer\'s clock.</p>' +
    '<div class="btns"><button type="button" class="btn primary sched-new">New schedule</button></div></div>');
  card.querySelector(".sched-new").addEventListener("click", () => editor(null, d, companies));
  const list = d.schedules || [];
  if (!list.length) {
    card.appendChild(h('<p class="sched-empty">No schedules yet. Add the people under Recipients first, then click New schedule.</p>'));
    return card;
  }
  const table = h('<table class="dr-grid sched-table"><thead><tr><th>Name</th><th>Report</th><th>When</th><th>To</th>' +
    "<th>Last sent</th><th>Next</th><th></th></tr></thead><tbody></tbody></table>");
  const body = table.querySelector("tbody");
  for (const s of list) {
    const fmtName = (FORMATS.find((f) => f[0] === s.format) || [s.format, s.format])[1];
    const tr = h("<tr" + (s.active ? "" : ' class="paused"') + "><td>" + esc(s.name) + (s.active ? "" : ' <span class="pill">paused</span>') +
      "</td><td>" + esc(s.reportName) + '<div class="muted small">' + esc(schedCompanyText(s.company, companies)) + " · " +
      esc(schedPeriodText(s.report, s.period)) + " · " + esc(fmtName) + "</div></td><td>" + esc(s.when) + "</td><td>" +
      (s.to || []).map(esc).join("<br>") + "</td><td>" + lastCell(s.last) + "</td><td>" + esc(s.next) + "</td>" +
      '<td class="sched-acts"><button type="button" class="btn small s-send">Send now</button> ' +
      '<button type="button" class="btn small s-edit">Edit</button> <button type="button" class="btn small s-del">Delete</button></td></tr>');
    tr.querySelector(".s-send").addEventListener("click", async (ev) => {
      const btn = ev.currentTarget;
      const yes = await ask('Send "' + s.name + '" now to ' + ((s.to || []).join(", ") || "its recipients") + "?", {yes: "Send now"});
      if (!yes) return;
      const a = await act(btn, () => api("sched/send", {id: s.id}), "Sending");
      if (a) toast("Sent to " + (a.sentTo || []).join(", "), 6000);
    });
    tr.querySelector(".s-edit").addEventListener("click", () => editor(s, d, companies));
    tr.querySelector(".s-del").addEventListener("click", async (ev) => {
      const btn = ev.currentTarget;
      if (!(await ask('Delete the schedule "' + s.name + '"?', {yes: "Delete"}))) return;
      if (!(await act(btn, () => api("sched/save", {delete: s.id}), "Working"))) return;
      toast("Schedule deleted");
      await again();
    });
    body.appendChild(tr);
  }
  card.appendChild(table);
  return card;
}

// The schedule window; s is null for a new schedule (or, with isNew, the values typed into one).
function editor(s, d, companies, isNew) {
  if (isNew === undefined) isNew = !s;
  const v = Object.assign({id: "", name: "", report: "POSITION", company: "", period: "PREVDAY", frequency: "WEEKDAYS", day: 1,
    time: "07:00", recipients: [], format: "PDF", subject: "", message: "", active: true}, s || {});
  const shown = companies.filter((c) => c.decision !== "N");
  const recips = d.recipients || [];
  const groups = schedGroups(recips);
  const box = h('<div class="sched-editor"><h3>' + (isNew ? "New schedule" : "Edit schedule") + "</h3>" +
    '<label class="row"><span class="lbl">Name</span><input name="name"></label>' +
    '<label class="row"><span class="lbl">Report</span><select name="report">' +
    options((d.reports || []).map((r) => [r.code, r.name]), v.report) + "</select></label>" +
    '<label class="row"><span class="lbl">Company</span><select name="company"></select></label>' +
    '<label class="row"><span class="lbl">Figures</span><select name="period"></select></label>' +
    '<label class="row"><span class="lbl">Format</span><select name="format">' + options(FORMATS, v.format) + "</select></label>" +
    '<label class="row"><span class="lbl">How often</span><select name="frequency">' + options(FREQS, v.frequency) + "</select></label>" +
    '<label class="row"><span class="lbl">Time</span><input name="time" type="time"></label>' +
    '<label class="row sched-day"><span class="lbl">Day</span><select name="day"></select></label>' +
    '<div class="row sched-to-row"><span class="lbl">Send to</span><div class="sched-to"></div></div>' +
    '<label class="row"><span class="lbl">Subject starts with (optional)</span><input name="subject"></label>' +
    '<label class="row"><span class="lbl">Message (optional)</span><textarea name="message" rows="3"></textarea></label>' +
    '<label class="row check"><input type="checkbox" name="active"> Active (untick to pause)</label>' +
    '<div class="row"><span class="lbl">Send a test to</span><input name="testTo" placeholder="you@example.com">' +
    '<button type="button" class="btn small sched-test">Send test</button></div>' +
    (isNew ? '<p class="row-note">Save first</p>' : "") +
    '<div class="btns"><button type="button" class="btn primary sched-save">Save</button>' +
    '<button type="button" class="btn sched-cancel">Cancel</button></div></div>');
  const f = (n) => box.querySelector('[name="' + n + '"]');
  f("name").value = v.name;
  f("time").value = v.time;
  f("subject").value = v.subject || "";
  f("message").value = v.message || "";
  f("active").checked = !!v.active;

  const to = box.querySelector(".sched-to");
  if (!recips.length) {
    to.innerHTML = '<p class="note">No recipients yet: add them under Recipients first.</p>';
  } else {
    const ticked = new Set(v.recipients || []);
    const boxes = groups.map((g) => ["G:" + g.label, "Group: " + g.label + " (" + g.count + ")"])
      .concat(recips.map((r) => [r.id, (r.name || r.email) + " <" + r.email + ">"]));
    to.innerHTML = boxes.map(([val, label]) => '<label class="sched-pick"><input type="checkbox" value="' + esc(val) + '"' +
      (ticked.has(val) ? " checked" : "") + "> " + esc(label) + "</label>").join("");
  }

  function fillCompanies() {
    const report = f("report").value;
    const keep = f("company").value || v.company;
    const list = (SCHED_ONE_COMPANY.includes(report) ? [] : [["ALL", "All companies (consolidated)"]])
      .concat(shown.map((c) => [c.db, c.name]));
    f("company").innerHTML = options(list, keep);
    if (!list.some((x) => x[0] === keep) && list.length) f("company").value = list[0][0];
  }
  function fillPeriods() {
    const keep = f("period").value || v.period;
    const list = schedPeriods(f("report").value);
    f("period").innerHTML = options(list, keep);
    if (!list.some((x) => x[0] === keep)) f("period").value = list[0][0];
  }
  function fillDays() {
    const freq = f("frequency").value;
    const row = box.querySelector(".sched-day");
    const keep = f("day").value !== "" ? f("day").value : String(v.day);
    if (freq === "WEEKLY") {
      f("day").innerHTML = options(DAYS.map((n, i) => [String(i), n]), keep);
    } else if (freq === "MONTHLY") {
      const list = [];
      for (let i = 1; i <= 31; i++) list.push([String(i), i === 31 ? "31 (or last day)" : String(i)]);
      f("day").innerHTML = options(list, keep);
    } else {
      f("day").innerHTML = "";
    }
    row.hidden = freq !== "WEEKLY" && freq !== "MONTHLY";
  }
  fillCompanies();
  fillPeriods();
  fillDays();
  f("report").addEventListener("change", () => { fillCompanies(); fillPeriods(); });
  f("frequency").addEventListener("change", fillDays);

  const values = () => ({
    id: v.id, name: f("name").value, report: f("report").value, company: f("company").value, period: f("period").value,
    frequency: f("frequency").value, day: box.querySelector(".sched-day").hidden ? 0 : Number(f("day").value || 0),
    time: f("time").value, recipients: $$(".sched-to input:checked", box).map((x) => x.value), format: f("format").value,
    subject: f("subject").value, message: f("message").value, active: f("active").checked,
  });

  const test = box.querySelector(".sched-test");
  if (isNew) {
    test.disabled = true;
    test.title = "Save first";
  }
  test.addEventListener("click", async () => {
    const addr = f("testTo").value.trim();
    if (!addr) return reopenAfter(new Error("Enter the address for the test"));
    let failed = null;
    const a = await act(test, () => api("sched/send", {id: v.id, to: addr}).catch((e) => { failed = e; }), "Sending");
    if (failed) return reopenAfter(failed);
    if (a) toast("Test sent to " + (a.sentTo || []).join(", "), 6000);
  });
  box.querySelector(".sched-cancel").addEventListener("click", closeModal);
  const save = box.querySelector(".sched-save");
  // The shell's error window replaces this one; what was typed comes back when it is closed.
  function reopenAfter(e) {
    const typed = values();
    showErr(e);
    const ok = $("#dialogs .err-ok");
    if (ok) ok.addEventListener("click", () => editor(Object.assign({}, v, typed), d, companies, isNew));
  }
  save.addEventListener("click", async () => {
    let failed = null;
    const a = await act(save, () => api("sched/save", {schedule: values()}).catch((e) => { failed = e; }), "Saving");
    if (failed) return reopenAfter(failed);
    if (!a) return;
    closeModal();
    toast("Schedule saved");
    await again();
  });
  const m = modal(box);
  m.classList.add("sched-modal");
}

// --- the recipients ----------------------------------------------------------------------------------

function recipientsCard(d) {
  const card = h('<div class="card sched-recipients"><h2>Recipients</h2>' +
    '<table class="dr-grid sched-people"><thead><tr><th>Name</th><th>Email</th><th>Group</th><th></th></tr></thead><tbody></tbody></table>' +
    '<div class="btns"><button type="button" class="btn small r-add">Add a row</button>' +
    '<button type="button" class="btn primary r-save">Save recipients</button></div></div>');
  const body = card.querySelector("tbody");
  const row = (r) => {
    const tr = h('<tr><td><input class="r-name"></td><td><input class="r-email" placeholder="name@example.com"></td>' +
      '<td><input class="r-group" placeholder="optional"></td><td><button type="button" class="x r-del" title="Remove">×</button></td></tr>');
    tr.dataset.id = r.id || "";
    tr.querySelector(".r-name").value = r.name || "";
    tr.querySelector(".r-email").value = r.email || "";
    tr.querySelector(".r-group").value = r.group || "";
    tr.querySelector(".r-del").addEventListener("click", () => tr.remove());
    body.appendChild(tr);
  };
  for (const r of d.recipients || []) row(r);
  row({});
  card.querySelector(".r-add").addEventListener("click", () => row({}));
  const save = card.querySelector(".r-save");
  save.addEventListener("click", async () => {
    const list = $$("tr", body).map((tr) => ({id: tr.dataset.id, name: tr.querySelector(".r-name").value,
      email: tr.querySelector(".r-email").value, group: tr.querySelector(".r-group").value}));
    if (!(await act(save, () => api("sched/recipients", {recipients: list}), "Saving"))) return;
    toast("Recipients saved");
    await again();
  });
  return card;
}

// --- background sending ------------------------------------------------------------------------------

function sendingCard(d) {
  const here = d.host && d.computer && d.host.toUpperCase() === d.computer.toUpperCase() && d.task;
  const elsewhere = d.host && d.computer && d.host.toUpperCase() !== d.computer.toUpperCase();
  let html = '<div class="card sched-sending"><h2>Sending in the background</h2>';
  if (here) {
    html += '<p class="sched-state on">Sending is on, on this computer (' + esc(d.computer) + "). Windows checks every 15 minutes and sends what is due" +
      (d.agentProfile ? ", using the connection " + esc(d.agentProfile) : "") + ".</p>";
    if (d.runsAs === "signed-in") {
      html += '<p class="warning">It sends only while the person who switched it on is signed in to Windows. To keep sending after ' +
        "sign-out or a restart, open VORA Lumeo as administrator and switch sending off and on again.</p>";
    }
    html += '<div class="btns"><button type="button" class="btn t-off">Switch off</button></div>';
  } else if (elsewhere) {
    html += '<p class="sched-state elsewhere">Sending is on, on ' + esc(d.host) + ". Changes made here reach it straight away.</p>" +
      '<div class="btns"><button type="button" class="btn primary t-on">Move sending to this computer</button></div>';
  } else {
    html += '<p class="sched-state off">Sending is off: schedules only go out while sending is on. Switch it on at a computer that is always on, usually the server.</p>' +
      '<div class="btns"><button type="button" class="btn primary t-on">Switch on here (' + esc(d.computer) + ")</button></div>";
  }
  html += '<p class="note">One computer sends for everybody. It needs the SQL password saved there and the email password entered there. ' +
    "A send missed while that computer was off goes out later the same morning; one more than 12 hours late is skipped. " +
    "A failed send is shown here and in the email log, and is not retried before the next scheduled time.</p></div>";
  const card = h(html);
  const off = card.querySelector(".t-off");
  if (off) {
    off.addEventListener("click", async () => {
      if (!(await act(off, () => api("sched/task", {Enable: false}), "Working"))) return;
      toast("Background sending switched off");
      await again();
    });
  }
  const on = card.querySelector(".t-on");
  if (on) {
    on.addEventListener("click", async () => {
      let a = await act(on, () => api("sched/task", {Enable: true}), "Working");
      if (a && a.needsMove) {
        const yes = await ask("Sending is on at " + a.needsMove + ". Move it from that computer to this one? The other computer stops sending at its next check.",
          {yes: "Move it here"});
        if (!yes) return;
        a = await act(on, () => api("sched/task", {Enable: true, Move: true}), "Working");
      }
      if (!a) return;
      toast("Background sending is on, on this computer");
      await again();
    });
  }
  return card;
}
})();
}
