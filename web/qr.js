// QR codes drawn in the page (ISO/IEC 18004): byte mode over the UTF-8 bytes, error correction
// level M, the smallest version from 1 to 14 that holds the text, and the mask with the lowest
// penalty. Used for the two-step set-up, where the secret must never leave the computer.
"use strict";
(function () {
  // Level M, versions 1 to 14: error correction codewords per block, and the blocks of each group
  // as [count, data codewords].
  const BLOCKS = [null,
    [10, [1, 16]], [16, [1, 28]], [26, [1, 44]], [18, [2, 32]], [24, [2, 43]], [16, [4, 27]], [18, [4, 31]],
    [22, [2, 38], [2, 39]], [22, [3, 36], [2, 37]], [26, [4, 43], [1, 44]], [30, [1, 50], [4, 51]],
    [22, [6, 36], [2, 37]], [22, [8, 37], [1, 38]], [24, [4, 40], [5, 41]]];
  const ALIGN = [null, [], [6, 18], [6, 22], [6, 26], [6, 30], [6, 34], [6, 22, 38], [6, 24, 42], [6, 26, 46],
    [6, 28, 50], [6, 30, 54], [6, 32, 58], [6, 34, 62], [6, 26, 46, 66]];
  const MAX_VERSION = 14;

  function dataCodewords(v) {
    const b = BLOCKS[v];
    let n = 0;
    for (let g = 1; g < b.length; g++) n += b[g][0] * b[g][1];
    return n;
  }

  function utf8(text) {
    if (typeof TextEncoder !== "undefined") return Array.from(new TextEncoder().encode(text));
    return Array.from(Buffer.from(text, "utf8"));
  }

  // GF(256) with the polynomial x^8 + x^4 + x^3 + x^2 + 1.
  function mul(x, y) {
    let z = 0;
    for (let i = 7; i >= 0; i--) {
      z = (z << 1) ^ ((z >>> 7) * 0x11D);
      z ^= ((y >>> i) & 1) * x;
    }
    return z & 0xFF;
  }

  function divisor(degree) {
    const r = new Array(degree).fill(0);
    r[degree - 1] = 1;
    let root = 1;
    for (let i = 0; i < degree; i++) {
      for (let j = 0; j < r.length; j++) {
        r[j] = mul(r[j], root);
        if (j + 1 < r.length) r[j] ^= r[j + 1];
      }
      root = mul(root, 0x02);
    }
    return r;
  }

  function remainder(data, div) {
    const r = div.map(() => 0);
    for (const b of data) {
      const f = b ^ r.shift();
      r.push(0);
      div.forEach((c, i) => { r[i] ^= mul(c, f); });
    }
    return r;
  }

  // The codewords of the text at a version, error correction interleaved; null when it does not fit.
  function codewords(bytes, v) {
    const cap = dataCodewords(v);
    const countBits = v <= 9 ? 8 : 16;
    if (4 + countBits + 8 * bytes.length > 8 * cap) return null;
    const bits = [];
    const put = (val, n) => { for (let i = n - 1; i >= 0; i--) bits.push((val >>> i) & 1); };
    put(4, 4);
    put(bytes.length, countBits);
    for (const b of bytes) put(b, 8);
    put(0, Math.min(4, 8 * cap - bits.length));
    while (bits.length % 8) bits.push(0);
    const data = [];
    for (let i = 0; i < bits.length; i += 8) {
      let b = 0;
      for (let j = 0; j < 8; j++) b = (b << 1) | bits[i + j];
      data.push(b);
    }
    for (let pad = 0xEC; data.length < cap; pad ^= 0xEC ^ 0x11) data.push(pad);

    const spec = BLOCKS[v];
    const ecLen = spec[0];
    const div = divisor(ecLen);
    const blocks = [];
    let at = 0;
    for (let g = 1; g < spec.length; g++) {
      for (let k = 0; k < spec[g][0]; k++) {
        const d = data.slice(at, at + spec[g][1]);
        at += spec[g][1];
        blocks.push({d, e: remainder(d, div)});
      }
    }
    const out = [];
    const longest = Math.max(...blocks.map((b) => b.d.length));
    for (let i = 0; i < longest; i++) for (const b of blocks) if (i < b.d.length) out.push(b.d[i]);
    for (let i = 0; i < ecLen; i++) for (const b of blocks) out.push(b.e[i]);
    return out;
  }

  function Matrix(v) {
    this.size = 17 + 4 * v;
    this.dark = [];
    this.fn = [];
    for (let y = 0; y < this.size; y++) {
      this.dark.push(new Array(this.size).fill(false));
      this.fn.push(new Array(this.size).fill(false));
    }
  }
  Matrix.prototype.setFn = function (x, y, d) {
    this.dark[y][x] = d;
    this.fn[y][x] = true;
  };

  function drawFunctions(m, v) {
    const n = m.size;
    for (let i = 0; i < n; i++) {
      m.setFn(6, i, i % 2 === 0);
      m.setFn(i, 6, i % 2 === 0);
    }
    for (const [cx, cy] of [[3, 3], [n - 4, 3], [3, n - 4]]) {
      for (let dy = -4; dy <= 4; dy++) {
        for (let dx = -4; dx <= 4; dx++) {
          const x = cx + dx, y = cy + dy;
          if (x < 0 || y < 0 || x >= n || y >= n) continue;
          const d = Math.max(Math.abs(dx), Math.abs(dy));
          m.setFn(x, y, d !== 2 && d !== 4);
        }
      }
    }
    const pos = ALIGN[v];
    const last = pos.length - 1;
    for (let i = 0; i < pos.length; i++) {
      for (let j = 0; j < pos.length; j++) {
        if ((i === 0 && j === 0) || (i === 0 && j === last) || (i === last && j === 0)) continue;
        for (let dy = -2; dy <= 2; dy++)
          for (let dx = -2; dx <= 2; dx++) m.setFn(pos[i] + dx, pos[j] + dy, Math.max(Math.abs(dx), Math.abs(dy)) !== 1);
      }
    }
    drawFormat(m, 0);
    if (v >= 7) {
      let rem = v;
      for (let i = 0; i < 12; i++) rem = (rem << 1) ^ ((rem >>> 11) * 0x1F25);
      const bits = (v << 12) | rem;
      for (let i = 0; i < 18; i++) {
        const d = ((bits >>> i) & 1) === 1;
        const a = n - 11 + (i % 3), b = Math.floor(i / 3);
        m.setFn(a, b, d);
        m.setFn(b, a, d);
      }
    }
  }

  // Level M has the format bits 00.
  function drawFormat(m, mask) {
    const n = m.size;
    const data = (0 << 3) | mask;
    let rem = data;
    for (let i = 0; i < 10; i++) rem = (rem << 1) ^ ((rem >>> 9) * 0x537);
    const bits = ((data << 10) | rem) ^ 0x5412;
    const bit = (i) => ((bits >>> i) & 1) === 1;
    for (let i = 0; i <= 5; i++) m.setFn(8, i, bit(i));
    m.setFn(8, 7, bit(6));
    m.setFn(8, 8, bit(7));
    m.setFn(7, 8, bit(8));
    for (let i = 9; i < 15; i++) m.setFn(14 - i, 8, bit(i));
    for (let i = 0; i < 8; i++) m.setFn(n - 1 - i, 8, bit(i));
    for (let i = 8; i < 15; i++) m.setFn(8, n - 15 + i, bit(i));
    m.setFn(8, n - 8, true);
  }

  function place(m, cw) {
    const n = m.size;
    let i = 0;
    for (let right = n - 1; right >= 1; right -= 2) {
      if (right === 6) right = 5;
      for (let vert = 0; vert < n; vert++) {
        for (let j = 0; j < 2; j++) {
          const x = right - j;
          const upward = ((right + 1) & 2) === 0;
          const y = upward ? n - 1 - vert : vert;
          if (!m.fn[y][x] && i < cw.length * 8) {
            m.dark[y][x] = ((cw[i >>> 3] >>> (7 - (i & 7))) & 1) === 1;
            i++;
          }
        }
      }
    }
  }

  const MASKS = [
    (x, y) => (x + y) % 2 === 0,
    (x, y) => y % 2 === 0,
    (x, y) => x % 3 === 0,
    (x, y) => (x + y) % 3 === 0,
    (x, y) => (Math.floor(x / 3) + Math.floor(y / 2)) % 2 === 0,
    (x, y) => ((x * y) % 2) + ((x * y) % 3) === 0,
    (x, y) => (((x * y) % 2) + ((x * y) % 3)) % 2 === 0,
    (x, y) => (((x + y) % 2) + ((x * y) % 3)) % 2 === 0,
  ];

  function applyMask(m, k) {
    for (let y = 0; y < m.size; y++)
      for (let x = 0; x < m.size; x++)
        if (!m.fn[y][x] && MASKS[k](x, y)) m.dark[y][x] = !m.dark[y][x];
  }

  // The standard's four penalty rules.
  function penalty(m) {
    const n = m.size;
    const at = (x, y) => m.dark[y][x];
    let p = 0;
    const lines = [];
    for (let y = 0; y < n; y++) lines.push(Array.from({length: n}, (_, x) => at(x, y)));
    for (let x = 0; x < n; x++) lines.push(Array.from({length: n}, (_, y) => at(x, y)));
    const f1 = [true, false, true, true, true, false, true, false, false, false, false];
    const f2 = f1.slice().reverse();
    for (const line of lines) {
      let run = 1;
      for (let i = 1; i <= n; i++) {
        if (i < n && line[i] === line[i - 1]) {
          run++;
        } else {
          if (run >= 5) p += 3 + (run - 5);
          run = 1;
        }
      }
      for (let i = 0; i + 11 <= n; i++) {
        let a = true, b = true;
        for (let k = 0; k < 11; k++) {
          if (line[i + k] !== f1[k]) a = false;
          if (line[i + k] !== f2[k]) b = false;
        }
        if (a) p += 40;
        if (b) p += 40;
      }
    }
    let dark = 0;
    for (let y = 0; y < n; y++) {
      for (let x = 0; x < n; x++) {
        if (at(x, y)) dark++;
        if (x + 1 < n && y + 1 < n) {
          const c = at(x, y);
          if (c === at(x + 1, y) && c === at(x, y + 1) && c === at(x + 1, y + 1)) p += 3;
        }
      }
    }
    const total = n * n;
    p += (Math.ceil(Math.abs(dark * 20 - total * 10) / total) - 1) * 10;
    return p;
  }

  // The modules of the text as rows of booleans (true = dark), or null when it does not fit
  // version 14.
  function matrix(text) {
    const bytes = utf8(String(text));
    for (let v = 1; v <= MAX_VERSION; v++) {
      const cw = codewords(bytes, v);
      if (!cw) continue;
      const m = new Matrix(v);
      drawFunctions(m, v);
      place(m, cw);
      let best = -1, bestScore = Infinity;
      for (let k = 0; k < 8; k++) {
        applyMask(m, k);
        drawFormat(m, k);
        const s = penalty(m);
        if (s < bestScore) {
          best = k;
          bestScore = s;
        }
        applyMask(m, k);
      }
      applyMask(m, best);
      drawFormat(m, best);
      return {version: v, mask: best, modules: m.dark};
    }
    return null;
  }

  // A vector picture with a quiet zone of four modules; "" when the text does not fit.
  function svg(text, px) {
    const q = matrix(text);
    if (!q) return "";
    const n = q.modules.length;
    const w = n + 8;
    let d = "";
    for (let y = 0; y < n; y++)
      for (let x = 0; x < n; x++) if (q.modules[y][x]) d += "M" + (x + 4) + "," + (y + 4) + "h1v1h-1z";
    const size = px || 4 * w;
    return '<svg xmlns="http://www.w3.org/2000/svg" class="qr" width="' + size + '" height="' + size + '" viewBox="0 0 ' + w + " " + w +
      '" shape-rendering="crispEdges"><rect width="' + w + '" height="' + w + '" fill="#FFFFFF"/><path fill="#0A1826" d="' + d + '"/></svg>';
  }

  const api = {matrix, svg};
  if (typeof module !== "undefined" && module.exports) module.exports = api;
  if (typeof window !== "undefined") window.QR = api;
})();
