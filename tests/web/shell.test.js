// The page shell's logic under Node's test runner: the error dialog's wording over every error text
// the program produces, the formatting helpers, and the reasoning of the report pages (period
// links, the sentence under the statement form, closing lines, drillable figures, the pack's
// companies).
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("path");

const app = require("../../web/app.js");
const rep = require("../../web/reports.js");
const mail = require("../../web/mail.js");
const {programErrorTexts} = require("./errtexts.js");

const CLOSED = "VORA Lumeo has closed or is not answering.";
const SQL_LOGIN = "The SQL Server did not accept the username or password.";
const SQL_REACH = "VORA Lumeo could not reach the SQL Server.";
const SLOW = "The SQL Server took too long to answer.";
const FOR_IT = "This is for IT.";
const MAIL_LOGIN = "The mail server did not accept the email login.";
const MAIL_REACH = "VORA Lumeo could not reach the mail server.";

// Every error text that one of the dialog's patterns takes, with the title it must get. An error
// text added to the program that a pattern takes fails the test below until it is listed here
// with the title that names its cause.
const TITLES = {
  "Failed to fetch": CLOSED,
  "NetworkError when attempting to fetch resource.": CLOSED,
  "No answer from the program (502)": CLOSED,
  "Klipboard username or password not accepted, or you are not a user in any company here":
    "Klipboard did not accept that username and password.",
  "sign in with your Klipboard username and password first (Connection screen)":
    "Sign in with your Klipboard username and password first.",
  "not connected - open Connection first": "VORA Lumeo is not connected to the SQL Server.",
  "the saved password was encrypted on another computer - enter it again here":
    "The saved SQL password was saved on another computer.",
  "that is not the IT password": "That is not the IT password.",
  "no IT password has been set": "No IT password has been set on this server yet.",
  "the IT password is for hosted mode; elsewhere IT signs in as a SQL administrator":
    "The IT password is used only in hosted mode.",
  "this is for IT: enter the IT password under Setup and groups first": FOR_IT,
  "this is for IT: sign in as a SQL administrator (e.g. sa) to change setup, email or where updates come from": FOR_IT,
  "connect as a SQL administrator (e.g. sa) to install or update VORAReports": FOR_IT,
  "the email password has not been entered on this computer (X). It is saved on X. Enter it once under Email on this computer":
    "The email password has not been entered on this computer.",
  "the email password was saved on another computer: enter it once under Email on this computer (X)":
    "The email password was saved on another computer.",
  "mail login failed: X": MAIL_LOGIN,
  "mail login failed: unencrypted connection": MAIL_LOGIN,
  "mail login failed: the mail server offers no login method that VORA Lumeo knows (it offers X; VORA Lumeo uses PLAIN or LOGIN): X":
    MAIL_LOGIN,
  'mail login failed: unexpected server challenge "X"': MAIL_LOGIN,
  "mail server does not accept a login on this port": MAIL_LOGIN,
  "cannot reach mail server X: X": MAIL_REACH,
  "cannot reach mail server smtp.demo.example:587: dial tcp 10.0.0.9:587: connectex: No connection could be made because the target machine actively refused it.": MAIL_REACH,
  "the mail server did not answer in time: X": MAIL_REACH,
  "the mail server did not answer in time": MAIL_REACH,
  "cannot reach mail server X: the connection was lost after the greeting": MAIL_REACH,
  "background sending needs the SQL password saved on this computer - reconnect with 'Save password' ticked":
    "The SQL password is not saved on this computer for background sending.",
  "only IT can change X: X": FOR_IT,
  "only a SQL administrator can change groups": FOR_IT,
  "only a SQL administrator (e.g. sa) can change which tables and columns are read": FOR_IT,
  "only a SQL administrator (e.g. sa) can change the ledger columns": FOR_IT,
  "no saved password for connection X": "No password is saved on this computer for the background connection.",
  "no Klipboard user list with passwords was found in this company: X":
    "No Klipboard user list with passwords was found in this company.",
  "no connection chosen for background sending": "No connection is chosen for background sending.",
  "Windows authentication failed - on this computer the driver signs in with the Kerberos ticket of a domain user (kinit), and none was accepted; connect with a SQL login instead":
    "The SQL Server did not accept the Windows login.",
  "connection settings: X": "These connection settings cannot be used.",
  "the connection is still reading the rows of another statement":
    "The SQL Server connection was still busy with another request.",
  "this connection runs in hosted mode (X): nothing is installed on the server. To use a VORAReports database instead, choose 'VORAReports database' on the Connection screen and connect as an administrator":
    "This connection runs in hosted mode: nothing is installed on the server.",
  "login failed - check the SQL username and password": SQL_LOGIN,
  "login failed - check the SQL username and password (Login failed for user 'sa'.)": SQL_LOGIN,
  "the time limit was reached": SLOW,
  "context deadline exceeded": SLOW,
  "cannot reach the SQL Server - check the server name or IP address, the port (Klipboard often uses 1433, or the port Palladium uses) and the firewall": SQL_REACH,
  "dial tcp 10.0.0.5:1433: connectex: No connection could be made because the target machine actively refused it.": SQL_REACH,
  "the connection to the server was closed": SQL_REACH,
  "the server stopped accepting connections": SQL_REACH,
};

