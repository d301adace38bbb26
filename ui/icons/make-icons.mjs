// Draws the launcher's icons — the "TAVU" title art on a rounded tile — and
// writes them as PNG and ICO files. Pure Node: a small scanline rasterizer with
// nonzero winding and anti-aliasing, and a PNG/ICO writer over zlib.
//
//   node ui/icons/make-icons.mjs <outDir>   writes favicon.ico, icon-192.png, icon-512.png
//
// The output depends only on this file (and zlib), so the same input always
// gives the same bytes.

import { deflateSync } from 'node:zlib';
import { writeFileSync, mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const FAVICON_SIZES = [16, 24, 32, 48, 64, 128, 256];

// ---------- PNG and ICO ----------

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

export function crc32(buf) {
  let c = 0xffffffff;
  for (let i = 0; i < buf.length; i++) c = CRC_TABLE[(c ^ buf[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'ascii');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

// RGBA pixels (width × height × 4 bytes, straight alpha) to a PNG file.
export function encodePNG(width, height, rgba) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // colour type RGBA
  const stride = width * 4;
  const raw = Buffer.alloc((stride + 1) * height);
  for (let y = 0; y < height; y++) {
    // filter "sub": each byte minus the one a pixel to its left
    const row = y * (stride + 1);
    raw[row] = 1;
    for (let x = 0; x < stride; x++) {
      const v = rgba[y * stride + x];
      const left = x >= 4 ? rgba[y * stride + x - 4] : 0;
      raw[row + 1 + x] = (v - left) & 0xff;
    }
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// Square PNG images to one ICO file that stores them as PNG entries.
export function encodeICO(images) {
  const header = Buffer.alloc(6 + 16 * images.length);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2); // icon
  header.writeUInt16LE(images.length, 4);
  let offset = header.length;
  images.forEach(({ size, png }, i) => {
    const e = 6 + 16 * i;
    header[e] = size >= 256 ? 0 : size;
    header[e + 1] = size >= 256 ? 0 : size;
    header[e + 2] = 0; // palette size
    header[e + 3] = 0;
    header.writeUInt16LE(1, e + 4); // planes
    header.writeUInt16LE(32, e + 6); // bits per pixel
    header.writeUInt32LE(png.length, e + 8);
    header.writeUInt32LE(offset, e + 12);
    offset += png.length;
  });
  return Buffer.concat([header, ...images.map((im) => im.png)]);
}

// ---------- rasterizer ----------

const SUB = 8; // sub-rows per pixel row; coverage along a row is exact

// Coverage (0..1 per pixel) of a set of closed contours, filled by the nonzero
// winding rule, so overlapping parts join and reversed contours cut holes.
function coverage(size, contours) {
  const cov = new Float32Array(size * size);
  const edges = [];
  for (const pts of contours) {
    for (let i = 0; i < pts.length; i++) {
      const [x0, y0] = pts[i];
      const [x1, y1] = pts[(i + 1) % pts.length];
      if (y0 !== y1) edges.push({ x0, y0, x1, y1, dir: y1 > y0 ? 1 : -1 });
    }
  }
  const hits = [];
  for (let sy = 0; sy < size * SUB; sy++) {
    const y = (sy + 0.5) / SUB;
    hits.length = 0;
    for (const e of edges) {
      const lo = Math.min(e.y0, e.y1);
      const hi = Math.max(e.y0, e.y1);
      if (y < lo || y >= hi) continue;
      hits.push({ x: e.x0 + ((y - e.y0) / (e.y1 - e.y0)) * (e.x1 - e.x0), dir: e.dir });
    }
    hits.sort((a, b) => a.x - b.x);
    const row = Math.floor(sy / SUB) * size;
    let wind = 0;
    for (let i = 0; i < hits.length - 1; i++) {
      wind += hits[i].dir;
      if (wind === 0) continue;
      const a = Math.max(0, hits[i].x);
      const b = Math.min(size, hits[i + 1].x);
      for (let px = Math.floor(a); px < b; px++) {
        const overlap = Math.min(b, px + 1) - Math.max(a, px);
        if (overlap > 0) cov[row + px] += overlap / SUB;
      }
    }
  }
  return cov;
}

function arc(cx, cy, rx, ry, from, to, steps) {
  const pts = [];
  for (let i = 0; i <= steps; i++) {
    const t = from + ((to - from) * i) / steps;
    pts.push([cx + rx * Math.cos(t), cy + ry * Math.sin(t)]);
  }
  return pts;
}

function roundedSquare(size, r) {
  const s = size;
  return [
    ...arc(s - r, r, r, r, -Math.PI / 2, 0, 12),
    ...arc(s - r, s - r, r, r, 0, Math.PI / 2, 12),
    ...arc(r, s - r, r, r, Math.PI / 2, Math.PI, 12),
    ...arc(r, r, r, r, Math.PI, 1.5 * Math.PI, 12),
  ];
}

function reversed(pts) {
  return pts.slice().reverse();
}

// Letters in a box of width w and height h with stroke s, origin top-left,
// y down. Each gives contours for the nonzero rule.
const LETTERS = {
  T(w, h, s) {
    const bar = s * 0.95;
    return [
      [[0, 0], [w, 0], [w, bar], [0, bar]],
      [[(w - s) / 2, 0], [(w + s) / 2, 0], [(w + s) / 2, h], [(w - s) / 2, h]],
    ];
  },
  A(w, h, s) {
    const top = w * 0.12; // the flat top runs from x = top to x = w - top
    const inner = (y) => s + top * (1 - y / h); // inner edge of the left leg at y
    const cut = h * 0.76; // underside of the crossbar
    const barTop = cut - s * 0.8;
    const holeTop = s * 0.9;
    const outer = [
      [0, h], [top, 0], [w - top, 0], [w, h],
      [w - s, h], [w - inner(cut), cut], [inner(cut), cut], [s, h],
    ];
    const hole = [
      [inner(barTop), barTop], [inner(holeTop), holeTop],
      [w - inner(holeTop), holeTop], [w - inner(barTop), barTop],
    ];
    return [outer, reversed(hole)];
  },
  V(w, h, s) {
    const bottom = w * 0.2;
    return [[
      [0, 0], [s * 1.1, 0], [w / 2, h - s * 1.3], [w - s * 1.1, 0], [w, 0],
      [w / 2 + bottom, h], [w / 2 - bottom, h],
    ]];
  },
  U(w, h, s) {
    const bowl = w / 2; // outer radius of the bottom
    const inner = bowl - s;
    const cy = h - bowl;
    return [[
      [0, 0], [s, 0], [s, cy],
      ...arc(w / 2, cy, inner, inner, Math.PI, 0, 16),
      [w - s, 0], [w, 0], [w, cy],
      ...arc(w / 2, cy, bowl, bowl, 0, Math.PI, 20),
    ]];
  },
};

// The contours of a word centred in a square of the given size.
function wordContours(word, size, height, dy = 0) {
  const w = height * 0.62;
  const gap = height * 0.07;
  const s = Math.max(w * 0.3, 1.2);
  const total = word.length * w + (word.length - 1) * gap;
  const x0 = (size - total) / 2;
  const y0 = (size - height) / 2 + dy;
  return [...word].map((ch, i) =>
    LETTERS[ch](w, height, s).map((c) => c.map(([x, y]) => [x0 + i * (w + gap) + x, y0 + y])),
  );
}

function hex(c) {
  const n = parseInt(c.slice(1), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

// The title art at one size: RGBA pixels.
export function drawIcon(size) {
  const px = new Float32Array(size * size * 4);
  const tile = coverage(size, [roundedSquare(size, size * 0.22)]);
  const top = hex('#2a1f5c');
  const bottom = hex('#140e33');
  const glow = hex('#f08a5d');
  const cool = hex('#3d6bff');
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      const i = y * size + x;
      const u = (x + 0.5) / size;
      const v = (y + 0.5) / size;
      const warm = Math.max(0, 1 - Math.hypot((u - 0.25) / 0.8, (v - 1.15) / 0.7) / 0.6);
      const blue = 0.4 * Math.max(0, 1 - Math.hypot((u - 0.9) / 0.6, v / 0.6) / 0.6);
      for (let c = 0; c < 3; c++) {
        let col = top[c] + (bottom[c] - top[c]) * v;
        col += (cool[c] - col) * blue;
        col += (glow[c] - col) * warm;
        px[i * 4 + c] = col;
      }
      px[i * 4 + 3] = Math.min(1, tile[i]);
    }
  }
  const height = size * 0.34;
  const paint = (contours, [r, g, b], alpha) => {
    const cov = coverage(size, contours);
    for (let i = 0; i < size * size; i++) {
      const a = Math.min(1, cov[i]) * alpha * Math.min(1, tile[i] * 4);
      if (a <= 0) continue;
      px[i * 4] += (r - px[i * 4]) * a;
      px[i * 4 + 1] += (g - px[i * 4 + 1]) * a;
      px[i * 4 + 2] += (b - px[i * 4 + 2]) * a;
    }
  };
  const shadowDrop = Math.max(1, size * 0.035);
  const letters = wordContours('TAVU', size, height);
  const shadow = wordContours('TAVU', size, height, shadowDrop);
  paint(shadow.flat(), [0, 0, 0], 0.45);
  paint([...letters[0], ...letters[1]], hex('#f6f2ff'), 1);
  paint([...letters[2], ...letters[3]], hex('#ffc933'), 1);
  const out = new Uint8Array(size * size * 4);
  for (let i = 0; i < size * size * 4; i++) {
    out[i] = Math.max(0, Math.min(255, Math.round(i % 4 === 3 ? px[i] * 255 : px[i])));
  }
  return out;
}

export function iconPNG(size) {
  return encodePNG(size, size, drawIcon(size));
}

// Writes favicon.ico, icon-192.png and icon-512.png into outDir.
export function writeIcons(outDir) {
  mkdirSync(outDir, { recursive: true });
  const ico = encodeICO(FAVICON_SIZES.map((size) => ({ size, png: iconPNG(size) })));
  writeFileSync(join(outDir, 'favicon.ico'), ico);
  writeFileSync(join(outDir, 'icon-192.png'), iconPNG(192));
  writeFileSync(join(outDir, 'icon-512.png'), iconPNG(512));
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const outDir = process.argv[2];
  if (!outDir) {
    console.error('usage: node ui/icons/make-icons.mjs <outDir>');
    process.exit(2);
  }
  writeIcons(outDir);
}
