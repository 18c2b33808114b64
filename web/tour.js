// The feature tour (a slideshow of twelve slides, shown once on a first run) and the update
// screen, which follows an update from the download to the new version in the same window.
//
// The top part has no browser in it, so that Node's test runner can load it (tests/web).
"use strict";

// The pictures are drawn from fictional companies.
const TOUR_SLIDES = [
  {title: "Financial statements by currency", text: "Income statement and balance sheet in USD, ZiG or both side by side, for one company or a group.",
    where: "Reports › Financial Statements", pic: "bars", data: [["USD", 62], ["ZiG", 48], ["Both", 80]]},
  {title: "Drill down to the transactions", text: "Click any figure to see the journal lines behind it, with dates, references and users.",
    where: "Click a figure in any statement", pic: "rows", data: ["Mbare Hardware  INV1043  1,250.00", "Chitungwiza Motors  CN0088  (310.00)", "Bank charges  BNK0412  45.20"]},
  {title: "The management pack", text: "One workbook with statements, trends, ratios and your commentary, built in the background.",
    where: "Reports › Management Pack", pic: "bars", data: [["Q1", 40], ["Q2", 55], ["Q3", 61], ["Q4", 72]]},
  {title: "Consolidation", text: "Combine companies and eliminate intercompany balances and sales with a clear audit trail.",
    where: "Reports › Consolidation with Eliminations", pic: "rows", data: ["Kopje Foods (Pvt) Ltd", "Kopje Logistics (Pvt) Ltd", "Eliminations  (84,000.00)"]},
  {title: "Budget against actual", text: "Fill in the budget workbook, import it, and see the variance by line and month.",
    where: "Reports › Budget Against Actual", pic: "bars", data: [["Budget", 70], ["Actual", 64]]},
  {title: "Receivables reminders", text: "Ageing by customer, statements and reminders by rule, with every letter in the log.",
    where: "Debtors and creditors › Accounts Receivable", pic: "rows", data: ["Current  12,400.00", "30 days  5,120.00", "60 days  1,980.00", "90+ days  760.00"]},
  {title: "The payment plan", text: "Choose which suppliers to pay this week and send remittance advices when it is done.",
    where: "Debtors and creditors › Accounts Payable", pic: "rows", data: ["Harare Steel  4,500.00", "Bulawayo Packaging  1,275.50", "Total this week  5,775.50"]},
  {title: "13-week cash forecast", text: "Receipts, payments and the bank balance week by week for the next quarter.",
    where: "Cash › Cash Flow Forecast (13 weeks)", pic: "bars", data: [["W1", 50], ["W4", 44], ["W8", 58], ["W13", 66]]},
  {title: "VAT working papers and reconciliation", text: "Output and input VAT by rate with the monthly reconciliation to the fiscal devices.",
    where: "Taxation › VAT Working Papers", pic: "rows", data: ["Output VAT  18,240.00", "Input VAT  (9,870.00)", "Payable  8,370.00"]},
  {title: "Income tax and QPDs", text: "A draft tax computation from the ledger and the quarterly payment dates with amounts.",
    where: "Taxation › Income Tax and QPDs", pic: "rows", data: ["QPD 1  10%", "QPD 2  25%", "QPD 3  30%", "QPD 4  35%"]},
  {title: "Scheduled reports", text: "Statements and packs e-mailed on a schedule from one computer, without anyone clicking.",
    where: "Settings › Scheduled Reports", pic: "rows", data: ["Monthly pack  1st, 07:00", "Debtors ageing  Mondays, 08:00"]},
  {title: "Your data stays on your server", text: "VORA Lumeo reads your Klipboard databases on your own SQL Server; nothing is sent to a cloud.",
    where: "Help › Privacy", pic: "lock", data: []},
];

const TOUR_EVERY_MS = 7000;    // the slideshow moves on by itself
const TOUR_HOLD_MS = 20000;    // but not for this long after the user moved it

// The state of a slideshow of n slides: where it is and when it moves on by itself.
function showState(n, now) {
  return {n, at: 0, last: now, manual: -Infinity};
}
// Moves by hand (delta slides, or to slide "to"); holds the slide for TOUR_HOLD_MS.
function showMove(s, now, delta, to) {
  s.at = to !== undefined ? to : ((s.at + delta) % s.n + s.n) % s.n;
  s.manual = now;
  s.last = now;
  return s.at;
}
// Called now and then: moves on when TOUR_EVERY_MS has passed since the last move, but never
// within TOUR_HOLD_MS of a move by hand.
function showTick(s, now) {
  if (now - s.manual < TOUR_HOLD_MS || now - s.last < TOUR_EVERY_MS) return s.at;
  s.at = (s.at + 1) % s.n;
  s.last = now;
  return s.at;
}

// The share of the download that the update screen shows for a job's percent (10 to 90).
function downloadShare(pct) {
  return Math.max(0, Math.min(100, ((Number(pct) || 0) - 10) * 100 / 80));
}

