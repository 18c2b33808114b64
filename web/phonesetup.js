// The phone access card of Setup: IT's switch, the company's public phone address and the
// background program that serves the phones.
"use strict";

(function () {
const $ = (sel, root) => (root || document).querySelector(sel);
function h(html) {
  const t = document.createElement("template");
  t.innerHTML = html.trim();
  return t.content.firstElementChild;
}

const PHONE_EXAMPLE = "yourcompany.vora-lumeo.com";

async function drawPhoneCard(card) {
  let s;
  try {
    s = await api("phone/settings");
  } catch (e) {
    card.innerHTML = '<h2>Phone access</h2><p class="err"></p>';
    $(".err", card).textContent = e.message;
    return;
  }
  const port = s.port || 8790;
  card.innerHTML = '<h2>Phone access</h2>' +
    '<p class="ph-status"><b>' + (s.enabled ? "On" : "Off") + "</b> · " +
    (s.task ? "Background program installed" : "Background program not installed") +
    (s.address ? ' · <a class="ph-link" target="_blank" rel="noopener"></a>' : "") + "</p>" +
    "<p>Phones see this company's cash and bank, sales, debtors and statements, read only. The figures stay on " +
    "this computer and reach the phone over an encrypted Cloudflare link.</p>" +
    "<ol class=\"ph-steps\">" +
    "<li>Everyone who will use a phone first signs in to VORA Lumeo on a computer once and sets up two-step sign-in; " +
    "the phone asks for the same six-digit code.</li>" +
    "<li>Install the background program with the button below. It starts with Windows on this computer, answers only " +
    "on this computer at localhost:" + esc(port) + " and uses the connection " +
    (s.agentProfile ? "<b>" + esc(s.agentProfile) + "</b>" : "you are connected with") +
    " and its saved password. Run VORA Lumeo as administrator for this step.</li>" +
    "<li>The Cloudflare link: VORA creates your company's public address and sends you one command " +
    "(ask VORA support through the Help page). On this computer download <code>cloudflared</code> for Windows from " +
    "Cloudflare, open a command prompt as administrator and run that command (<code>cloudflared.exe service install</code> " +
    "followed by the token). The link points at <code>http://localhost:" + esc(port) + "</code>.</li>" +
    "<li>Type the address below, tick <b>Phone access on</b> and save. Until it is on, every phone sign-in is refused.</li>" +
    "<li>On each phone open the address in Chrome, sign in with the Klipboard username, password and two-step code, " +
    "then add it to the home screen.</li></ol>" +
    '<div class="row"><label class="lbl" for="ph-addr">Your company\'s phone address (from VORA)</label>' +
    '<input id="ph-addr" class="ph-addr" placeholder="' + esc(PHONE_EXAMPLE) + '"></div>' +
    '<div class="row"><label><input type="checkbox" class="ph-on"> Phone access on</label></div>' +
    '<div class="btns"><button type="button" class="btn primary ph-save">Save</button> ' +
    '<button type="button" class="btn ph-task">' +
    (s.task ? "Remove the background program" : "Install the background program") + "</button></div>";
  const link = $(".ph-link", card);
  if (link) {
    link.href = "https://" + s.address;
    link.textContent = "https://" + s.address;
  }
  $(".ph-addr", card).value = s.address || "";
  $(".ph-on", card).checked = !!s.enabled;
  $(".ph-save", card).addEventListener("click", (ev) => act(ev.currentTarget, async () => {
    await api("phone/settings", {enabled: $(".ph-on", card).checked, address: $(".ph-addr", card).value});
    await drawPhoneCard(card);
    toast("Phone access saved");
  }, "Saving"));
  $(".ph-task", card).addEventListener("click", async (ev) => {
    const btn = ev.currentTarget;
    if (s.task && !(await ask("Remove the phone access background program? Phones stop working until it is installed again.",
      {title: "Phone access", yes: "Remove", no: "Keep it"}))) return;
    await act(btn, async () => {
      const a = await api("phone/task", {Enable: !s.task});
      await drawPhoneCard(card);
      if (s.task) toast("Removed");
      else if (a && a.started) toast("Installed and started");
      else toast("Installed, but it did not start: " + ((a && a.startError) || "Task Scheduler gave no reason"), 10000);
    }, s.task ? "Removing" : "Installing");
  });
}

// Adds the card to the Setup page, for IT only.
window.phoneCard = (el) => {
  if (!isIT()) return;
  const card = h('<div class="card phone-setup"><h2>Phone access</h2><p class="note">Loading…</p></div>');
  el.appendChild(card);
  drawPhoneCard(card);
};
})();
