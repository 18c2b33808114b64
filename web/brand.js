// The company branding card of Setup: the name, address and contact lines that documents print
// for a company instead of its Klipboard record, and its logo, with a preview as it will print.
//
// The top part has no browser in it, so that Node's test runner can load it (tests/web).
"use strict";

// The letterhead lines of a branding, as the documents print them.
function brandLines(b) {
  const out = (b.address || []).map((l) => String(l).trim()).filter((l) => l);
  const contact = [];
  if (b.phone) contact.push("Tel: " + b.phone);
  if (b.email) contact.push("Email: " + b.email);
  if (b.website) contact.push(b.website);
  if (contact.length) out.push(contact.join("  \u00b7  "));
  if (b.taxNo) out.push(b.taxNo);
  return out;
}

// The Klipboard letterhead lines sorted into the boxes of the card.
function recordFields(lines) {
  const f = {address: [], phone: "", email: "", taxNo: ""};
  for (const l of lines || []) {
    if (l.startsWith("Tel: ")) f.phone = l.slice(5);
    else if (l.startsWith("Email: ")) f.email = l.slice(7);
    else if (l.startsWith("VAT/BP: ")) f.taxNo = l.slice(8);
    else f.address.push(l);
  }
  return f;
}

if (typeof module !== "undefined" && module.exports) module.exports = {brandLines, recordFields};

if (typeof document !== "undefined") {
(function () {
const $ = (sel, root) => (root || document).querySelector(sel);

const BOXES = [
  ["name", "Name on reports"],
  ["address", "Address (one line each)"],
  ["phone", "Phone"],
  ["email", "Email"],
  ["website", "Website"],
  ["taxNo", "VAT / BP / TIN line"],
];

function brandCard(el) {
  const st = S();
  // The branding lives in the own settings, which a server without VORAReports does not have yet.
  if (st.reports && !st.reports.installed) return;
  const shown = (st.companies || []).filter((c) => c.decision !== "N");
  const card = h('<div class="card brand"><h2>Company branding</h2>' +
    '<p class="note">What documents print at the top for this company. A name typed here replaces Klipboard&#39;s name; any address or contact line typed here replaces all of Klipboard&#39;s lines. Leave the boxes empty to print what Klipboard has.</p>' +
    '<label class="row"><span class="lbl">Company</span><select name="brandDB"></select></label><p class="note br-error" hidden></p>' +
    BOXES.map(([k, label]) => '<label class="row"><span class="lbl">' + esc(label) + "</span>" +
      (k === "address" ? '<textarea name="' + k + '" rows="4"></textarea>' : '<input name="' + k + '">') + "</label>").join("") +
    '<div class="btns"><button type="button" class="btn primary br-save">Save details</button> ' +
    '<button type="button" class="btn br-fill">Fill from Klipboard</button> ' +
    '<button type="button" class="btn br-upload">Upload logo</button> ' +
    '<button type="button" class="btn br-remove">Remove logo</button>' +
    '<input type="file" class="br-file" accept="image/png,image/jpeg" hidden></div>' +
    '<div class="br-preview"><img class="br-logo" alt="" hidden><div><b class="br-name"></b><div class="br-lines"></div></div></div></div>');
  el.appendChild(card);
  const pick = $('[name="brandDB"]', card);
  for (const c of shown) {
    const o = document.createElement("option");
    o.value = c.db;
    o.textContent = c.name || c.db;
    pick.appendChild(o);
  }
  const box = (k) => $('[name="' + k + '"]', card);
  let record = {name: "", lines: []};
  let logo = "";

  function typed() {
    return {
      name: box("name").value.trim(),
      address: box("address").value.split("\n").map((l) => l.trim()).filter((l) => l),
      phone: box("phone").value, email: box("email").value, website: box("website").value, taxNo: box("taxNo").value,
    };
  }
  function preview() {
    const b = typed();
    const lines = brandLines(b);
    $(".br-name", card).textContent = b.name || record.name;
    $(".br-lines", card).innerHTML = (lines.length ? lines : record.lines).map((l) => "<div>" + esc(l) + "</div>").join("");
    const img = $(".br-logo", card);
    img.hidden = !logo;
    if (logo) img.src = logo; else img.removeAttribute("src");
  }
  function fill(b) {
    box("name").value = b.name || "";
    box("address").value = (b.address || []).join("\n");
    for (const k of ["phone", "email", "website", "taxNo"]) box(k).value = b[k] || "";
    preview();
  }
  async function load() {
    if (!pick.value) return;
    const a = await window.api("brand/get", {db: pick.value});
    record = a.klipboard || {name: "", lines: []};
    logo = a.logo || "";
    const hint = recordFields(record.lines);
    box("name").placeholder = record.name || "";
    box("address").placeholder = hint.address.join("\n");
    box("phone").placeholder = hint.phone;
    box("email").placeholder = hint.email;
    box("website").placeholder = "";
    box("taxNo").placeholder = hint.taxNo ? "VAT/BP: " + hint.taxNo : "";
    fill(a.brand || {});
  }
  const loadShown = () => load().then(() => { $(".br-error", card).hidden = true; }).catch((e) => {
    const p = $(".br-error", card);
    p.textContent = window.errInfo(e.message || String(e), window.isIT()).title;
    p.hidden = false;
  });

  pick.addEventListener("change", loadShown);
  card.addEventListener("input", (ev) => { if (ev.target.name !== "brandDB") preview(); });
  $(".br-save", card).addEventListener("click", (ev) => window.act(ev.currentTarget, async () => {
    await window.api("brand/save", {db: pick.value, brand: typed()});
    await load();
    window.toast("Branding saved");
  }, "Saving"));
  $(".br-fill", card).addEventListener("click", () => {
    const f = recordFields(record.lines);
    fill({name: record.name, address: f.address, phone: f.phone, email: f.email, website: box("website").value,
      taxNo: f.taxNo ? "VAT/BP: " + f.taxNo : ""});
  });
  const file = $(".br-file", card);
  $(".br-upload", card).addEventListener("click", () => file.click());
  file.addEventListener("change", () => {
    const f = file.files && file.files[0];
    file.value = "";
    if (!f) return;
    const r = new FileReader();
    r.onload = () => window.act($(".br-upload", card), async () => {
      await window.api("brand/save", {db: pick.value, logo: String(r.result)});
      logo = String(r.result);
      preview();
      window.toast("Logo saved");
    }, "Uploading");
    r.onerror = () => window.showErr(new Error("the picture could not be read"));
    r.readAsDataURL(f);
  });
  $(".br-remove", card).addEventListener("click", (ev) => window.act(ev.currentTarget, async () => {
    await window.api("brand/save", {db: pick.value, logo: ""});
    logo = "";
    preview();
    window.toast("Logo removed");
  }, "Removing"));
  if (!shown.length) {
    $(".btns", card).hidden = true;
    return;
  }
  loadShown();
}

function S() { return (window.VORA && window.VORA.state) || {}; }
function esc(s) { return window.esc(s); }

Object.assign(window, {brandCard});
})();
}
