// The "Mapping and title" tab of the Treasury Position screen: the report title and logo, the
// automatic layout by account category with its section choices, and the custom mapping (the
// mapping workbook out and back in, and account-by-account changes).
//
// The top part has no browser in it, so that Node's test runner can load it (tests/web).
"use strict";

// The account-to-line changes between the lines as loaded and as chosen on screen: [{account, line}].
function mappingChanges(accounts, chosen) {
  const out = [];
  for (const a of accounts || []) {
    const now = chosen[a.account];
    if (now === undefined || now === (a.line || "")) continue;
    out.push({account: a.account, line: now});
  }
  return out;
}

// The accounts that a filter text shows: code, name or line holding the text; with onlyUnmapped,
// only accounts without a line.
function filterAccounts(accounts, text, onlyUnmapped) {
  const q = String(text || "").trim().toLowerCase();
  return (accounts || []).filter((a) => {
    if (onlyUnmapped && a.line) return false;
    if (!q) return true;
    return [a.account, a.name, a.line].some((w) => String(w || "").toLowerCase().includes(q));
  });
}

if (typeof module !== "undefined" && module.exports) {
  module.exports = {mappingChanges, filterAccounts};
}

// ---------------------------------------------------------------------------------------------
// The browser part

if (typeof document !== "undefined") {
(function () {
const S = window.VORA;
const $ = (sel, root) => (root || document).querySelector(sel);

// A company chooser, unless the screen that holds the tab chooses the company itself.
function companyRow(pos) {
  if (pos && pos.db) return null;
  const row = h('<label class="row"><span class="lbl">Company</span><select name="db"></select></label>');
  companyOptions(row.querySelector("select"), tickedFirst());
  return row;
}

// The file as a data URL.
function readFile(file) {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result));
    r.onerror = () => reject(new Error("could not read the file"));
    r.readAsDataURL(file);
  });
}

function sectionSelect(sections, names, value, extraEmpty) {
  return '<select>' + (extraEmpty ? '<option value=""></option>' : "") + sections.map((c) =>
    '<option value="' + esc(c) + '"' + (c === value ? " selected" : "") + ">" + esc(names[c] || c) + "</option>").join("") +
    "</select>";
}