test("every error text that a pattern takes gets the title of its cause", () => {
  const root = path.join(__dirname, "../..");
  const unlisted = [];
  for (const t of programErrorTexts(root)) {
    const info = app.errInfo(t, true);
    if (!info.rule) continue;
    if (!(t in TITLES)) unlisted.push(JSON.stringify(t) + " (now: " + info.title + ")");
  }
  assert.deepEqual(unlisted, [], "add these texts to TITLES in tests/web/shell.test.js with the title that names their cause");
  for (const [text, title] of Object.entries(TITLES)) {
    assert.equal(app.errInfo(text, true).title, title, text);
    assert.equal(app.errInfo(text, true).details, text === title ? null : text, text);
  }
});

test("links, IT advice and the email case", () => {
  let i = app.errInfo("dial tcp 10.0.0.5:1433: connectex: ... actively refused it.", false);
  assert.equal(i.title, SQL_REACH);
  assert.deepEqual(i.link, {label: "Open Connection", page: "connect"});
  assert.equal(i.details, "dial tcp 10.0.0.5:1433: connectex: ... actively refused it.");

  // The Email screen is for IT: others are told to ask IT instead of getting the link.
  i = app.errInfo("email is not set up - open Email under Settings", true);
  assert.equal(i.title, "Email is not set up yet.");
  assert.equal(i.link.label, "Open Email settings");
  assert.equal(i.details, null);
  i = app.errInfo("email is not set up - open Email under Settings", false);
  assert.equal(i.link, null);
  assert.equal(i.advice, "The mailbox VORA Lumeo sends from is set up once, on the Email screen. Ask your IT administrator to do this.");

  i = app.errInfo("Klipboard username or password not accepted, or you are not a user in any company here", true);
  assert.equal(i.link, null);
  i = app.errInfo("that is not the IT password", true);
  assert.equal(i.link, null);
  i = app.errInfo("mail login failed: 535 5.7.8 bad credentials", true);
  assert.equal(i.link.page, "email");

  // No pattern: the text itself, capitalised, without advice or details.
  i = app.errInfo("enter the SQL Server name or IP address", true);
  assert.equal(i.title, "Enter the SQL Server name or IP address");
  assert.equal(i.advice, "");
  assert.equal(i.details, null);
});

