// Renders item thumbnails in headless Chromium into one PNG contact sheet, for looking at them.
//
//   node tools/contact-sheet/make.mjs [--out build/contact-sheet.png] [--items all|skins|tools|<id>,...] [--plain]
//                                     [--cols 16] [--cell 128] [--background card|<css colour>]
//
// --items takes ids or id prefixes: "skin.cop" is the cop's plain skin and its seven styles, "pick." all
// pickaxes. --plain leaves out styled skins. The default background paints each cell like a shop card.
import { mkdir, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { catalogItems } from '../../ui/src/catalog.js';
import { buildModelGlb } from '../../ui/models/generate.mjs';
import { buildPage, launchBrowser, repoRoot, scratchDir, startStaticServer } from '../../e2e/cosmetics/harness.mjs';

const { values: opt } = parseArgs({
  options: {
    out: { type: 'string', default: path.join(repoRoot, 'build/contact-sheet.png') },
    items: { type: 'string', default: 'all' },
    cols: { type: 'string', default: '16' },
    cell: { type: 'string', default: '128' },
    background: { type: 'string', default: 'card' },
    plain: { type: 'boolean', default: false },
  },
});

const all = catalogItems();
const prefixes = { all: [''], skins: ['skin.'], tools: ['pick.', 'glider.'] }[opt.items] ?? opt.items.split(',');
const matches = (id, p) => id === p || id.startsWith(p === '' || p.endsWith('.') ? p : `${p}.`);
const ids = all
  .filter((i) => !(opt.plain && i.style))
  .map((i) => i.id)
  .filter((id) => prefixes.some((p) => matches(id, p)));
if (ids.length === 0) throw new Error(`no items match ${opt.items}`);

const dir = await scratchDir('tavu-sheet-');
await mkdir(path.join(dir, 'models'), { recursive: true });
const characters = [...new Set(ids.filter((id) => id.startsWith('skin.')).map((id) => id.split('.')[1]))];
for (const ch of characters) {
  const glb = await buildModelGlb(ch);
  await writeFile(path.join(dir, 'models', `${ch}.txt`), Buffer.from(glb).toString('base64'));
}
await buildPage(path.join(repoRoot, 'tools/contact-sheet/entry.js'), dir, { title: 'contact sheet' });
const server = await startStaticServer([dir]);
const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  page.on('console', (m) => { if (m.type() === 'error') console.error('page:', m.text()); });
  await page.goto(server.url);
  await page.waitForFunction(() => window.sheetReady === true);
  const { png, failures } = await page.evaluate(
    (args) => window.makeSheet(args),
    { ids, cols: Number(opt.cols), cell: Number(opt.cell), background: opt.background },
  );
  await mkdir(path.dirname(path.resolve(opt.out)), { recursive: true });
  await writeFile(opt.out, Buffer.from(png.split(',')[1], 'base64'));
  console.log(`${opt.out}: ${ids.length} items${failures.length ? `, ${failures.length} failed` : ''}`);
  for (const f of failures) console.log(`  ${f}`);
} finally {
  await browser.close();
  await server.close();
  await rm(dir, { recursive: true, force: true });
}