function drawMapping(el, pos) {
  const head = h('<div class="card mp-head"><h2>Mapping and title</h2>' +
    '<p class="note">Which report line each ledger account lands on: one line per Klipboard account category ' +
    '(automatic), or your own lines from the mapping workbook (custom).</p><div class="mp-co"></div>' +
    '<label class="row"><span class="lbl">Report title</span><input name="title" placeholder="the company name"></label>' +
    '<div class="btns"><button type="button" class="btn mp-title">Save title</button></div>' +
    '<div class="row mp-logo-row"><span class="lbl">Logo</span><img class="mp-logo" alt="" hidden> ' +
    '<input type="file" name="logo" accept="image/png,image/jpeg"> <button type="button" class="btn small mp-logo-off">Remove logo</button></div>' +
    '<div class="row"><span class="lbl">Layout</span>' +
    '<label class="check"><input type="radio" name="mode" value="categories"> Automatic, by account category</label> ' +
    '<label class="check"><input type="radio" name="mode" value="custom"> Custom mapping</label></div>' +
    "</div>");
  const co = companyRow(pos);
  if (co) $(".mp-co", head).appendChild(co);
  const body = h('<div class="mp-body"></div>');
  el.appendChild(head);
  el.appendChild(body);
  const db = () => (pos && pos.db ? pos.db() : co ? co.querySelector("select").value : "");
  let info = null;

  async function load() {
    body.innerHTML = '<p class="note">Reading the mapping...</p>';
    try {
      const [layout, cats] = await Promise.all([api("position/layout", {database: db()}), api("position/categories", {database: db()})]);
      info = {layout, cats};
      head.querySelector('[name="title"]').value = (layout.layout && layout.layout.title) || "";
      const img = $(".mp-logo", head);
      img.hidden = !layout.logo;
      if (layout.logo) img.src = layout.logo;
      for (const r of head.querySelectorAll('[name="mode"]')) r.checked = r.value === cats.mode;
      $('[value="custom"]', head).disabled = !cats.hasCustom;
      body.innerHTML = "";
      if (cats.mode === "categories") drawCategories();
      else await drawAccounts();
      drawWorkbook();
    } catch (e) {
      body.innerHTML = "";
      showErr(e);
    }
  }

  function drawCategories() {
    const {cats} = info;
    const card = h('<div class="card mp-cats"><h3>Account categories</h3><p class="note">Each category is a report line; ' +
      'choose the section it is shown under.</p><table class="dr-grid"><thead><tr><th>Category</th><th>Accounts</th>' +
      '<th class="amt">Balance</th><th>Section</th></tr></thead><tbody></tbody></table>' +
      '<div class="btns"><button type="button" class="btn primary mp-cats-save">Save sections</button></div></div>');
    const tb = $("tbody", card);
    for (const c of cats.categories || []) {
      const tr = h("<tr><td></td><td></td><td class=\"amt\"></td><td></td></tr>");
      tr.children[0].textContent = c.name;
      tr.children[1].textContent = c.accounts;
      tr.children[2].textContent = fmt(c.balance);
      tr.children[3].innerHTML = sectionSelect(cats.sections, cats.sectionNames, c.section);
      tr.dataset.id = c.id;
      tr.dataset.def = c.default;
      tb.appendChild(tr);
    }
    const save = $(".mp-cats-save", card);
    save.addEventListener("click", () => act(save, async () => {
      const catSections = {};
      for (const tr of tb.children) {
        const v = tr.querySelector("select").value;
        if (v !== tr.dataset.def) catSections[tr.dataset.id] = v;
      }
      await api("position/mode", {database: db(), mode: "categories", catSections});
      toast("Sections saved");
      await load();
    }, "Saving"));
    body.appendChild(card);
  }

  async function drawAccounts() {
    const card = h('<div class="card mp-accounts"><h3>Accounts and report lines</h3><p class="note mp-counts"></p>' +
      '<div class="row"><input class="mp-filter" placeholder="Find an account, name or line"> ' +
      '<label class="check"><input type="checkbox" class="mp-unmapped"> Only accounts on no line</label></div>' +
      '<table class="dr-grid"><thead><tr><th>Account</th><th>Name</th><th class="amt">Balance</th><th>Report line</th><th>Suggested</th></tr></thead>' +
      '<tbody></tbody></table><div class="row mp-newline"><span class="lbl">New report line</span><input name="line" placeholder="line name"> </div>' +
      '<div class="btns"><button type="button" class="btn small mp-addline">Add line</button> ' +
      '<button type="button" class="btn primary mp-save">Save changes</button></div><p class="note mp-gone"></p></div>');
    body.appendChild(card);
    const a = await api("position/accounts", {database: db()});
    const {sections, sectionNames} = info.cats;
    $(".mp-newline", card).insertAdjacentHTML("beforeend", sectionSelect(sections, sectionNames, "CASH"));
    $(".mp-counts", card).textContent = (a.accounts || []).length + " accounts; " + a.unmapped + " on no line (" +
      a.unmappedLive + " with a balance).";
    if ((a.gone || []).length) $(".mp-gone", card).textContent = "Mapped but no longer in the ledger: " + a.gone.join(", ");
    const lines = (a.lines || []).map((l) => l.name);
    const chosen = {};
    const tb = $("tbody", card);
    function rows() {
      tb.innerHTML = "";
      for (const acc of filterAccounts(a.accounts, $(".mp-filter", card).value, $(".mp-unmapped", card).checked)) {
        const tr = h('<tr><td></td><td></td><td class="amt"></td><td></td><td class="note"></td></tr>');
        tr.children[0].textContent = acc.account;
        tr.children[1].textContent = acc.name;
        tr.children[2].textContent = fmt(acc.balance);
        const cur = chosen[acc.account] !== undefined ? chosen[acc.account] : (acc.line || "");
        tr.children[3].innerHTML = "<select><option value=\"\">(no line)</option>" + lines.map((l) =>
          '<option' + (l === cur ? " selected" : "") + ">" + esc(l) + "</option>").join("") + "</select>";
        tr.children[3].querySelector("select").addEventListener("change", (ev) => {
          chosen[acc.account] = ev.target.value;
          S.unsaved = "the account mapping";
        });
        if (acc.suggest) {
          tr.children[4].innerHTML = '<a href="#" class="mp-take"></a>';
          const link = tr.children[4].firstChild;
          link.textContent = acc.suggest + (acc.reason ? " (" + acc.reason + ")" : "");
          link.addEventListener("click", (ev) => {
            ev.preventDefault();
            chosen[acc.account] = acc.suggest;
            S.unsaved = "the account mapping";
            rows();
          });
        }
        tb.appendChild(tr);
      }
    }
    rows();
    $(".mp-filter", card).addEventListener("input", rows);
    $(".mp-unmapped", card).addEventListener("change", rows);
    const add = $(".mp-addline", card);
    add.addEventListener("click", () => act(add, async () => {
      const line = card.querySelector('[name="line"]').value.trim();
      if (!line) return;
      const r = await api("position/map", {database: db(), line, section: $(".mp-newline select", card).value});
      for (const w of r.warnings || []) toast(w, 8000);
      await load();
    }, "Adding"));
    const save = $(".mp-save", card);
    save.addEventListener("click", () => act(save, async () => {
      const pairs = mappingChanges(a.accounts, chosen);
      if (!pairs.length) return toast("Nothing changed");
      const r = await api("position/map", {database: db(), pairs});
      S.unsaved = null;
      for (const w of r.warnings || []) toast(w, 8000);
      toast(pairs.length + " account" + (pairs.length === 1 ? "" : "s") + " saved");
      await load();
    }, "Saving"));
  }

  function drawWorkbook() {
    const card = h('<div class="card mp-book"><h3>Mapping workbook</h3><p class="note">Sheet "Mapping" (GL Number, ' +
      'Description, Report line) and sheet "Lines" (Section, Report line). Importing replaces the custom mapping and ' +
      'switches the company to it.</p><div class="btns"><button type="button" class="btn mp-export">Export mapping workbook</button> ' +
      '<input type="file" name="book" accept=".xlsx"> <button type="button" class="btn primary mp-import">Import</button></div>' +
      '<ul class="mp-warnings note"></ul></div>');
    const exp = $(".mp-export", card);
    exp.addEventListener("click", () => act(exp, async () => {
      const r = await api("position/export", {database: db(), format: "mapping"});
      showSaved(r.path);
    }, "Saving"));
    const imp = $(".mp-import", card);
    imp.addEventListener("click", () => act(imp, async () => {
      const f = card.querySelector('[name="book"]').files[0];
      if (!f) throw new Error("choose the mapping workbook first");
      const url = await readFile(f);
      const r = await api("position/import", {database: db(), file: url.slice(url.indexOf(",") + 1)});
      toast("Imported " + r.lines + " lines and " + r.accounts + " accounts");
      await load();
      const ul = $(".mp-warnings", body);
      if (ul) for (const w of r.warnings || []) ul.appendChild(h("<li></li>")).textContent = w;
    }, "Importing"));
    body.appendChild(card);
  }

  const saveTitle = $(".mp-title", head);
  saveTitle.addEventListener("click", () => act(saveTitle, async () => {
    // A title of blanks clears it.
    const title = head.querySelector('[name="title"]').value || " ";
    await api("position/map", {database: db(), title});
    toast("Title saved");
  }, "Saving"));
  head.querySelector('[name="logo"]').addEventListener("change", async (ev) => {
    const f = ev.target.files[0];
    if (!f) return;
    try {
      await api("position/logo", {database: db(), logo: await readFile(f)});
      toast("Logo saved");
      await load();
    } catch (e) { showErr(e); }
  });
  const off = $(".mp-logo-off", head);
  off.addEventListener("click", () => act(off, async () => {
    await api("position/logo", {database: db(), logo: ""});
    await load();
  }, "Removing"));
  for (const r of head.querySelectorAll('[name="mode"]')) {
    r.addEventListener("change", async () => {
      try {
        await api("position/mode", {database: db(), mode: r.value});
        await load();
      } catch (e) { showErr(e); load(); }
    });
  }
  if (co) co.querySelector("select").addEventListener("change", load);
  load();
}

// A tab of the Treasury Position page, which chooses the company (pos.db()).
window.POS_TABS = window.POS_TABS || {};
window.POS_TABS.mapping = {title: "Mapping and title", draw: drawMapping};
})();
}
