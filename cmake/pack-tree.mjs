// Packs a folder into one binary file that the launcher embeds (see src/host/embedded.cpp for the reader).
// Layout, little-endian: "TAVUPACK", u32 entry count, then per file: u32 path length, path (UTF-8, "/"
// separators, relative to the folder), u64 data length, data. Files are sorted by path so the output is
// deterministic.
import fs from 'node:fs';
import path from 'node:path';

const [src, out] = process.argv.slice(2);
if (!src || !out) {
  console.error('usage: node cmake/pack-tree.mjs <folder> <output file>');
  process.exit(2);
}

function walk(dir, prefix, files) {
  for (const ent of fs.readdirSync(dir, { withFileTypes: true })) {
    const rel = prefix ? `${prefix}/${ent.name}` : ent.name;
    const full = path.join(dir, ent.name);
    if (ent.isDirectory()) walk(full, rel, files);
    else if (ent.isFile()) files.push([rel, full]);
  }
  return files;
}

const files = walk(src, '', []).sort((a, b) => (Buffer.compare(Buffer.from(a[0]), Buffer.from(b[0]))));
if (!files.some(([rel]) => rel === 'index.html')) {
  console.error(`pack-tree: ${src} has no index.html`);
  process.exit(1);
}
const parts = [Buffer.from('TAVUPACK')];
const count = Buffer.alloc(4);
count.writeUInt32LE(files.length);
parts.push(count);
for (const [rel, full] of files) {
  const name = Buffer.from(rel, 'utf8');
  const data = fs.readFileSync(full);
  const head = Buffer.alloc(12);
  head.writeUInt32LE(name.length, 0);
  head.writeBigUInt64LE(BigInt(data.length), 4);
  parts.push(head.subarray(0, 4), name, head.subarray(4), data);
}
const tmp = `${out}.tmp`;
fs.writeFileSync(tmp, Buffer.concat(parts));
fs.renameSync(tmp, out);