const UPDATE_STEPS = ["Downloading", "Installing", "Opening the new version in this window", "Update installed"];
const UPDATE_WAIT_MS = 90000;     // after this without the new version the screen says what to do
const UPDATE_AGAIN_MS = 30000;    // "Check again" allows this much more
const UPDATE_GONE_MS = 6000;      // the old program has ended when pings fail this long

if (typeof module !== "undefined" && module.exports) {
  module.exports = {TOUR_SLIDES, TOUR_EVERY_MS, TOUR_HOLD_MS, showState, showMove, showTick, downloadShare,
    UPDATE_STEPS, UPDATE_WAIT_MS, UPDATE_AGAIN_MS, UPDATE_GONE_MS};
}

// ---------------------------------------------------------------------------------------------
// The browser part

if (typeof document !== "undefined") {
(function () {
const V = window;
const PRODUCT_NAME = "VORA Lumeo";
const esc = (s) => V.esc(s);

function picture(s) {
  if (s.pic === "bars") {
    const w = 300 / s.data.length;
    return '<svg viewBox="0 0 320 150" class="tour-pic">' + s.data.map((d, i) =>
      '<rect x="' + (12 + i * w) + '" y="' + (130 - d[1] * 1.4) + '" width="' + (w - 18) + '" height="' + (d[1] * 1.4) +
      '" rx="3" class="bar' + (i % 2) + '"/><text x="' + (12 + i * w + (w - 18) / 2) + '" y="146" text-anchor="middle">' + esc(d[0]) + "</text>").join("") + "</svg>";
  }
  if (s.pic === "rows") {
    return '<svg viewBox="0 0 320 150" class="tour-pic">' + s.data.map((d, i) =>
      '<rect x="8" y="' + (10 + i * 34) + '" width="304" height="28" rx="4" class="row' + (i % 2) + '"/><text x="18" y="' + (29 + i * 34) + '">' + esc(d) + "</text>").join("") + "</svg>";
  }
  if (s.pic === "note") return '<div class="tour-note">' + esc(s.text) + "</div>";
  return '<svg viewBox="0 0 320 150" class="tour-pic"><rect x="120" y="60" width="80" height="66" rx="8" class="bar0"/>' +
    '<path d="M136 60 v-16 a24 24 0 0 1 48 0 v16" fill="none" stroke-width="10" class="lock"/></svg>';
}

// A slideshow in el; a second one in the same place replaces the first.
function slideshow(el, slides) {
  if (el._show) el._show.stop();
  const s = showState(slides.length, Date.now());
  el.innerHTML = '<div class="tour"><div class="tour-slide"></div><div class="tour-nav">' +
    '<button type="button" class="tour-prev" title="Previous">‹</button><span class="tour-dots">' +
    slides.map((x, i) => '<button type="button" class="tour-dot" data-i="' + i + '"></button>').join("") +
    '</span><button type="button" class="tour-next" title="Next">›</button></div><div class="tour-count"></div></div>';
  const draw = () => {
    const x = slides[s.at];
    el.querySelector(".tour-slide").innerHTML = "<h3>" + esc(x.title) + "</h3>" + (x.pic === "note" ? "" : "<p>" + esc(x.text) + "</p>") +
      (x.where ? '<p class="tour-where">' + esc(x.where) + "</p>" : "") + picture(x);
    el.querySelectorAll(".tour-dot").forEach((d, i) => d.classList.toggle("active", i === s.at));
    el.querySelector(".tour-count").textContent = (s.at + 1) + " of " + slides.length + " · pictures drawn from fictional companies";
  };
  el.querySelector(".tour-prev").addEventListener("click", () => { showMove(s, Date.now(), -1); draw(); });
  el.querySelector(".tour-next").addEventListener("click", () => { showMove(s, Date.now(), 1); draw(); });
  el.querySelectorAll(".tour-dot").forEach((d) => d.addEventListener("click", () => { showMove(s, Date.now(), 0, +d.dataset.i); draw(); }));
  const timer = setInterval(() => {
    if (!el.isConnected) return clearInterval(timer);
    const before = s.at;
    if (showTick(s, Date.now()) !== before) draw();
  }, 500);
  el._show = {stop: () => clearInterval(timer), state: s};
  draw();
  return el._show;
}

// On the first run, once per Windows user: the marker is set before the dialog shows, so a second
// first run at the same time shows nothing.
function tourOnce() {
  if (localStorage.getItem("vora.tourSeen") === "1") return false;
  localStorage.setItem("vora.tourSeen", "1");
  const box = V.modal('<h3>Welcome to VORA Lumeo</h3><div class="tour-place"></div>' +
    '<div class="btns"><button type="button" class="btn primary tour-start">Get started</button></div>');
  box.classList.add("tour-modal");
  slideshow(box.querySelector(".tour-place"), TOUR_SLIDES);
  box.querySelector(".tour-start").addEventListener("click", () => V.closeModal());
  return true;
}

// --- the update screen ---

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function updateScreen() {
  const job = await V.api("update/install", {});
  const oldVersion = V.VORA_VERSION;
  document.body.className = "updating";
  document.body.innerHTML = '<div class="upd-screen"><div class="upd-left"><h1>Updating VORA Lumeo</h1><ol class="upd-steps">' +
    UPDATE_STEPS.map((t, i) => '<li data-step="' + (i + 1) + '">' + esc(t) + "</li>").join("") + "</ol>" +
    '<div class="upd-bar"><div class="upd-fill"></div></div><p class="upd-text"></p><div class="upd-help"></div></div>' +
    '<div class="upd-right"></div></div><div id="dialogs"></div><div id="toasts"></div>';
  const $ = (sel) => document.querySelector(sel);
  const right = $(".upd-right");
  slideshow(right, TOUR_SLIDES);
  const step = (n) => {
    document.querySelectorAll(".upd-steps li").forEach((li) => {
      const k = +li.dataset.step;
      li.className = k < n ? "done" : k === n ? "now" : "";
    });
  };
  const bar = (pct) => { $(".upd-fill").style.width = pct + "%"; };
  const text = (t) => { $(".upd-text").textContent = t; };

  // 1: the download.
  step(1);
  let shown = false;
  let j = job;
  for (;;) {
    if (j) {
      const share = downloadShare(j.pct);
      if (share > 0) shown = true;
      bar(share);
      text(j.step || "Downloading");
      if (j.done) break;
    }
    await sleep(700);
    try {
      j = await V.api("job?id=" + encodeURIComponent(job.id));
    } catch (e) {
      if (shown) { j = {done: true}; break; }  // the program has closed for the installer
      j = null;
    }
  }
  if (j.error) {
    $(".upd-left").innerHTML = "<h1>The update was not installed</h1><p class=\"upd-error\">" + esc(j.error) + "</p>" +
      "<p>" + esc(PRODUCT_NAME) + " is still running as before; nothing was changed.</p>" +
      '<div class="btns"><button type="button" class="btn primary upd-back">Back to ' + esc(PRODUCT_NAME) + "</button></div>";
    $(".upd-back").addEventListener("click", () => location.reload());
    return;
  }

  // 2 and 3: the installer runs; the old program ends and the new one takes over this address.
  step(2);
  const began = Date.now();
  let deadline = began + UPDATE_WAIT_MS;
  let lastOK = began;
  let phase = 2;
  let pct = 0;
  const grow = setInterval(() => { if (phase === 2 && pct < 95) bar(++pct); }, 500);
  let newVersion = null;
  const poll = async () => {
    try {
      await V.api("ping", {});
      lastOK = Date.now();
      const st = await V.api("state");
      if (st && st.version && st.version !== oldVersion) newVersion = st.version;
    } catch (e) {
      if (phase === 2 && Date.now() - lastOK > UPDATE_GONE_MS) {
        phase = 3;
        step(3);
      }
    }
  };
  const advice = () => {
    const h = $(".upd-help");
    if (Date.now() < deadline) { h.innerHTML = ""; return; }
    if (h.innerHTML) return;
    h.innerHTML = "<p><b>The program has not come back yet.</b> What to do:</p><ul>" +
      '<li>Look for the Windows permission prompt (it may be behind this window) and choose Yes. <button type="button" class="btn small upd-again">Check again</button></li>' +
      '<li>Close this window and open VORA Lumeo again in a few minutes. <button type="button" class="btn small upd-close">Close this window</button></li>' +
      "<li>If a new VORA Lumeo window opened, use that one.</li>" +
      "<li>If nothing has happened after five minutes, restart the computer.</li></ul>";
    h.querySelector(".upd-again").addEventListener("click", () => { deadline = Date.now() + UPDATE_AGAIN_MS; h.innerHTML = ""; poll(); });
    h.querySelector(".upd-close").addEventListener("click", () => window.close());
  };
  while (!newVersion) {
    await sleep(2000);
    await poll();
    advice();
  }
  clearInterval(grow);

  // 4: done.
  phase = 4;
  step(4);
  bar(100);
  $(".upd-help").innerHTML = "";
  $(".upd-left h1").textContent = "Update installed";
  text("Version " + V.vlabel(newVersion) + " is running.");
  const b = document.createElement("div");
  b.className = "btns";
  b.innerHTML = '<button type="button" class="btn primary upd-continue">Continue to ' + esc(PRODUCT_NAME) + "</button>";
  $(".upd-left").appendChild(b);
  b.querySelector(".upd-continue").addEventListener("click", () => location.reload());
  try {
    const notes = await V.api("whatsnew?since=" + encodeURIComponent(oldVersion));
    if (Array.isArray(notes) && notes.length) {
      const slides = [];
      for (const r of notes) {
        for (const n of r.notes || []) {
          const m = /^([^:]{2,40}):\s*(.*)$/.exec(n);
          slides.push({title: "New: " + (m ? m[1] : V.vlabel(r.version)), text: m ? m[2] : n, where: "", pic: "note", data: []});
        }
      }
      slideshow(right, slides.concat(TOUR_SLIDES));
    }
  } catch (e) { /* the tour stays */ }
}

Object.assign(V, {slideshow, tourOnce, updateScreen, TOUR_SLIDES});
})();
}