test("formatting helpers", () => {
  const money = [[0, "-"], [0.004, "-"], [-0.004, "-"], [0.005, "0.01"], [1234567.891, "1,234,567.89"],
    [-1500, "(1,500.00)"], [999.995, "1,000.00"], ["12.5", "12.50"],
    // Half a cent rounds away from zero as the documents round it, though the double lies below it.
    [1849.995, "1,850.00"], [-1849.995, "(1,850.00)"], [1.005, "1.01"], [0.125, "0.13"], [2.675, "2.68"],
    [1849.994999, "1,849.99"], [123456789012.345, "123,456,789,012.35"]];
  for (const [n, s] of money) assert.equal(app.fmt(n), s, String(n));
  for (const [x, p, s] of [[1849.995, 2, "1850.00"], [-0.001, 2, "0.00"], [-2.5, 0, "-3"], [0.05, 1, "0.1"], [7, 2, "7.00"]])
    assert.equal(app.fixedAway(x, p), s, x + " at " + p);
  assert.equal(app.vlabel("1.6.0.19"), "1.6.0 (build 19)");
  assert.equal(app.vlabel("1.6.0.0"), "1.6.0");
  assert.equal(app.fdate("2026-03-05"), "05 Mar 2026");
  assert.equal(app.fdate("2026-12-31T00:00:00Z"), "31 Dec 2026");
  assert.equal(app.fdate("0001-01-01T00:00:00Z"), "");
  assert.equal(app.esc(`<a href="x">'&'</a>`), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  assert.equal(app.jsq(`it's "x"</script>`), "&#39;it\\u0027s \\u0022x\\u0022\\u003c/script\\u003e&#39;");
});

test("servers that count as local", () => {
  for (const s of ["", "SRV01", "SRV01\\KLIP", "localhost", "localhost,1433", "127.0.0.1", "10.1.2.3", "192.168.0.9",
    "172.16.0.1", "172.31.9.9", ".\\SQLEXPRESS", " srv01 , 1433"])
    assert.equal(app.isLocalServer(s), true, s);
  for (const s of ["sql.demo.example", "172.32.0.1", "172.15.0.1", "8.8.8.8", "klip.cloud.example\\KLIP"])
    assert.equal(app.isLocalServer(s), false, s);
});

test("every page id of the menu", () => {
  const ids = app.PAGES.map((p) => p.id);
  assert.deepEqual(ids, ["connect", "reports", "pack", "consol", "budget", "position", "banktx", "cash13", "ar", "ap",
    "profit", "stockpos", "stockcover", "tax", "vat", "setup", "email", "sched", "schema", "help"]);
  assert.deepEqual(app.PAGES.filter((p) => p.it).map((p) => p.id), ["setup", "email", "sched", "schema"]);
});

test("period links in local time", () => {
  const now = new Date(2026, 2, 10);  // 10 March 2026
  const cases = [
    ["month", "2026-01-01T00:00:00Z", ["2026-03-01", "2026-03-10"]],
    ["lastmonth", "", ["2026-02-01", "2026-02-28"]],
    ["ytd", "2025-07-01T00:00:00Z", ["2025-07-01", "2026-03-10"]],
    ["ytd", "0001-01-01T00:00:00Z", ["2026-01-01", "2026-03-10"]],
    ["lastyear", "2025-07-01T00:00:00Z", ["2024-07-01", "2025-06-30"]],
    ["lastyear", "", ["2025-01-01", "2025-12-31"]],
  ];
  for (const [which, start, want] of cases) assert.deepEqual(rep.periodDates(which, now, start), want, which + " " + start);
  assert.deepEqual(rep.periodDates("lastmonth", new Date(2026, 0, 31), ""), ["2025-12-01", "2025-12-31"]);
});

test("the sentence under the statement form", () => {
  const cases = [
    ["CURRENCY", "USD", "", "", "A column for each currency, showing amounts as entered (not converted), then a last column with them " +
      "converted to the base currency. Only USD transactions."],
    ["CURRENCY", "ALL", "100 - Harare", "ZIG", "A column for each currency for 100 - Harare, showing amounts as entered (not converted), " +
      "then a last column with everything converted to ZIG."],
    ["SINGLE", "ZAR", "", "USD", "One column: only transactions entered in ZAR, converted to USD at the rate on each transaction."],
    ["SINGLE", "ALL", "", "USD", "One column: all currencies, converted to USD at the rate on each transaction."],
    ["DEPARTMENT", "ALL", "", "USD", "A column for each department, all currencies converted to USD, then a total. To see one department " +
      "by currency, pick it under Department and choose \"One per currency + all converted\"."],
    ["DEPARTMENT", "USD", "", "USD", "A column for each department, only USD transactions shown in USD, then a total. To see one department " +
      "by currency, pick it under Department and choose \"One per currency + all converted\"."],
    ["COMPANY", "ALL", "200 - Bulawayo", "USD", "A column for each company, all currencies converted to USD for 200 - Bulawayo, then the " +
      "consolidated total."],
    ["COMPANY", "ZIG", "", "", "A column for each company, only ZIG transactions, then the consolidated total."],
  ];
  for (const [cols, cur, dept, base, want] of cases) assert.equal(rep.showsText(cols, cur, dept, base), want, cols + " " + cur);

  // Companies in different home currencies: no column adds them up, unless one currency is chosen
  // for the company or department columns (all of it is then in that currency).
  const apart = "the companies keep their books in different home currencies, and amounts in different currencies are never added up.";
  const mixed = [
    ["COMPANY", "ALL", "A column for each company, all currencies converted to its own home currency, without a consolidated total: " + apart],
    ["CURRENCY", "ALL", "A column for each currency, showing amounts as entered (not converted), without a converted total: " + apart],
    ["SINGLE", "ZAR", "A column for each currency, showing amounts as entered (not converted), without a converted total: " + apart +
      " Only ZAR transactions."],
    ["DEPARTMENT", "ALL", "A column for each department, all currencies converted to the companies' home currency, without a total, " +
      "and without the departments of companies in different currencies: " + apart],
    ["COMPANY", "ZIG", "A column for each company, only ZIG transactions, then the consolidated total."],
  ];
  for (const [cols, cur, want] of mixed) assert.equal(rep.showsText(cols, cur, "", "", true), want, "mixed " + cols + " " + cur);
  const list = [{db: "paldbDEMO1", homeCurrency: "USD"}, {db: "paldbDEMO2", homeCurrency: "ZIG"}, {db: "paldbEX03", homeCurrency: "usd  "}];
  assert.deepEqual(rep.choiceHomes("ALL", list), ["USD", "ZIG"]);
  assert.deepEqual(rep.choiceHomes("paldbdemo1;paldbEX03", list), ["USD"]);
  assert.deepEqual(rep.choiceHomes("G:Group", list), []);
});

test("statement rows: how they show, which figures drill, and closing a line", () => {
  assert.equal(rep.rowKind({type: "T", lineCode: "NA"}), "grand");
  assert.equal(rep.rowKind({type: "T", lineCode: "GP"}), "total");
  assert.equal(rep.rowKind({type: "U", lineCode: "REV"}), "total");
  assert.equal(rep.rowKind({type: "H"}), "heading");
  assert.equal(rep.rowBold({type: "L", bold: false}), false);
  assert.equal(rep.rowBold({type: "K"}), true);
  const v = [1];
  assert.equal(rep.drillable({type: "L", lineCode: "REV", values: v}, "IS_IFRS"), true);
  assert.equal(rep.drillable({type: "A", lineCode: "REV", values: v}, "IS_IFRS"), true);
  assert.equal(rep.drillable({type: "T", lineCode: "GP", values: v}, "IS_IFRS"), false);
  assert.equal(rep.drillable({type: "L", lineCode: "FXFUND", values: v}, "BS_IFRS"), false);
  assert.equal(rep.drillable({type: "L", lineCode: "OPEN", values: v}, "CF_DIRECT"), false);
  assert.equal(rep.drillable({type: "L", lineCode: "TRF", values: v}, "CF_DIRECT"), false);
  assert.equal(rep.drillable({type: "L", lineCode: "OPEN", values: v}, "BS_IFRS"), true);
  assert.equal(rep.drillable({type: "H", lineCode: "REV", values: null}, "IS_IFRS"), false);
  // Closing REV closes what was opened inside it, not a line whose code merely begins alike.
  assert.deepEqual(rep.closeKeys(["REV", "REV|12", "REV|12|4000", "REVX", "COS"], "REV"), ["REVX", "COS"]);
  assert.deepEqual(rep.closeKeys(["REV", "REV|12", "REV|13"], "REV|12"), ["REV", "REV|13"]);
});

test("drill lines by account", () => {
  const g = rep.byAccount([
    {account: "4000", accountName: "Sales", debit: 0, credit: 10},
    {account: "1200", accountName: "Debtors", debit: 10, credit: 0},
    {account: "4000", accountName: "Sales", debit: 2, credit: 5},
  ]);
  assert.deepEqual(g.map((x) => [x.account, x.lines.length, x.debit, x.credit]), [["1200", 1, 10, 0], ["4000", 2, 2, 15]]);
});

test("the companies of a management pack", () => {
  const cos = [{db: "paldbDEMO1", name: "Demo Trading"}, {db: "paldbDEMO2", name: "Demo Gold"}, {db: "paldbEX01", name: "Extra"}];
  const groups = [{group: "North", member: "paldbEX01"}, {group: "North", member: "demo trading"}, {group: "South", member: "paldbDEMO2"}];
  const ticked = ["paldbDEMO2"];
  assert.deepEqual(rep.packDbs("paldbDEMO1;paldbEX01", cos, ticked, groups), ["paldbDEMO1", "paldbEX01"]);
  assert.deepEqual(rep.packDbs("paldbEX01", cos, ticked, groups), ["paldbEX01"]);
  assert.deepEqual(rep.packDbs("ALL", cos, ticked, groups), ["paldbDEMO1", "paldbDEMO2", "paldbEX01"]);
  // A group runs over its own members (kept as databases or as company names), not the ticked ones.
  assert.deepEqual(rep.packDbs("G:North", cos, ticked, groups), ["paldbEX01", "paldbDEMO1"]);
  assert.deepEqual(rep.packDbs("G:Nobody", cos, ticked, groups), []);
});

test("the e-mail dialog's first message and the sender's address", () => {
  assert.equal(mail.emailGreeting("the management pack", "Rudo Moyo"),
    "Good day,\n\nPlease find attached the management pack.\n\nKind regards\nRudo Moyo");
  assert.equal(mail.emailGreeting("the report", ""), "Good day,\n\nPlease find attached the report.\n\nKind regards");
  for (const a of ["rudo@demo.co.zw", " a.b@c.d "]) assert.equal(mail.looksLikeAddress(a), true, a);
  for (const a of ["", "rudo", "rudo@demo", "rudo moyo@demo.co.zw", "@demo.co.zw", "rudo@.zw"]) assert.equal(mail.looksLikeAddress(a), false, a);
});
