// What the browser tests share: the tree's folders, finding a program on PATH, the details file
// of a stand-in SQL Server, and waiting for a condition.
"use strict";
const fs = require("fs");
const path = require("path");

const ROOT = path.join(__dirname, "../..");
const BUILD = process.env.LUMEO_BUILD || path.join(ROOT, "build");
const SHOTS = process.env.LUMEO_SHOTS || path.join(BUILD, "web-shots");

function onPath(name) {
  for (const dir of (process.env.PATH || "").split(":")) {
    const p = path.join(dir, name);
    try {
      fs.accessSync(p, fs.constants.X_OK);
      return p;
    } catch (e) { /* next */ }
  }
  return null;
}

function readInfo(file) {
  const out = {};
  for (const line of fs.readFileSync(file, "utf8").split("\n")) {
    const i = line.indexOf("=");
    if (i > 0) out[line.slice(0, i)] = line.slice(i + 1);
  }
  return out;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(what, fn, ms) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error("gave up waiting for " + what);
    await sleep(100);
  }
}

module.exports = {ROOT, BUILD, SHOTS, onPath, readInfo, sleep, waitFor};
