// The stock screens: Stock Position, Sales per Day and Days of Cover, Sales Profit and Margins,
// and the "Data used" panel that shows (and lets IT choose) the Klipboard tables they read.
//
// The top part has no browser in it, so that Node's test runner can load it (tests/web).
"use strict";

const STOCK_KINDS = {
  stockpos: {report: "POSITION", title: "Stock position"},
  stockcover: {report: "COVER", title: "Stock cover"},
  profit: {report: "PROFIT", title: "Sales profit and margins"},
};

// The e-mail subject: the title, the company and the date, the empty parts left out.
function stockSubject(title, company, date) {
  return [title, company, date].filter(Boolean).join(" - ");
}

// The stock total against the balance sheet's inventories: agreeing within 1.
function ledgerCompare(total, gl) {
  const diff = (total || 0) - (gl || 0);
  return {agrees: Math.abs(diff) < 1, diff};
}

// The first day of yesterday's month and yesterday, as yyyy-mm-dd, from today's date.
function profitDefaults(now) {
  const y = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  const first = new Date(y.getFullYear(), y.getMonth(), 1);
  const week = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 7);
  const d = (x) => x.getFullYear() + "-" + String(x.getMonth() + 1).padStart(2, "0") + "-" + String(x.getDate()).padStart(2, "0");
  return {from: d(first), to: d(y), yesterday: d(y), weekAgo: d(week)};
}

// The lines whose code or description holds the text, letter case ignored.
function searchRows(rows, text) {
  const q = String(text || "").trim().toLowerCase();
  if (!q) return rows || [];
  return (rows || []).filter((r) => String(r.code || "").toLowerCase().includes(q) ||
    String(r.desc || "").toLowerCase().includes(q));
}

// The category view of a stock position: one group per category, by name.
function categoryGroups(rows) {
  const by = new Map();
  for (const r of rows || []) {
    const name = r.category || "(no category)";
    if (!by.has(name)) by.set(name, {name, rows: [], noCost: 0, negative: 0, value: 0});
    const g = by.get(name);
    g.rows.push(r);
    if (r.onHand !== 0 && r.cost === 0) g.noCost++;
    if (r.onHand < 0) g.negative++;
    g.value += r.value || 0;
  }
  return Array.from(by.values()).sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
}

// The margin cell of a profit item.
function marginText(it, money) {
  if (it.noCost) return "no cost recorded";
  if (it.litre) return money(it.perUnit) + " c/L";
  return money(it.perUnit) + (it.unit ? " per " + it.unit : " each");
}

// The body of "stock/export" from the page's values.
function exportBody(report, v, format) {
  const whole = (x) => { const n = parseInt(x, 10); return Number.isFinite(n) ? n : 0; };
  const b = {report, db: v.db || "", location: v.loc || "", category: v.cat || "", kind: v.kind || "",
    from: v.from || "", to: v.to || "", days: whole(v.days), threshold: whole(v.threshold),
    trading: v.trading !== "0", group: v.group || ""};
  if (format) b.format = format;
  return b;
}

if (typeof module !== "undefined" && module.exports) {
  module.exports = {stockSubject, ledgerCompare, profitDefaults, searchRows, categoryGroups, marginText, exportBody};
}

// ---------------------------------------------------------------------------------------------
// The browser part

