// The page shell of VORA Lumeo (API calls, errors, dialogs, menu, guards, status box, messages,
// keep-alive, job polling) and the screens of the connection and own-database set-up.
//
// The top part has no browser in it, so that Node's test runner can load it (tests/web).
"use strict";

const PRODUCT = "VORA Lumeo";

// ---------------------------------------------------------------------------------------------
// Helpers

function esc(s) {
  return String(s == null ? "" : s).replace(/[&<>"']/g, (c) =>
    ({"&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;"})[c]);
}

// A text as a script literal that is safe inside an HTML attribute (onclick="f(...)").
function jsq(s) {
  const lit = "'" + String(s == null ? "" : s).replace(/[\\'"\n\r\u2028\u2029<>&]/g,
    (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0")) + "'";
  return esc(lit);
}

// x with exactly the given decimals, rounded half away from zero as the documents round: the
// number is read through its 15 significant digits first, so 1849.995 is a half cent and gives
// 1850.00 (toFixed sees the binary 1849.99499... and gives 1849.99).
function fixedAway(x, places) {
  const v = Number(x);
  if (!isFinite(v)) return String(v);
  const [m, e] = Math.abs(v).toPrecision(15).split("e");
  const units = Math.round(Number(m + "e" + (Number(e || 0) + places)));
  if (!Number.isSafeInteger(units)) return (v < 0 ? "-" : "") + Math.abs(v).toFixed(places);
  let digits = String(units).padStart(places + 1, "0");
  if (places > 0) digits = digits.slice(0, -places) + "." + digits.slice(-places);
  return (v < 0 && units !== 0 ? "-" : "") + digits;
}

// Money: two decimals, "," between thousands, negatives in brackets, "-" for less than 0.005.
function fmt(n) {
  const v = Number(n);
  if (!isFinite(v) || Math.abs(v) < 0.005) return "-";
  const s = fixedAway(Math.abs(v), 2).replace(/\B(?=(\d{3})+(?!\d))/g, ",");
  return v < 0 ? "(" + s + ")" : s;
}

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

// A date as "05 Mar 2026", as the documents write it; empty for years before 1901 (the zero time of
// the program's answers).
function fdate(d) {
  if (!d) return "";
  let y, m, day;
  if (typeof d === "string") {
    const p = /^(\d{4})-(\d{2})-(\d{2})/.exec(d);
    if (!p) return "";
    y = +p[1]; m = +p[2] - 1; day = +p[3];
  } else {
    y = d.getFullYear(); m = d.getMonth(); day = d.getDate();
  }
  if (y < 1901) return "";
  return String(day).padStart(2, "0") + " " + MONTHS[m] + " " + y;
}

function iso(d) {
  const p = (n) => String(n).padStart(2, "0");
  return d.getFullYear() + "-" + p(d.getMonth() + 1) + "-" + p(d.getDate());
}
function today() { return iso(new Date()); }

// "1.6.0.19" -> "1.6.0 (build 19)"; "1.6.0.0" -> "1.6.0".
function vlabel(v) {
  const p = String(v || "").split(".");
  if (p.length < 4) return String(v || "");
  const base = p.slice(0, 3).join(".");
  return Number(p[3]) === 0 ? base : base + " (build " + p[3] + ")";
}

// Whether a server text names a machine on this network rather than one on the internet.
function isLocalServer(server) {
  const host = String(server || "").trim().split(/[\\,]/)[0].trim().toLowerCase();
  if (host === "" || host.indexOf(".") < 0) return true;
  if (host.startsWith("localhost") || host.startsWith("127.") || host.startsWith("10.") ||
      host.startsWith("192.168.") || host.startsWith(".")) return true;
  const m = /^172\.(\d+)\./.exec(host);
  return !!m && +m[1] >= 16 && +m[1] <= 31;
}

// ---------------------------------------------------------------------------------------------
// Error wording: what went wrong, what to do, and the screen that fixes it. The rules are tried in
// order and the first whose pattern occurs in the error (letter case ignored) wins, so the rules
// that name one cause come before the wide ones ("password", "connect") that would otherwise
// take their texts.

const LINK_CONN = {label: "Open Connection", page: "connect"};
const LINK_EMAIL = {label: "Open Email settings", page: "email", it: true};
const LINK_SETUP = {label: "Open Setup and groups", page: "setup", it: true};
const ASK_IT = "Ask your IT administrator to do this.";

const ERR_RULES = [
  {pats: ["No answer from the program", "Failed to fetch", "NetworkError"],
   title: "VORA Lumeo has closed or is not answering.", advice: "Open it again from the desktop shortcut."},
  {pats: ["not accepted, or you are not a user"],
   title: "Klipboard did not accept that username and password.",
   advice: "Use the same username and password as in Klipboard. If they are right, IT can check Setup > Sign-in " +
     "(how Klipboard stores passwords), or that you are a user in a company here."},
  {pats: ["sign in with your Klipboard username and password first"],
   title: "Sign in with your Klipboard username and password first.",
   advice: "Sign in on the Connection screen, then try again.", link: LINK_CONN},
  {pats: ["not connected - open Connection first"],
   title: "VORA Lumeo is not connected to the SQL Server.",
   advice: "Connect on the Connection screen, then try again.", link: LINK_CONN},
  {pats: ["saved password was encrypted on another computer"],
   title: "The saved SQL password was saved on another computer.",
   advice: "Type the password once on the Connection screen of this computer.", link: LINK_CONN},
  {pats: ["that is not the IT password"],
   title: "That is not the IT password.", advice: "Type it again exactly as it was set, or ask your IT administrator."},
  {pats: ["no IT password has been set"],
   title: "No IT password has been set on this server yet.",
   advice: "IT sets it once under Setup and groups.", link: LINK_SETUP},
  {pats: ["the IT password is for hosted mode"],
   title: "The IT password is used only in hosted mode.",
   advice: "On this server IT signs in as a SQL administrator (for example sa) on the Connection screen."},
  {pats: ["this is for IT", "only IT", "SQL administrator"], title: "This is for IT.", advice: ASK_IT},
  {pats: ["email password has not been entered"],
   title: "The email password has not been entered on this computer.",
   advice: "It is entered once on each computer that sends, on the Email screen.", link: LINK_EMAIL},
  {pats: ["email password was saved on another computer"],
   title: "The email password was saved on another computer.",
   advice: "Enter it once on the Email screen of this computer.", link: LINK_EMAIL},
  {pats: ["mail login failed", "mail server does not accept a login"],
   title: "The mail server did not accept the email login.",
   advice: "Check the mailbox username, password and security on the Email screen.", link: LINK_EMAIL},
  {pats: ["cannot reach mail server", "mail server did not answer"],
   title: "VORA Lumeo could not reach the mail server.",
   advice: "Check the mail server name and port on the Email screen, and that this computer is on the network.",
   link: LINK_EMAIL},
  {pats: ["background sending needs the SQL password saved"],
   title: "The SQL password is not saved on this computer for background sending.",
   advice: "Connect once on the Connection screen with Save password ticked, then switch background sending on again.",
   link: LINK_CONN},
  {pats: ["no saved password for connection"],
   title: "No password is saved on this computer for the background connection.",
   advice: "Connect with it once on the Connection screen with Save password ticked.", link: LINK_CONN},
  {pats: ["no Klipboard user list with passwords"],
   title: "No Klipboard user list with passwords was found in this company.",
   advice: "IT can check Setup > Sign-in (which table holds the Klipboard users)."},
  {pats: ["no connection chosen for background sending"],
   title: "No connection is chosen for background sending.",
   advice: "IT chooses the connection that background runs use, with its password saved for this computer."},
  {pats: ["Windows authentication failed"],
   title: "The SQL Server did not accept the Windows login.",
   advice: "Connect with a SQL login instead, or ask IT.", link: LINK_CONN},
  {pats: ["connection settings:"],
   title: "These connection settings cannot be used.",
   advice: "Check the server name, user and password on the Connection screen.", link: LINK_CONN},
  {pats: ["still reading the rows of another statement"],
   title: "The SQL Server connection was still busy with another request.", advice: "Try again in a moment."},
  {pats: ["runs in hosted mode"],
   title: "This connection runs in hosted mode: nothing is installed on the server.",
   advice: "To use a VORAReports database, choose it under Advanced on the Connection screen and connect as a SQL " +
     "administrator.", link: LINK_CONN},
  {pats: ["login failed", "password", "authentication"], sqlLink: true,
   title: "The SQL Server did not accept the username or password.",
   advice: "Check them on the Connection screen, or ask IT."},
  {pats: ["timeout", "timed out", "deadline exceeded", "context canceled", "time limit was reached"],
   title: "The SQL Server took too long to answer.",
   advice: "Try again in a moment. If it keeps happening, choose a shorter period or ask IT to check the server."},
  // "connect" and "network" only where they say that a connection failed: the program's texts
  // name the Connection screen, connected states and connection settings too.
  {pats: ["cannot reach the SQL Server", /\b(?:unable to|could not|cannot|can't|failed to) connect/i,
    /\bconnection (?:refused|reset|closed|was closed|to the server was closed|timed out|failed)/i, "connectex",
    "dial tcp", "no such host", "actively refused", /\bnetwork(?:error| error| is unreachable| unreachable)/i,
    "stopped accepting connections"],
   sqlLink: true, title: "VORA Lumeo could not reach the SQL Server.",
   advice: "Check the server name and port on the Connection screen, and that this computer is on the network or VPN."},
];

// The words of the second list that send the user to the Connection screen.
const CONN_LINK_PATS = ["login failed", "password", "authentication", "dial tcp", "no such host", "actively refused",
  "cannot reach the SQL Server"];

function has(text, pat) {
  if (pat instanceof RegExp) return pat.test(text);
  return text.toLowerCase().indexOf(pat.toLowerCase()) >= 0;
}

function capitalise(s) { return s ? s.charAt(0).toUpperCase() + s.slice(1) : s; }

// The error dialog's content for an error text: {title, advice, link, details}; it tells whether
// the user counts as IT (links to IT screens only for IT).
function errInfo(text, it) {
  text = String(text == null ? "" : text);
  const rule = ERR_RULES.find((r) => r.pats.some((p) => has(text, p)));
  const out = {title: capitalise(text), advice: "", link: null, details: null, rule: rule || null};
  if (rule) {
    out.title = rule.title;
    out.advice = rule.advice;
    out.link = rule.link || null;
    if (!rule.link && rule.sqlLink && CONN_LINK_PATS.some((p) => has(text, p))) out.link = LINK_CONN;
  } else if (CONN_LINK_PATS.slice(3).some((p) => has(text, p))) {
    out.link = LINK_CONN;
  }
  let emailCase = false;
  if (has(text, "email is not set up")) {
    emailCase = true;
    out.title = "Email is not set up yet.";
    out.advice = "The mailbox VORA Lumeo sends from is set up once, on the Email screen.";
    out.link = LINK_EMAIL;
  }
  if (out.link && out.link.it && !it) {
    out.link = null;
    out.advice = (out.advice ? out.advice + " " : "") + ASK_IT;
  }
  if (rule && !emailCase && text !== out.title) out.details = text;
  return out;
}

// ---------------------------------------------------------------------------------------------
// Pages: id, title, menu group (null: not in the menu), IT only, and the screen when this version
// has it.

const GROUPS = [
  {id: "reports", name: "Reports", icon: "▤"},
  {id: "cash", name: "Cash", icon: "◎"},
  {id: "debtors", name: "Debtors and creditors", icon: "⇄"},
  {id: "stock", name: "Stock and sales", icon: "▦"},
  {id: "taxation", name: "Taxation", icon: "%"},
  {id: "settings", name: "Settings", icon: "⚙", it: true},
];

const PAGES = [
  {id: "connect", title: "Your Companies", group: null},
  {id: "reports", title: "Financial Statements", group: "reports", icon: "▤"},
  {id: "pack", title: "Management Pack", group: "reports", icon: "▥"},
  {id: "consol", title: "Consolidation with Eliminations", group: "reports", icon: "⊕"},
  {id: "budget", title: "Budget Against Actual", group: "reports", icon: "≋"},
  {id: "position", title: "Treasury Position", group: "cash", icon: "◎"},
  {id: "banktx", title: "Bank Transfers", group: "cash", icon: "⇆"},
  {id: "cash13", title: "Cash Flow Forecast (13 weeks)", group: "cash", icon: "≈"},
  {id: "ar", title: "Accounts Receivable", group: "debtors", icon: "←"},
  {id: "ap", title: "Accounts Payable", group: "debtors", icon: "→"},
  {id: "profit", title: "Sales Profit and Margins", group: "stock", icon: "◔"},
  {id: "stockpos", title: "Stock Position", group: "stock", icon: "▦"},
  {id: "stockcover", title: "Sales per Day and Days of Cover", group: "stock", icon: "◷"},
  {id: "tax", title: "Income Tax and QPDs (draft computation)", group: "taxation", icon: "%"},
  {id: "vat", title: "VAT Working Papers", group: "taxation", icon: "V"},
  {id: "setup", title: "Setup", group: "settings", it: true, icon: "⚙"},
  {id: "email", title: "Email", group: "settings", it: true, icon: "✉"},
  {id: "sched", title: "Scheduled Reports", group: "settings", it: true, icon: "◴"},
  {id: "schema", title: "Schema check", group: null, it: true},
  {id: "help", title: "Help", group: null},
];

const SETTINGS_TABS = ["setup", "email", "sched", "schema"];

const LOOKS = [
  {id: "teal", label: "White and teal"},
  {id: "tealband", label: "Light teal"},
  {id: "slate", label: "Light slate"},
  {id: "orange", label: "White and orange"},
];

function pageOf(id) { return PAGES.find((p) => p.id === id) || null; }

if (typeof module !== "undefined" && module.exports) {
  module.exports = {esc, jsq, fixedAway, fmt, fdate, iso, today, vlabel, isLocalServer, errInfo, ERR_RULES, PAGES, GROUPS, LOOKS};
}

// ---------------------------------------------------------------------------------------------
// The browser part

if (typeof document !== "undefined") {

const TOKEN = window.VORA_TOKEN;
const VERSION = window.VORA_VERSION;

// What the page keeps in memory; the server keeps connection and session.
const S = {
  state: {connected: false, profiles: null},
  page: null,
  tab: null,
  options: {},
  closed: new Set(),
  unsaved: null,
  stop: null,
  formOpen: false,
  lastStatement: null,
};
window.VORA = S;

const $ = (sel, root) => (root || document).querySelector(sel);
const $$ = (sel, root) => Array.from((root || document).querySelectorAll(sel));

function h(html) {
  const t = document.createElement("template");
  t.innerHTML = html.trim();
  return t.content.firstElementChild;
}

// --- Company choice shared by the pages ---------------------------------------------------------

// The companies the user sees (all but those decided "N"), the ticked ones among them, and the
// ones a page uses: the ticked ones, or all shown when nothing is ticked.
function shownCompanies() {
  const st = S.state || {};
  const shown = (st.companies || []).filter((c) => c.decision !== "N");
  const sel = new Set((st.selected || []).map((x) => String(x).toUpperCase()));
  const ticked = shown.filter((c) => sel.has(String(c.db).toUpperCase()));
  return {shown, ticked, use: ticked.length ? ticked : shown};
}

// The shown companies with the ticked ones first, each part in its own order.
function tickedFirst() {
  const co = shownCompanies();
  return co.ticked.concat(co.shown.filter((c) => !co.ticked.includes(c)));
}

// Adds an option for each company of the list to a company choice.
function companyOptions(select, list) {
  for (const c of list) {
    const o = document.createElement("option");
    o.value = c.db;
    o.textContent = c.name;
    select.appendChild(o);
  }
}

// Fills a company choice with the shown companies (co: shownCompanies()) and picks the one of the
// last run, else the first ticked one.
function chooseCompany(select, co, last) {
  companyOptions(select, co.shown);
  const lastDb = last && co.shown.find((c) => String(c.db).toUpperCase() === String(last.db).toUpperCase());
  if (lastDb) select.value = lastDb.db;
  else if (co.use[0]) select.value = co.use[0].db;
}

// The Excel and PDF buttons of a form (classes pre-xlsx and pre-pdf): request(format) asks for the
// file and the saved-file bar tells where it went.
function exportButtons(root, pre, request) {
  for (const format of ["xlsx", "pdf"]) {
    const btn = $("." + pre + "-" + format, root);
    btn.addEventListener("click", () => act(btn, async () => showSaved((await request(format)).path), "Saving"));
  }
}

// --- API --------------------------------------------------------------------------------------

async function api(path, body, method) {
  const m = method || (body !== undefined ? "POST" : "GET");
  const opts = {method: m, headers: {"X-VORA-Token": TOKEN}};
  if (body !== undefined) {
    opts.headers["Content-Type"] = "application/json";
    opts.body = JSON.stringify(body);
  }
  if (S.stop) opts.signal = S.stop.signal;
  const res = await fetch("/api/" + path, opts);
  let data;
  try {
    data = await res.json();
  } catch (e) {
    if (e && e.name === "AbortError") throw e;
    throw new Error("No answer from the program (" + res.status + ")");
  }
  if (!res.ok) throw new Error((data && data.error) || "Error " + res.status);
  return data;
}

// Runs a button's work with a spinner; a "Run..." button's work can be stopped.
async function act(btn, work, label) {
  if (!btn || btn.disabled) return undefined;
  const before = btn.innerHTML;
  const stoppable = /^Run\b/.test(btn.textContent.trim()) && !S.stop;
  let ctl = null;
  let stopBtn = null;
  if (stoppable) {
    ctl = new AbortController();
    S.stop = ctl;
    stopBtn = h('<button type="button" class="btn stop">Stop</button>');
    stopBtn.addEventListener("click", () => {
      stopBtn.disabled = true;
      stopBtn.textContent = "Stopping";
      ctl.abort();
    });
    // Placed beside the run button without moving it.
    const parent = btn.offsetParent || btn.parentElement;
    if (parent && getComputedStyle(parent).position === "static") parent.style.position = "relative";
    stopBtn.style.position = "absolute";
    btn.parentElement.insertBefore(stopBtn, btn);
    stopBtn.style.top = btn.offsetTop + "px";
    stopBtn.style.left = Math.max(0, btn.offsetLeft - stopBtn.offsetWidth - 8) + "px";
  }
  btn.disabled = true;
  btn.innerHTML = '<span class="spin"></span>' + esc(label || "Working");
  try {
    return await work();
  } catch (e) {
    if (ctl && ctl.signal.aborted) toast("Report stopped. Nothing was changed.");
    else showErr(e);
    return undefined;
  } finally {
    btn.disabled = false;
    btn.innerHTML = before;
    if (stopBtn) stopBtn.remove();
    if (S.stop === ctl) S.stop = null;
  }
}

// --- dialogs ----------------------------------------------------------------------------------

let modalTyped = false;

function modal(content, small) {
  closeModal();
  modalTyped = false;
  const wrap = h('<div class="modal-back"><div class="modal' + (small ? " small" : "") + '" role="dialog"></div></div>');
  const box = wrap.firstElementChild;
  if (typeof content === "string") box.innerHTML = content;
  else box.appendChild(content);
  box.addEventListener("input", () => { modalTyped = true; });
  $("#dialogs").appendChild(wrap);
  const first = box.querySelector("input, select, textarea, button.primary, button");
  if (first) first.focus();
  return box;
}

function closeModal() {
  $("#dialogs").innerHTML = "";
  modalTyped = false;
}

function modalOpen() { return !!$("#dialogs .modal:not(.ask)"); }

document.addEventListener("keydown", async (ev) => {
  if (ev.key !== "Escape" || !modalOpen() || $("#dialogs .ask")) return;
  ev.preventDefault();
  if (!modalTyped) return closeModal();
  if (await ask("Close without saving what you typed?", {yes: "Close", no: "Keep editing"})) closeModal();
});

// The program's own question: true/false, or with an input the typed text (null on Cancel). It
// opens over a dialog that is open, which stays as it is beneath.
function ask(question, o) {
  o = o || {};
  return new Promise((resolve) => {
    const back = h('<div class="modal-back ask-back"><div class="modal small ask" role="dialog"></div></div>');
    const box = back.firstElementChild;
    box.innerHTML = "<h3>" + esc(o.title || PRODUCT) + "</h3><p>" + esc(question) + "</p>" +
      (o.input ? '<input type="' + (o.password ? "password" : "text") + '" class="ask-input">' : "") +
      '<div class="btns"><button type="button" class="btn primary ask-yes">' + esc(o.yes || "OK") + "</button>" +
      '<button type="button" class="btn ask-no">' + esc(o.no || "Cancel") + "</button></div>";
    const input = box.querySelector(".ask-input");
    if (input) input.value = o.value || "";
    $("#dialogs").appendChild(back);
    const done = (yes) => {
      back.remove();
      resolve(o.input ? (yes ? input.value : null) : yes);
    };
    box.querySelector(".ask-yes").addEventListener("click", () => done(true));
    box.querySelector(".ask-no").addEventListener("click", () => done(false));
    box.addEventListener("keydown", (ev) => {
      if (ev.key === "Escape") { ev.stopPropagation(); ev.preventDefault(); done(false); }
      if (ev.key === "Enter" && input) { ev.preventDefault(); done(true); }
    });
    (input || box.querySelector(".ask-yes")).focus();
  });
}

function toast(text, ms) {
  const t = h('<div class="toast"></div>');
  t.textContent = text;
  $("#toasts").appendChild(t);
  setTimeout(() => t.remove(), ms || 4000);
}

function isIT() {
  const st = S.state || {};
  if (!st.connected) return true;
  return !!st.sysadmin || !!(st.reports && st.reports.mode === "hosted");
}

function signInNeeded() {
  const st = S.state || {};
  return !!st.connected && !!(st.signIn && st.signIn.required) && !(st.signIn && st.signIn.session);
}

function showErr(e) {
  const text = e && e.message !== undefined ? e.message : String(e);
  if (e && e.name === "AbortError") return toast("Report stopped. Nothing was changed.");
  const info = errInfo(text, isIT());
  let html = '<div class="err"><h3>Could not do that</h3><p class="err-title">' + esc(info.title) + "</p>";
  if (info.advice) html += '<p class="err-advice">' + esc(info.advice) + "</p>";
  if (info.link) html += '<p><a href="#" class="err-link" data-page="' + esc(info.link.page) + '">' + esc(info.link.label) + "</a></p>";
  if (info.details) html += '<details class="err-details"><summary>Details for IT</summary><pre>' + esc(info.details) + "</pre></details>";
  html += '<div class="btns"><button type="button" class="btn primary err-ok">OK</button></div></div>';
  const box = modal(html, true);
  box.querySelector(".err-ok").addEventListener("click", closeModal);
  const link = box.querySelector(".err-link");
  if (link) link.addEventListener("click", (ev) => { ev.preventDefault(); closeModal(); go(link.dataset.page); });
}

// The saved-file bar above the page, until the next page is opened.
function showSaved(path) {
  const name = String(path).split(/[\\/]/).pop();
  const bar = h('<div class="saved-bar"><b>Saved:</b> <span class="saved-name"></span> ' +
    '<button type="button" class="btn small saved-open">Open</button> ' +
    '<button type="button" class="btn small saved-folder">Open folder</button> ' +
    '<span class="saved-path"></span><button type="button" class="x saved-close" title="Close">×</button></div>');
  bar.querySelector(".saved-name").textContent = name;
  bar.querySelector(".saved-path").textContent = path;
  bar.querySelector(".saved-open").addEventListener("click", (ev) => act(ev.currentTarget, () => api("openfile", {Path: path})));
  bar.querySelector(".saved-folder").addEventListener("click", (ev) => act(ev.currentTarget, () => api("openexports", {})));
  bar.querySelector(".saved-close").addEventListener("click", () => bar.remove());
  const holder = $("#saved");
  holder.innerHTML = "";
  holder.appendChild(bar);
}

// --- background jobs ----------------------------------------------------------------------------

// Asks for a job every `every` milliseconds until it is done; onStep sees each answer.
async function pollJob(job, every, onStep) {
  let j = job;
  while (!j.done) {
    if (onStep) onStep(j);
    await new Promise((r) => setTimeout(r, every));
    j = await api("job?id=" + encodeURIComponent(j.id));
  }
  if (onStep) onStep(j);
  if (j.error) throw new Error(j.error);
  if (j.path) showSaved(j.path);
  return j;
}

// --- state, frame and pages -------------------------------------------------------------------

async function reload() {
  S.state = await api("state");
  S.options = {};
  renderChrome();
  return S.state;
}

function companyLabel(st) {
  const sel = st.selected || [];
  if (sel.length === 0) return "Choose companies";
  if (sel.length === 1) {
    const c = (st.companies || []).find((x) => String(x.db).toUpperCase() === String(sel[0]).toUpperCase());
    return c ? c.name : sel[0];
  }
  return sel.length + " companies";
}

function renderStatus() {
  const st = S.state || {};
  const box = $("#status");
  if (st.connected) {
    const sess = st.signIn && st.signIn.session;
    const who = sess ? sess.user : (st.server && st.server.Login) || "";
    box.innerHTML = '<div class="st-line"><span class="dot on"></span><span class="st-co">' + esc(companyLabel(st)) + "</span></div>" +
      '<div class="st-sub">' + esc(who) + "</div>" +
      '<div class="st-sub">' + esc((st.server && st.server.ServerName) || st.profile || "") + "</div>" +
      '<div class="st-ver">v' + esc(st.label || vlabel(VERSION)) + "</div>";
  } else {
    box.innerHTML = '<div class="st-line"><span class="dot"></span><span class="st-co">Not connected</span></div>' +
      '<button type="button" class="btn small primary st-connect">Connect to Klipboard</button>' +
      '<div class="st-ver">v' + esc(st.label || vlabel(VERSION)) + "</div>";
  }
}

function folded() {
  return new Set((localStorage.getItem("vora.navfold") || "").split(",").filter(Boolean));
}

function renderMenu() {
  const it = isIT();
  const fold = folded();
  let html = "";
  for (const g of GROUPS) {
    const items = PAGES.filter((p) => p.group === g.id && (!p.it || it));
    if (items.length === 0 || (g.it && !it)) continue;
    const isFolded = fold.has(g.id);
    html += '<div class="nav-group' + (isFolded ? " folded" : "") + '" data-group="' + g.id + '">' +
      '<button type="button" class="nav-head"><span class="ic">' + esc(g.icon) + '</span><span class="tx">' + esc(g.name) +
      '</span><span class="chev">▾</span></button><div class="nav-items">';
    for (const p of items) {
      html += '<a href="#" class="nav-item' + (S.page === p.id ? " active" : "") + '" data-page="' + p.id + '" title="' + esc(p.title) +
        '"><span class="ic">' + esc(p.icon || "•") + '</span><span class="tx">' + esc(p.title) + "</span></a>";
    }
    html += "</div></div>";
  }
  $("#menu").innerHTML = html;
  $("#nav-help").classList.toggle("active", S.page === "help");
  const dark = localStorage.getItem("vora.darknav") === "1";
  const mini = localStorage.getItem("vora.navmini") === "1";
  document.body.classList.toggle("dark-nav", dark);
  document.body.classList.toggle("mini-nav", mini);
  $("#nav-dark").textContent = dark ? "Light menu" : "Dark menu";
  $("#nav-mini").textContent = mini ? "Full Menu" : "Shrink Menu";
}

function message(text, o) {
  o = o || {};
  const key = o.key || text;
  if (!o.error && S.closed.has(key)) return null;
  const m = h('<div class="msg ' + (o.kind || "info") + '"><div class="msg-body"></div></div>');
  const body = m.firstElementChild;
  if (o.html) body.innerHTML = o.html;
  else body.textContent = text;
  if (!o.error) {
    const x = h('<button type="button" class="x" title="Close">×</button>');
    x.addEventListener("click", () => { S.closed.add(key); m.remove(); });
    m.appendChild(x);
  }
  $("#msgs").appendChild(m);
  return m;
}

let autoToastShown = "";

function renderMessages() {
  const st = S.state || {};
  const it = isIT();
  $("#msgs").innerHTML = "";
  if (st.update && st.update.available && st.update.available.version) {
    const lbl = vlabel(st.update.available.version);
    const text = "Version " + lbl + " of VORA Lumeo is available.";
    if (it) {
      const m = message(text, {key: "update:" + lbl, html: esc(text) + ' <button type="button" class="btn small primary">See what\'s new and install</button>'});
      if (m) m.querySelector("button.btn").addEventListener("click", () => go("help", "updates"));
    } else {
      message(text + " Ask IT to install it - updates need administrator rights.", {key: "update:" + lbl});
    }
  }
  if (st.autoUpdate) {
    if (st.autoUpdate.indexOf("could not") >= 0) message(st.autoUpdate, {kind: "warn"});
    else if (autoToastShown !== st.autoUpdate) {
      autoToastShown = st.autoUpdate;
      toast(st.autoUpdate, 5000);
    }
  }
  if (st.connected && st.reports && st.reports.installed && st.reports.needsUpdate) {
    if (it) {
      const m = message("VORAReports needs updating for this version.", {kind: "warn",
        html: 'VORAReports needs updating for this version. <a href="#" data-page="setup">Open Setup and groups</a>'});
      if (m) bindPageLinks(m);
    } else {
      message("VORA Lumeo's database needs updating for this version - please ask IT.", {kind: "warn"});
    }
  }
  if (it && st.connected) {
    for (const c of st.newCompanies || []) {
      const text = "New Klipboard company found: " + c.name + " (" + c.db + "). Add it to VORA Lumeo?";
      const m = message(text, {key: "new:" + c.db, html: esc(text) +
        ' <button type="button" class="btn small primary nc-add">Add</button> <button type="button" class="btn small nc-ignore">Ignore</button>'});
      if (!m) continue;
      const decide = (btn, d) => act(btn, async () => {
        await api("companies/decision", {DB: c.db, Name: c.name, Decision: d});
        S.closed.add("new:" + c.db);
        await reload();
        toast(c.name + (d === "Y" ? " is back in VORA Lumeo." : " is now ignored. It is listed under the companies with Add back."));
        if (S.page === "connect") draw();
      });
      m.querySelector(".nc-add").addEventListener("click", (ev) => decide(ev.currentTarget, "Y"));
      m.querySelector(".nc-ignore").addEventListener("click", (ev) => decide(ev.currentTarget, "N"));
    }
  }
}

function renderChrome() {
  renderStatus();
  renderMenu();
  renderMessages();
}

function bindPageLinks(root) {
  for (const a of $$("[data-page]", root)) {
    if (a.closest("#menu") || a.id === "nav-help") continue;
    a.addEventListener("click", (ev) => { ev.preventDefault(); go(a.dataset.page); });
  }
}

const SCREENS = {};

async function go(id, tab) {
  const p = pageOf(id) || pageOf("connect");
  if (S.unsaved && S.page !== p.id) {
    const leave = await ask("You have changes to " + S.unsaved + " that are not saved. Leave without saving them?",
      {title: "Not saved yet", yes: "Leave without saving", no: "Stay and save"});
    if (!leave) return;
    S.unsaved = null;
  }
  S.page = p.id;
  S.tab = tab || null;
  $("#saved").innerHTML = "";
  $("#title").textContent = p.title;
  const tabs = $("#tabs");
  tabs.innerHTML = "";
  if (SETTINGS_TABS.includes(p.id) && isIT()) {
    for (const t of SETTINGS_TABS) {
      const tp = pageOf(t);
      const b = h('<button type="button" class="tab' + (t === p.id ? " active" : "") + '">' + esc(tp.title) + "</button>");
      b.addEventListener("click", () => go(t));
      tabs.appendChild(b);
    }
  }
  if (p.group) {
    const fold = folded();
    if (fold.has(p.group)) {
      fold.delete(p.group);
      localStorage.setItem("vora.navfold", Array.from(fold).join(","));
    }
  }
  renderMenu();
  draw();
}

// Draws the current page, behind its guards.
function draw() {
  const p = pageOf(S.page);
  // Every drawing gets a fresh page element: a screen still waiting for an answer from an earlier
  // drawing then finishes into the element it was given, no longer shown, instead of over this one.
  const old = $("#page");
  const el = old.cloneNode(false);
  old.replaceWith(el);
  const st = S.state || {};
  el.dataset.page = p.id;
  if (p.it && !isIT()) {
    el.innerHTML = '<div class="guard">Setup and email are for IT. Ask your IT administrator.</div>';
    return;
  }
  if (p.id !== "help" && p.id !== "connect" && !st.connected) {
    el.innerHTML = '<div class="guard">Connect to the Klipboard SQL Server first. <button type="button" class="btn primary" data-page="connect">Connect now</button></div>';
    return bindPageLinks(el);
  }
  if (p.id !== "help" && p.id !== "connect" && signInNeeded()) {
    el.innerHTML = '<div class="guard">Sign in with your Klipboard username and password first. <a href="#" data-page="connect">Sign in</a></div>';
    return bindPageLinks(el);
  }
  if (p.id !== "help" && p.id !== "connect" && p.id !== "setup" && st.reports && !st.reports.installed) {
    el.innerHTML = '<div class="guard">The VORAReports database is not on this server yet. Open <a href="#" data-page="setup">Setup and groups</a> and click <b>Install / update VORAReports</b>.</div>';
    return bindPageLinks(el);
  }
  const screen = SCREENS[p.id];
  if (screen) return screen(el);
  el.innerHTML = '<div class="card notbuilt"><p>' + esc(p.title) + " is not built into this version yet.</p></div>";
}

// --- the Connection page ------------------------------------------------------------------------

function profileByName(name) {
  return (S.state.profiles || []).find((p) => p.name === name) || null;
}

function defaultProfile() {
  const st = S.state || {};
  return profileByName(st.lastProfile) || (st.profiles || [])[0] ||
    {name: "", server: "", port: 1433, auth: "sql", user: "", encrypt: "true", trustServerCertificate: true, savePassword: true, mode: "", hostedFolder: "", system: "klipboard"};
}

function connectForm(p, forIT) {
  const saved = (S.state.profiles || []).map((x) =>
    '<button type="button" class="btn small prof" data-name="' + esc(x.name) + '">' + esc(x.name) + "</button>").join(" ");
  const f = h('<form class="card conn-form" autocomplete="off">' +
    "<h2>Connect to the Klipboard SQL Server</h2>" +
    (saved ? '<div class="row saved-list"><span class="lbl">Saved connections</span> ' + saved + "</div>" : "") +
    '<label class="row"><span class="lbl">Server name or address</span><input name="server" placeholder="SERVER\\INSTANCE or 10.0.0.5"></label>' +
    '<label class="row"><span class="lbl">Sign in with</span><select name="auth"><option value="sql">SQL login</option><option value="windows">Windows login</option></select></label>' +
    '<label class="row sqlonly"><span class="lbl">User</span><input name="user"></label>' +
    '<label class="row sqlonly"><span class="lbl">Password</span><input name="password" type="password"></label>' +
    '<label class="row sqlonly check"><input name="savePassword" type="checkbox"> Save password on this computer</label>' +
    '<label class="row"><span class="lbl">Connection name</span><input name="name" placeholder="leave blank to use the server name"></label>' +
    '<details class="adv"><summary>Advanced (for IT)</summary>' +
    '<label class="row"><span class="lbl">Port</span><input name="port" inputmode="numeric"></label>' +
    '<label class="row"><span class="lbl">Encryption</span><select name="encrypt"><option value="disable">Off</option><option value="true">On</option><option value="strict">Strict</option></select></label>' +
    '<label class="row"><span class="lbl">Accounting system</span><select name="system"><option value="klipboard">Klipboard</option><option value="other" disabled>Other systems (not available)</option></select></label>' +
    '<label class="row"><span class="lbl">Where the server is</span><select name="where"><option value="">Choose...</option><option value="local">On this computer</option><option value="network">On the office network</option><option value="cloud">In the cloud</option></select></label>' +
    '<label class="row"><span class="lbl">Where VORA Lumeo keeps its data</span><select name="mode"><option value="">Automatic</option><option value="database">VORAReports database</option><option value="hosted">Hosted (settings file)</option></select></label>' +
    '<label class="row hostedonly"><span class="lbl">Hosted settings folder</span><input name="hostedFolder" placeholder="default: the hosted folder of this computer"></label>' +
    '<label class="row check"><input name="trustServerCertificate" type="checkbox"> Trust server certificate</label>' +
    "</details>" +
    '<div class="warn-net msg warn" hidden>This server is reached over the internet. Set Encryption to On under Advanced, so that the password and the figures are not sent in plain text.</div>' +
    '<div class="btns"><button type="submit" class="btn primary conn-go"></button>' +
    (S.state.connected ? ' <button type="button" class="btn conn-off">Disconnect</button>' : "") +
    ' <button type="button" class="btn ghost conn-forget" hidden>Forget this connection</button></div></form>');
  const fill = (x) => {
    f.server.value = x.server || "";
    f.auth.value = String(x.auth || "sql").toLowerCase() === "windows" ? "windows" : "sql";
    f.user.value = forIT ? "" : x.user || "";
    f.password.value = "";
    f.password.placeholder = !forIT && x.passwordEnc === "saved" ? "saved - leave blank" : "";
    f.savePassword.checked = forIT ? false : !!x.savePassword;
    f.name.value = x.name || "";
    f.port.value = x.port ? String(x.port) : "";
    f.encrypt.value = ["disable", "true", "strict"].includes(x.encrypt) ? x.encrypt : "disable";
    f.system.value = "klipboard";
    f.mode.value = ["database", "hosted"].includes(x.mode) ? x.mode : "";
    f.hostedFolder.value = x.hostedFolder || "";
    f.trustServerCertificate.checked = !!x.trustServerCertificate;
    update();
  };
  const update = () => {
    const win = f.auth.value === "windows";
    for (const r of $$(".sqlonly", f)) r.hidden = win;
    $(".hostedonly", f).hidden = f.mode.value === "database";
    $(".warn-net", f).hidden = isLocalServer(f.server.value) || f.encrypt.value !== "disable";
    $(".conn-go", f).textContent = S.state.connected ? "Reconnect" : "Connect";
    $(".conn-forget", f).hidden = !profileByName(f.name.value.trim());
  };
  f.addEventListener("input", update);
  f.addEventListener("change", update);
  f.where.addEventListener("change", () => {
    if (f.where.value === "local" && !f.server.value.trim()) f.server.value = "localhost";
    if (f.where.value === "cloud" && f.encrypt.value === "disable") f.encrypt.value = "true";
    update();
  });
  for (const b of $$(".prof", f)) b.addEventListener("click", () => fill(profileByName(b.dataset.name) || {}));
  f.addEventListener("submit", (ev) => {
    ev.preventDefault();
    act($(".conn-go", f), async () => {
      const port = parseInt(f.port.value, 10);
      const body = {
        mode: f.mode.value, hostedFolder: f.hostedFolder.value.trim(), system: f.system.value,
        name: f.name.value.trim(), server: f.server.value, port: isFinite(port) && port > 0 ? port : 0,
        auth: f.auth.value, user: f.user.value, savePassword: f.savePassword.checked, encrypt: f.encrypt.value,
        trustServerCertificate: f.trustServerCertificate.checked, password: f.password.value,
      };
      S.state = await api("connect", body);
      S.formOpen = false;
      renderChrome();
      draw();
      toast("Connected to " + ((S.state.server && S.state.server.ServerName) || body.server));
    }, "Connecting");
  });
  const off = $(".conn-off", f);
  if (off) off.addEventListener("click", () => disconnect(off));
  $(".conn-forget", f).addEventListener("click", async (ev) => {
    const name = f.name.value.trim();
    const btn = ev.currentTarget;
    if (!(await ask("Forget the saved connection '" + name + "'?", {yes: "Forget", no: "Keep"}))) return;
    act(btn, async () => {
      await api("profiles/delete", {Name: name});
      await reload();
      draw();
      toast("Forgot the connection " + name);
    });
  });
  fill(p);
  return f;
}

function disconnect(btn) {
  return act(btn, async () => {
    await api("disconnect", {});
    await reload();
    draw();
    toast("Disconnected");
  });
}

function companyCard() {
  const st = S.state;
  const it = isIT();
  const all = st.companies || [];
  const shown = all.filter((c) => c.decision !== "N");
  const ignored = all.filter((c) => c.decision === "N");
  const sel = new Set((st.selected || []).map((x) => String(x).toUpperCase()));
  const card = h('<div class="card companies"><h2>Companies</h2><div class="co-list"></div><div class="btns">' +
    '<button type="button" class="btn small co-all">Select all</button> <button type="button" class="btn primary co-save">Save selection</button></div>' +
    '<div class="co-ignored"></div><div class="co-notes"></div></div>');
  const list = $(".co-list", card);
  for (const c of shown) {
    const row = h('<div class="co-row"><label><input type="checkbox"> <span class="co-name"></span> <span class="co-db"></span></label></div>');
    const box = row.querySelector("input");
    box.value = c.db;
    box.checked = sel.has(String(c.db).toUpperCase());
    row.querySelector(".co-name").textContent = c.name;
    row.querySelector(".co-db").textContent = c.db + (c.homeCurrency ? " · " + c.homeCurrency : "");
    if (it) {
      const ig = h('<a href="#" class="co-ignore">Ignore</a>');
      ig.addEventListener("click", (ev) => { ev.preventDefault(); decide(c, "N"); });
      row.appendChild(ig);
    }
    list.appendChild(row);
  }
  if (it && ignored.length) {
    const box = $(".co-ignored", card);
    box.appendChild(h('<h3>Ignored companies</h3>'));
    for (const c of ignored) {
      const row = h('<div class="co-row ignored"><span class="co-name"></span> <span class="co-db"></span> <a href="#" class="co-back">Add back</a></div>');
      row.querySelector(".co-name").textContent = c.name;
      row.querySelector(".co-db").textContent = c.db;
      row.querySelector(".co-back").addEventListener("click", (ev) => { ev.preventDefault(); decide(c, "Y"); });
      box.appendChild(row);
    }
  }
  const notes = [];
  if (all.length === 0) notes.push("No Klipboard company database can be read with this login.");
  if (st.reports && st.reports.readOnly) notes.push("Read-only guard on: VORA Lumeo writes nothing to this server.");
  if (st.reports && st.reports.mode === "hosted") notes.push("Hosted mode" + (st.reports.modeWhy ? " (" + st.reports.modeWhy + ")" : "") + ": settings are kept in " + (st.reports.settingsFile || "a settings file") + ".");
  if (st.reports && st.reports.advice) notes.push(st.reports.advice);
  if (st.reports && !st.reports.installed) notes.push("The VORAReports database is not installed on this server yet: IT installs it under Setup and groups.");
  $(".co-notes", card).innerHTML = notes.map((n) => '<p class="note">' + esc(n) + "</p>").join("");
  $(".co-all", card).addEventListener("click", () => { for (const b of $$(".co-list input", card)) b.checked = true; });
  $(".co-save", card).addEventListener("click", (ev) => act(ev.currentTarget, async () => {
    const chosen = $$(".co-list input", card).filter((b) => b.checked).map((b) => b.value);
    await api("selection", {Companies: chosen});
    await reload();
    draw();
    toast(chosen.length ? chosen.length + (chosen.length === 1 ? " company" : " companies") + " saved with this connection" : "No companies ticked");
  }));
  return card;
}

async function decide(c, d) {
  try {
    await api("companies/decision", {DB: c.db, Name: c.name, Decision: d});
    await reload();
    draw();
    toast(c.name + (d === "Y" ? " is back in VORA Lumeo." : " is now ignored. It is listed under the companies with Add back."));
  } catch (e) {
    showErr(e);
  }
}

SCREENS.connect = (el) => {
  const st = S.state;
  const it = isIT();
  if (!st.connected || it || S.formOpen) {
    el.appendChild(connectForm(S.formOpen && !it ? Object.assign({}, defaultProfile()) : defaultProfile(), S.formOpen && !it));
  } else {
    const line = h('<div class="card conn-line"><p>Connected to <b></b> as <span class="who"></span>. ' +
      '<button type="button" class="btn small conn-off">Disconnect</button></p>' +
      '<p class="small"><a href="#" class="conn-it">IT: connect with a SQL administrator login</a></p></div>');
    line.querySelector("b").textContent = (st.server && st.server.ServerName) || st.profile || "";
    line.querySelector(".who").textContent = (st.signIn && st.signIn.session && st.signIn.session.user) || (st.server && st.server.Login) || "";
    line.querySelector(".conn-off").addEventListener("click", (ev) => disconnect(ev.currentTarget));
    line.querySelector(".conn-it").addEventListener("click", (ev) => { ev.preventDefault(); S.formOpen = true; draw(); });
    el.appendChild(line);
  }
  if (!st.connected) return;
  if (signInNeeded()) {
    el.appendChild(window.VORA_SIGNIN.card());
    return;
  }
  const cc = companyCard();
  const who = window.VORA_SIGNIN.who();
  if (who) cc.insertBefore(who, cc.children[1]);
  el.appendChild(cc);
};

// --- Setup: the own-database card ----------------------------------------------------------------

SCREENS.setup = (el) => {
  const st = S.state;
  if (!st.connected) {
    el.innerHTML = '<div class="guard">Connect to the Klipboard SQL Server first. <button type="button" class="btn primary" data-page="connect">Connect now</button></div>';
    return bindPageLinks(el);
  }
  const r = st.reports || {};
  const hosted = r.mode === "hosted";
  let state;
  if (hosted) state = "Hosted mode: nothing is installed on the server.";
  else if (!r.installed) state = "VORAReports is not installed on this server yet.";
  else if (r.needsUpdate) state = "VORAReports is installed (structure " + (r.schemaVersion || "unknown") + (r.installedFor ? ", for version " + vlabel(r.installedFor) : "") + ") and needs updating for version " + (st.label || vlabel(st.version)) + ".";
  else state = "VORAReports is installed and up to date (structure " + r.schemaVersion + (r.installedFor ? ", installed for version " + vlabel(r.installedFor) : "") + ").";
  const card = h('<div class="card owndb"><h2>VORAReports database</h2>' +
    '<p class="kind"></p><p class="state"></p><div class="notes"></div>' +
    (hosted ? "" : '<div class="btns"><button type="button" class="btn primary od-install">Install / update VORAReports</button> <button type="button" class="btn od-script">Save SQL scripts</button></div>') +
    '<ul class="od-lines"></ul><details class="od-details"><summary>Details</summary><p>Server identity: <code class="sid"></code></p></details></div>');
  $(".kind", card).textContent = (r.serverKind || "unknown") + (r.edition ? " · " + r.edition : "");
  $(".state", card).textContent = state;
  $(".sid", card).textContent = st.serverId || "";
  const notes = [];
  if (hosted) notes.push("Hosted mode" + (r.modeWhy ? " (" + r.modeWhy + ")" : "") + ": settings are kept in " + (r.settingsFile || "a settings file") + ".");
  if (r.readOnly) notes.push("Read-only guard on: VORA Lumeo refuses every statement that could change this server.");
  if (r.advice) notes.push(r.advice);
  $(".notes", card).innerHTML = notes.map((n) => '<p class="note">' + esc(n) + "</p>").join("");
  const lines = $(".od-lines", card);
  const ins = $(".od-install", card);
  if (ins) ins.addEventListener("click", () => act(ins, async () => {
    const a = await api("install", {});
    await reload();
    draw();
    const l = $("#page .od-lines");
    if (l) l.innerHTML = (a.lines || []).map((x) => "<li>" + esc(x) + "</li>").join("");
    toast("VORAReports is installed and up to date");
  }, "Installing"));
  const scr = $(".od-script", card);
  if (scr) scr.addEventListener("click", () => act(scr, async () => {
    const a = await api("script", {});
    lines.innerHTML = (a.paths || []).map((x) => "<li>Saved " + esc(x) + "</li>").join("");
  }, "Saving"));
  const ex = h('<div class="row exportdir"><span class="lbl">Export folder</span><input name="exportDir"> ' +
    '<button type="button" class="btn ex-save">Save</button> <button type="button" class="btn ex-open">Open</button></div>');
  $("input", ex).value = st.exportDir || "";
  $(".ex-save", ex).addEventListener("click", (ev) => act(ev.currentTarget, async () => {
    await api("exportdir", {Dir: $("input", ex).value});
    await reload();
    toast("Export folder saved");
  }, "Saving"));
  $(".ex-open", ex).addEventListener("click", (ev) => act(ev.currentTarget, () => api("openexports", {})));
  card.appendChild(ex);
  el.appendChild(card);
  window.VORA_SIGNIN.setupCards(el);
  if (window.groupsCard) window.groupsCard(el);
  if (window.brandCard) window.brandCard(el);
  if (window.phoneCard) window.phoneCard(el);
};

// --- colour schemes -------------------------------------------------------------------------------

function applyLook(look) {
  document.body.dataset.look = LOOKS.some((l) => l.id === look) ? look : "teal";
}

function lookDialog() {
  const cur = document.body.dataset.look;
  const box = modal('<h3>Look</h3><div class="looks">' + LOOKS.map((l) =>
    '<button type="button" class="look-choice' + (l.id === cur ? " active" : "") + '" data-look="' + l.id + '"><span class="sw sw-' + l.id + '"></span>' + esc(l.label) + "</button>").join("") +
    '</div><div class="btns"><button type="button" class="btn look-close">Close</button></div>', true);
  box.querySelector(".look-close").addEventListener("click", closeModal);
  for (const b of $$(".look-choice", box)) {
    b.addEventListener("click", async () => {
      try {
        const a = await api("me/look", {look: b.dataset.look});
        applyLook(a.look);
        closeModal();
      } catch (e) {
        showErr(e);
      }
    });
  }
}

// --- start ----------------------------------------------------------------------------------------

function keepAlive() {
  const ping = () => api("ping", {}).catch(() => {});
  ping();
  setInterval(ping, 10000);
  addEventListener("pagehide", () => {
    navigator.sendBeacon("/api/bye?t=" + encodeURIComponent(TOKEN));
  });
}

async function whatsNew(st) {
  if (!st.showWhatsNew) return;
  let notes;
  try {
    notes = await api("whatsnew?since=" + encodeURIComponent(st.whatsNewSince || ""));
  } catch (e) {
    return;
  }
  const list = Array.isArray(notes) ? notes : (notes && notes.notes) || [];
  const box = modal('<h3>What\'s new</h3><p>This computer last ran version ' + esc(vlabel(st.whatsNewSince)) + ".</p>" +
    list.map((n) => "<h4>" + esc(vlabel(n.version)) + " · " + esc(fdate(n.date)) + "</h4>" +
      (window.notesHtml ? window.notesHtml(n.notes) : "<p>" + esc((n.notes || []).join(" ")) + "</p>")).join("") +
    '<div class="btns"><button type="button" class="btn primary wn-ok">Got it</button></div>');
  box.querySelector(".wn-ok").addEventListener("click", () => { closeModal(); api("whatsnew", {}).catch(() => {}); });
}

async function start() {
  document.addEventListener("click", (ev) => {
    const a = ev.target.closest("#menu [data-page], #nav-help");
    if (a) { ev.preventDefault(); go(a.dataset.page); return; }
    const head = ev.target.closest("#menu .nav-head");
    if (head) {
      const g = head.parentElement.dataset.group;
      const fold = folded();
      if (fold.has(g)) fold.delete(g); else fold.add(g);
      localStorage.setItem("vora.navfold", Array.from(fold).join(","));
      renderMenu();
      return;
    }
    if (ev.target.closest("#status") && !ev.target.closest("button")) go("connect");
    if (ev.target.closest(".st-connect")) go("connect");
  });
  $("#nav-dark").addEventListener("click", () => {
    localStorage.setItem("vora.darknav", localStorage.getItem("vora.darknav") === "1" ? "0" : "1");
    renderMenu();
  });
  $("#nav-mini").addEventListener("click", () => {
    localStorage.setItem("vora.navmini", localStorage.getItem("vora.navmini") === "1" ? "0" : "1");
    renderMenu();
  });
  $("#look-btn").addEventListener("click", lookDialog);
  keepAlive();

  try {
    await reload();
  } catch (e) {
    S.state = {connected: false, profiles: null};
    renderChrome();
  }
  const st = S.state;
  const m = /#help:(quick|manual|whatsnew)$/.exec(location.hash);
  // A page opened from the menu while the state was loading stays open, drawn again now that the
  // state is known (it showed the guard of an unconnected program).
  if (S.page) draw();
  else if (m) go("help", m[1]);
  // Get Started opens on a first run.
  else if (st.firstRun && SCREENS.help) go("help", "start");
  else go(st.connected && !signInNeeded() ? "reports" : "connect");
  if (!(window.tourOnce && window.tourOnce())) whatsNew(st);
  api("me/look").then((a) => applyLook(a.look)).catch(() => {});
  setTimeout(() => {
    api("update/check").then((u) => {
      if (u && u.available) {
        S.state.update = u;
        renderMessages();
      }
    }).catch(() => {});
  }, 12000);
}

Object.assign(window, {SCREENS, h, shownCompanies, tickedFirst, companyOptions, chooseCompany, exportButtons, api, act, showErr, lookDialog, applyLook, toast, modal, closeModal, ask, showSaved, go, reload, isIT, signInNeeded, pollJob, draw, renderChrome,
  fmt, fdate, iso, today, vlabel, esc, jsq, message, errInfo});

// The page scripts after this one register their screens as they load; the first drawing waits
// for all of them, or a quick state answer would find a screen missing.
if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
else start();
}