if (typeof document !== "undefined") {
(function () {
const S = window.VORA;
const $ = (sel, root) => (root || document).querySelector(sel);
const $$ = (sel, root) => Array.from((root || document).querySelectorAll(sel));

const kept = {};  // per report kind: {db, values, answer}
let posView = "By category";
const openCats = new Set();

const qty = (x) => Number(x || 0).toLocaleString("en-US", {minimumFractionDigits: 2, maximumFractionDigits: 2});
const amt = (x) => '<td class="amt">' + esc(fmt(x)) + "</td>";
const qcell = (x) => '<td class="amt">' + esc(qty(x)) + "</td>";
const pct = (x) => Number(x || 0).toFixed(1) + "%";

function companies() {
  const co = shownCompanies();
  return {shown: co.shown, first: co.use[0]};
}

function companyName(db) {
  const c = companies().shown.find((x) => String(x.db).toUpperCase() === String(db || "").toUpperCase());
  return c ? c.name : db;
}

function options(select, list, first) {
  select.innerHTML = "";
  for (const [value, label] of [["", first]].concat((list || []).map((x) => [x, x]))) {
    const o = document.createElement("option");
    o.value = value;
    o.textContent = label;
    select.appendChild(o);
  }
}

function figure(label, value, cls) {
  const f = h('<div class="sk-fig"><div class="sk-fig-label"></div><div class="sk-fig-value"></div></div>');
  if (cls) f.classList.add(cls);
  $(".sk-fig-label", f).textContent = label;
  $(".sk-fig-value", f).textContent = value;
  return f;
}

function messages(out, rep, kind, db) {
  for (const w of rep.warnings || []) {
    const m = h('<div class="msg warn sk-warning"><span class="msg-body"></span> <a href="#" class="sk-data-link">Data used</a></div>');
    $(".msg-body", m).textContent = w;
    $(".sk-data-link", m).addEventListener("click", (ev) => { ev.preventDefault(); dataUsed(db); });
    out.appendChild(m);
  }
  for (const n of rep.notes || []) {
    const p = h('<p class="note sk-note"></p>');
    p.textContent = n;
    out.appendChild(p);
  }
}

function searchBox(card, draw) {
  const s = h('<label class="row sk-search"><span class="lbl">Search</span><input name="search" placeholder="item code or description"></label>');
  $("input", s).addEventListener("input", () => draw($("input", s).value));
  card.appendChild(s);
}

// --- stock position --------------------------------------------------------------------------------

function drawPosition(out, ans, db) {
  const rep = ans.report;
  const cur = rep.homeCurrency || "";
  const figs = h('<div class="sk-figs"></div>');
  figs.appendChild(figure("Stock value at cost (" + cur + ")", fmt(rep.total)));
  figs.appendChild(figure("Items with stock", String(rep.items || 0)));
  let differs = false;
  if (ans.glInventory !== undefined && ans.glInventory !== null) {
    const c = ledgerCompare(rep.total, ans.glInventory);
    differs = !c.agrees;
    figs.appendChild(figure("Inventories per the balance sheet", fmt(ans.glInventory)));
    figs.appendChild(figure("Stock vs ledger", c.agrees ? "Agrees" : fmt(c.diff), c.agrees ? "sk-good" : "sk-amber"));
  }
  out.appendChild(figs);
  if (differs) {
    const m = h('<div class="msg warn sk-ledger"></div>');
    m.textContent = "The stock value differs from the balance sheet's Inventories line. Common reasons: stock journals " +
      "posted by hand, goods received not yet invoiced, or the location filter. Location and category filters change " +
      "the stock total but not the ledger.";
    out.appendChild(m);
  }
  if (rep.negative) {
    const m = h('<div class="msg warn sk-negative"></div>');
    m.textContent = rep.negative + " line(s) show negative stock: sold before it was received in Klipboard. They are in red below.";
    out.appendChild(m);
  }
  messages(out, rep, "stockpos", db);
  const rows = rep.rows || [];
  const noCost = rows.filter((r) => r.onHand !== 0 && r.cost === 0).length;
  if (noCost) {
    const m = h('<div class="msg warn sk-nocost"></div>');
    m.textContent = noCost + " line(s) have stock on hand but no cost: they are valued at nothing. Check the cost column under Data used.";
    out.appendChild(m);
  }
  const card = h('<div class="card sk-lines"><div class="btns sk-views"></div><table class="dr-grid sk-table"><thead></thead><tbody></tbody></table></div>');
  for (const v of ["By category", "Every item"]) {
    const b = h('<button type="button" class="btn small"></button>');
    b.textContent = v;
    if (v === posView) b.classList.add("primary");
    b.addEventListener("click", () => { posView = v; out.innerHTML = ""; drawPosition(out, ans, db); });
    $(".sk-views", card).appendChild(b);
  }
  const openAll = h('<button type="button" class="btn small sk-open-all">Open all</button>');
  const closeAll = h('<button type="button" class="btn small sk-close-all">Close all</button>');
  if (posView === "By category") { $(".sk-views", card).appendChild(openAll); $(".sk-views", card).appendChild(closeAll); }
  const head = (posView === "By category" ? "Category / item" : "Item");
  $("thead", card).innerHTML = "<tr><th>" + head + "</th><th>Description</th><th>Category</th><th>Location</th><th>Unit</th>" +
    '<th class="amt">On hand</th><th class="amt">On order</th><th class="amt">Average cost</th><th class="amt">Value</th></tr>';
  const line = (r) => '<tr class="sk-line' + (r.onHand < 0 ? " sk-neg" : "") + '"><td>' + esc(r.code) + "</td><td>" + esc(r.desc) +
    "</td><td>" + esc(r.category) + "</td><td>" + esc(r.location) + "</td><td>" + esc(r.unit) + "</td>" + qcell(r.onHand) +
    qcell(r.onOrder) + (r.cost === 0 ? '<td class="amt sk-nocost-cell" title="Klipboard has no cost for this item">no cost</td>' :
      amt(r.cost)) + amt(r.value) + "</tr>";
  const total = '<tr class="total"><td>Total</td><td></td><td></td><td></td><td></td><td></td><td></td><td></td>' + amt(rep.total) + "</tr>";
  const draw = (text) => {
    const hits = searchRows(rows, text);
    if (posView === "Every item") {
      $("tbody", card).innerHTML = hits.map(line).join("") + total;
      return;
    }
    const searching = !!String(text || "").trim();
    const html = [];
    for (const g of categoryGroups(hits)) {
      const open = searching || openCats.has(g.name);
      html.push('<tr class="dr-acc sk-cat" data-cat="' + esc(g.name) + '"><td colspan="5">' + (open ? "\u2212 " : "+ ") + esc(g.name) +
        ' <span class="note">' + g.rows.length + " line(s)" + (g.noCost ? ", " + g.noCost + " without cost" : "") +
        (g.negative ? ", " + g.negative + " negative" : "") + "</span></td><td></td><td></td><td></td>" + amt(g.value) + "</tr>");
      if (open) html.push(g.rows.map(line).join(""));
    }
    $("tbody", card).innerHTML = html.join("") + total;
    for (const tr of $$(".sk-cat", card)) {
      tr.addEventListener("click", () => {
        const n = tr.dataset.cat;
        if (openCats.has(n)) openCats.delete(n); else openCats.add(n);
        draw($('[name="search"]', card) ? $('[name="search"]', card).value : "");
      });
    }
  };
  openAll.addEventListener("click", () => { for (const g of categoryGroups(rows)) openCats.add(g.name); draw(""); });
  closeAll.addEventListener("click", () => { openCats.clear(); draw(""); });
  searchBox(card, draw);
  card.appendChild($(".sk-table", card));
  draw("");
  out.appendChild(card);
  if ((rep.byLocation || []).length >= 2) {
    const t = h('<div class="card sk-byloc"><h3>Value by location</h3><table class="dr-grid"><tbody></tbody></table></div>');
    $("tbody", t).innerHTML = rep.byLocation.map((v) => "<tr><td>" + esc(v.name) + "</td>" + amt(v.value) + "</tr>").join("");
    out.appendChild(t);
  }
}

// --- cover -----------------------------------------------------------------------------------------

function drawCover(out, ans, db) {
  const rep = ans.report;
  const figs = h('<div class="sk-figs"></div>');
  figs.appendChild(figure("Low cover: under " + rep.threshold + " days", String(rep.low || 0)));
  figs.appendChild(figure("No sale in " + rep.days + " days counted", (rep.slow || 0) + " · " + fmt(rep.slowValue)));
  figs.appendChild(figure("Overstocked: over 180 days", String(rep.over || 0)));
  figs.appendChild(figure("Sales measured", fdate(rep.from) + " to " + fdate(rep.to)));
  out.appendChild(figs);
  messages(out, rep, "stockcover", db);
  const card = h('<div class="card sk-lines"><p class="note">Items that will run out first at the top.</p>' +
    '<table class="dr-grid sk-table"><thead><tr><th>Item</th><th>Description</th><th>Location</th><th class="amt">On hand</th>' +
    '<th class="amt">Sold</th><th class="amt">Average per day</th><th class="amt">Days of cover</th><th>Last sale</th><th>Status</th>' +
    "</tr></thead><tbody></tbody></table></div>");
  const cls = (s) => (s === "Low cover" ? "sk-red" : s === "OK" ? "sk-green" : s === "Overstocked" ? "sk-plain" : "sk-amberl");
  const draw = (text) => {
    $("tbody", card).innerHTML = searchRows(rep.rows, text).map((r) => '<tr class="sk-line"><td>' + esc(r.code) + "</td><td>" +
      esc(r.desc) + "</td><td>" + esc(r.location) + "</td>" + qcell(r.onHand) + qcell(r.sold) +
      '<td class="amt">' + esc(Number(r.perDay || 0).toFixed(3)) + '</td><td class="amt">' +
      esc(r.cover === null || r.cover === undefined ? "no sale" : Number(r.cover).toFixed(1)) + "</td><td>" +
      esc(r.lastSale ? fdate(r.lastSale) : "over a year") + '</td><td><span class="sk-status ' + cls(r.status) + '">' +
      esc(r.status) + "</span></td></tr>").join("");
  };
  searchBox(card, draw);
  card.appendChild($(".sk-table", card));
  draw("");
  out.appendChild(card);
}

// --- profit ----------------------------------------------------------------------------------------

function drawProfit(out, ans, db) {
  const rep = ans.report;
  const cur = rep.homeCurrency || "";
  const litres = !!rep.litres;
  const figs = h('<div class="sk-figs"></div>');
  figs.appendChild(figure("Sales (" + cur + ")", fmt(rep.sales)));
  figs.appendChild(figure("Cost of sales", fmt(rep.cost)));
  figs.appendChild(figure("Gross profit", fmt(rep.gp)));
  figs.appendChild(figure("GP % of sales", pct(rep.gpPct)));
  if (litres) figs.appendChild(figure("Fuel / litre items", Number(rep.cpl || 0).toFixed(2) + " c/L · " + qty(rep.litres) + " L"));
  out.appendChild(figs);
  messages(out, rep, "profit", db);
  if ((rep.groups || []).length) {
    const label = {customer: "Customer", rep: "Sales rep", location: "Location"}[rep.group] || "Group";
    const g = h('<div class="card sk-groups"><h3></h3><table class="dr-grid"><thead></thead><tbody></tbody></table></div>');
    $("h3", g).textContent = "Gross profit by " + label.toLowerCase();
    $("thead", g).innerHTML = "<tr><th>" + esc(label) + "</th>" + (rep.group === "customer" ? "<th>Name</th>" : "") +
      '<th class="amt">Sales</th><th class="amt">Cost</th><th class="amt">Gross profit</th><th class="amt">GP %</th>' +
      (litres ? '<th class="amt">Litres</th>' : "") + "</tr>";
    $("tbody", g).innerHTML = rep.groups.map((r) => "<tr><td>" + esc(r.key) + "</td>" +
      (rep.group === "customer" ? "<td>" + esc(r.name) + "</td>" : "") + amt(r.sales) + amt(r.cost) + amt(r.gp) +
      '<td class="amt">' + pct(r.gpPct) + "</td>" + (litres ? qcell(r.litres) : "") + "</tr>").join("");
    out.appendChild(g);
  }
  const d = h('<div class="card sk-days"><h3>Profit by day</h3><table class="dr-grid"><thead></thead><tbody></tbody></table></div>');
  $("thead", d).innerHTML = '<tr><th>Date</th><th class="amt">Sales</th><th class="amt">Cost of sales</th><th class="amt">Gross profit</th>' +
    '<th class="amt">GP %</th>' + (litres ? '<th class="amt">Litres</th><th class="amt">c/L</th>' : "") + "</tr>";
  $("tbody", d).innerHTML = (rep.days || []).map((r) => "<tr><td>" + esc(fdate(r.date)) + "</td>" + amt(r.sales) + amt(r.cost) +
    amt(r.gp) + '<td class="amt">' + pct(r.gpPct) + "</td>" + (litres ? qcell(r.litres) + '<td class="amt">' +
      (r.litres ? Number(r.cpl || 0).toFixed(2) : "") + "</td>" : "") + "</tr>").join("") +
    '<tr class="total"><td>Total</td>' + amt(rep.sales) + amt(rep.cost) + amt(rep.gp) + '<td class="amt">' + pct(rep.gpPct) +
    "</td>" + (litres ? qcell(rep.litres) + '<td class="amt">' + Number(rep.cpl || 0).toFixed(2) + "</td>" : "") + "</tr>";
  out.appendChild(d);
  const items = rep.items || [];
  const card = h('<div class="card sk-lines"><h3></h3><p class="note">Highest profit first.</p><table class="dr-grid sk-table"><thead><tr>' +
    '<th>Item</th><th>Description</th><th>Type</th><th>Unit</th><th class="amt">Qty sold</th><th class="amt">Sales</th>' +
    '<th class="amt">Cost</th><th class="amt">Gross profit</th><th class="amt">GP %</th><th class="amt">Margin per unit</th>' +
    "</tr></thead><tbody></tbody></table></div>");
  $("h3", card).textContent = "Gross profit by item (" + items.length + " items)";
  const draw = (text) => {
    $("tbody", card).innerHTML = searchRows(items, text).map((r) => '<tr class="sk-line' + (r.noCost ? " sk-amber-row" : "") +
      '"><td>' + esc(r.code) + "</td><td>" + esc(r.desc) + "</td><td>" + esc(r.kind) + "</td><td>" + esc(r.unit) + "</td>" +
      qcell(r.qty) + amt(r.sales) + amt(r.cost) + amt(r.gp) + '<td class="amt">' + pct(r.gpPct) + '</td><td class="amt">' +
      esc(marginText(r, fmt)) + "</td></tr>").join("");
  };
  searchBox(card, draw);
  card.appendChild($(".sk-table", card));
  draw("");
  out.appendChild(card);
}

// --- the report page -------------------------------------------------------------------------------

function reportPage(id, el) {
  const kind = STOCK_KINDS[id];
  const co = companies();
  const last = kept[id];
  const form = h('<form class="card sk-form" autocomplete="off">' +
    '<label class="row"><span class="lbl">Company</span><select name="db"></select></label>' +
    '<label class="row"><span class="lbl">Location</span><select name="loc"></select></label>' +
    '<label class="row"><span class="lbl">Category</span><select name="cat"></select></label>' +
    (id === "stockcover" ? '<label class="row"><span class="lbl">Sales measured over</span><select name="days">' +
      [30, 60, 90, 180].map((n) => '<option value="' + n + '"' + (n === 90 ? " selected" : "") + ">Last " + n + " days</option>").join("") +
      "</select></label>" +
      '<label class="row"><span class="lbl">Days counted</span><select name="trading"><option value="1">Trading days (Mon to Sat)</option>' +
      '<option value="0">Every day</option></select></label>' +
      '<label class="row"><span class="lbl">Flag cover below (days)</span><input type="number" name="threshold" min="1" max="365" value="14"></label>' : "") +
    (id === "profit" ? '<label class="row"><span class="lbl">From</span><input type="date" name="from"></label>' +
      '<label class="row"><span class="lbl">To</span><input type="date" name="to"></label>' +
      '<div class="row periods"><span class="lbl"></span><a href="#" data-q="y">Yesterday</a> · <a href="#" data-q="w">Last 7 days</a> · ' +
      '<a href="#" data-q="m">Month to date</a></div>' +
      '<label class="row"><span class="lbl">Also by</span><select name="group"><option value="">Item only</option>' +
      '<option value="customer">Customer</option><option value="rep">Sales rep</option><option value="location">Location</option></select></label>' +
      '<label class="row"><span class="lbl">Item type</span><select name="kind"><option value="">Stock and service items</option>' +
      '<option value="Stock">Stock items only</option><option value="Service">Service items only</option></select></label>' : "") +
    '<div class="btns"><button type="button" class="btn sk-xlsx">Excel</button> <button type="button" class="btn sk-pdf">PDF</button> ' +
    '<button type="button" class="btn sk-email">Email</button> <button type="button" class="btn sk-data">Data used</button> ' +
    '<button type="submit" class="btn primary sk-run">Run</button></div></form>');
  for (const c of co.shown) {
    const o = document.createElement("option");
    o.value = c.db;
    o.textContent = c.name;
    form.db.appendChild(o);
  }
  form.db.value = last ? last.db : co.first ? co.first.db : "";
  const lists = last && last.answer ? last.answer.report : {};
  options(form.loc, lists.locations, "All locations");
  options(form.cat, lists.categories, "All categories");
  if (id === "profit") {
    const d = profitDefaults(new Date());
    form.from.value = d.from;
    form.to.value = d.to;
    for (const a of $$(".periods a", form)) {
      a.addEventListener("click", (ev) => {
        ev.preventDefault();
        const x = profitDefaults(new Date());
        form.from.value = a.dataset.q === "y" ? x.yesterday : a.dataset.q === "w" ? x.weekAgo : x.from;
        form.to.value = x.yesterday;
        form.requestSubmit();
      });
    }
  }
  if (last) for (const [k, v] of Object.entries(last.values)) if (form[k] && v !== undefined) form[k].value = v;
  const out = h('<div class="sk-result"></div>');
  el.appendChild(form);
  el.appendChild(out);
  const values = () => {
    const v = {};
    for (const k of ["db", "loc", "cat", "kind", "group", "from", "to", "days", "trading", "threshold"]) v[k] = form[k] ? form[k].value : "";
    return v;
  };
  const show = (ans, db) => {
    out.innerHTML = "";
    if (id === "stockpos") drawPosition(out, ans, db);
    else if (id === "stockcover") drawCover(out, ans, db);
    else drawProfit(out, ans, db);
  };
  if (last && last.answer) show(last.answer, last.db);

  form.addEventListener("submit", (ev) => {
    ev.preventDefault();
    act($(".sk-run", form), async () => {
      const v = values();
      const q = new URLSearchParams(Object.assign({report: kind.report}, v)).toString();
      const ans = await api("stock/report?" + q);
      kept[id] = {db: v.db, values: v, answer: ans};
      const keepLoc = v.loc, keepCat = v.cat;
      options(form.loc, ans.report.locations, "All locations");
      options(form.cat, ans.report.categories, "All categories");
      form.loc.value = keepLoc;
      form.cat.value = keepCat;
      show(ans, v.db);
    }, "Reading Klipboard");
  });
  exportButtons(form, "sk", (format) => api("stock/export", exportBody(kind.report, values(), format)));
  $(".sk-email", form).addEventListener("click", () => {
    const v = values();
    const name = companyName(v.db);
    emailDialog({
      title: kind.title, route: "stock/export", body: () => exportBody(kind.report, values()),
      subject: stockSubject(kind.title, name, today()), what: "the " + kind.title.toLowerCase() + " for " + name,
    });
  });
  $(".sk-data", form).addEventListener("click", () => dataUsed(form.db.value));
}

SCREENS.stockpos = (el) => reportPage("stockpos", el);
SCREENS.stockcover = (el) => reportPage("stockcover", el);
SCREENS.profit = (el) => reportPage("profit", el);

// --- Data used -------------------------------------------------------------------------------------

const AREAS = [
  ["ST_ITEM", "Items", "itemTable", "item"],
  ["ST_LOC", "Stock by location", "locTable", "loc"],
  ["ST_SALE", "Sales lines", "saleTable", "sale"],
  ["ST_HEAD", "Invoice header (date, location)", "headTable", "head"],
];

async function saveOverride(db, area, field, value) {
  await api("stock/data/set", {DB: db, Area: area, Field: field, Value: value});
  toast("Saved - run the report again");
}

async function dataUsed(db) {
  let ans;
  try {
    ans = await api("stock/data?db=" + encodeURIComponent(db));
  } catch (e) {
    return showErr(e);
  }
  const m = ans.mapping;
  const it = isIT();
  const name = companyName(db);
  const box = modal('<div class="sk-data-panel"><h3></h3><p class="note sk-sub"></p><div class="sk-body"></div>' +
    '<div class="btns"><button type="button" class="btn sk-close">Close</button></div></div>');
  box.classList.add("wide");
  $("h3", box).textContent = "Stock data: " + name;
  $(".sk-sub", box).textContent = "Which Klipboard tables the stock reports read · " + db;
  $(".sk-close", box).addEventListener("click", closeModal);
  const body = $(".sk-body", box);
  const add = (html, text) => { const e = h(html); if (text !== undefined) e.textContent = text; body.appendChild(e); return e; };
  const redraw = async (work) => {
    try {
      await work();
      dataUsed(db);
    } catch (e) {
      showErr(e);
    }
  };
  if (!m.itemTable && !m.locTable && !m.saleTable && !m.headTable) {
    add('<p class="sk-none"></p>', "VORA Lumeo did not recognise any stock tables in " + name + ". A company that keeps no stock " +
      "needs nothing here. " + (it ? "Click \"Find stock tables\" to see the tables that look like stock." :
      "Ask IT to click \"Find stock tables\"."));
  }
  if (it) {
    const f = add('<div class="sk-find"><button type="button" class="btn sk-find-btn">Find stock tables</button> ' +
      '<span class="note">Lists the tables that look like items, stock, locations or sales: names and row counts only.</span>' +
      '<div class="sk-found"></div></div>');
    const btn = $(".sk-find-btn", f);
    btn.addEventListener("click", () => act(btn, async () => {
      const t = await api("stock/tables?db=" + encodeURIComponent(db));
      const found = $(".sk-found", f);
      found.innerHTML = "";
      const list = t.tables || [];
      if (!list.length) {
        found.appendChild(h('<p class="note">No table in this company has a name like items, stock, parts, products, locations ' +
          "or sales. This company most likely keeps no stock in Klipboard.</p>"));
        return;
      }
      for (const tb of list) {
        const row = h('<div class="sk-hit"><b></b> <span class="note sk-rows"></span> <a href="#" class="sk-cols-toggle">columns</a> ' +
          '<select class="sk-use"><option value="">choose</option><option value="ST_ITEM">Items</option>' +
          '<option value="ST_LOC">Stock by location</option><option value="ST_SALE">Sales lines</option>' +
          '<option value="ST_HEAD">Invoice header</option></select><div class="note sk-cols" hidden></div></div>');
        $("b", row).textContent = tb.table;
        $(".sk-rows", row).textContent = Number(tb.rows || 0).toLocaleString("en-US") + " rows";
        $(".sk-cols", row).textContent = tb.columns;
        $(".sk-cols-toggle", row).addEventListener("click", (ev) => { ev.preventDefault(); $(".sk-cols", row).hidden = !$(".sk-cols", row).hidden; });
        $(".sk-use", row).addEventListener("change", (ev) => {
          if (ev.target.value) redraw(() => saveOverride(db, ev.target.value, "TABLE", tb.table));
        });
        found.appendChild(row);
      }
      found.appendChild(h('<p class="note">Busiest tables first. Items usually has one row per stock item; sales lines has the most rows.</p>'));
    }, "Looking"));
  }
  add('<p class="note"></p>', "VORA Lumeo finds Klipboard's stock and sales tables by their names. Check the figures once against " +
    "Klipboard; if a column is wrong, IT can choose the right one here. Nothing in Klipboard is changed.");
  if ((m.missing || []).length) add('<p class="err-title sk-missing"></p>', "Not found: " + m.missing.join("; "));
  for (const w of m.warnings || []) add('<div class="msg warn"></div>', w);
  for (const n of m.notes || []) add('<p class="note sk-mnote"></p>', n);
  for (const [area, label, tkey, rkey] of AREAS) {
    const table = m[tkey];
    const sec = add('<div class="card sk-area"><h4></h4></div>');
    sec.dataset.area = area;
    $("h4", sec).textContent = label + ": " + (table || "not found");
    if (it) {
      const b = h('<button type="button" class="btn small sk-table-btn">Change table</button>');
      b.addEventListener("click", async () => {
        const v = await ask("Table name (blank = automatic, - = do not use)", {input: true, value: table || ""});
        if (v !== null) redraw(() => saveOverride(db, area, "TABLE", v));
      });
      $("h4", sec).appendChild(document.createTextNode(" "));
      $("h4", sec).appendChild(b);
    }
    if (!table) continue;
    const cols = (m.columns || {})[table] || [];
    const grid = h('<table class="dr-grid sk-roles"><tbody></tbody></table>');
    for (const role of (ans.fields || {})[area] || []) {
      const found = (m[rkey] || {})[role] || "";
      const tr = h("<tr><td></td><td></td></tr>");
      tr.firstChild.textContent = role;
      if (it) {
        const sel = document.createElement("select");
        sel.dataset.role = role;
        const opts = [["", (found || "not found") + " (automatic)"], ["-", "not used"]].concat(cols.map((c) => [c, c]));
        for (const [v, l] of opts) {
          const o = document.createElement("option");
          o.value = v;
          o.textContent = l;
          sel.appendChild(o);
        }
        sel.addEventListener("change", () => redraw(() => saveOverride(db, area, role.toUpperCase(), sel.value)));
        tr.lastChild.appendChild(sel);
      } else {
        tr.lastChild.textContent = found || "-";
      }
      $("tbody", grid).appendChild(tr);
    }
    sec.appendChild(grid);
  }
  const set = add('<div class="card sk-settings"><h4>Settings</h4></div>');
  const credit = (m.creditTypes || []).join(", ");
  const service = (m.serviceValues || []).join(", ");
  if (it) {
    const basis = h('<label class="row"><span class="lbl">Cost on sales lines is</span><select name="basis"></select></label>');
    for (const [v, l] of [["", "automatic (" + (m.costBasis || "worked out from the figures") + ")"], ["LINE", "the line total"],
      ["UNIT", "a cost per unit"]]) {
      const o = document.createElement("option");
      o.value = v;
      o.textContent = l;
      $("select", basis).appendChild(o);
    }
    $("select", basis).addEventListener("change", (ev) => redraw(() => saveOverride(db, "ST_SALE", "COSTBASIS", ev.target.value)));
    set.appendChild(basis);
    for (const [field, area, label, value, ph, hint] of [
      ["CREDITTYPES", "ST_SALE", "Credit note / return types", credit, "e.g. 2, 7", "Leave blank when Klipboard stores returns as negative quantities."],
      ["SERVICEVALUES", "ST_ITEM", "Service item type values", service, "e.g. 3", "Only when the item type column holds a number."]]) {
      const r = h('<label class="row"><span class="lbl"></span><input></label>');
      $(".lbl", r).textContent = label;
      const inp = $("input", r);
      inp.value = value;
      inp.placeholder = ph;
      inp.name = field;
      inp.addEventListener("change", () => redraw(() => saveOverride(db, area, field, inp.value)));
      set.appendChild(r);
      set.appendChild(h('<p class="note"></p>')).textContent = hint;
    }
  } else {
    set.appendChild(h('<p class="note"></p>')).textContent = "Cost on sales lines: " + (m.costBasis || "automatic") +
      " · Credit note types: " + (credit || "none") + " · Service values: " + (service || "none");
  }
}

window.stockDataUsed = dataUsed;
})();
}
