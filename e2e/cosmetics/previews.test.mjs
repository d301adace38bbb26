// Item previews in Debian Chromium (WebGL on SwiftShader): picture format, shared model loads, one
// drawing per id, failure handling. Run: node --test e2e/cosmetics/
import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { buildModelGlb } from '../../ui/models/generate.mjs';
import { buildPage, launchBrowser, repoRoot, scratchDir, startStaticServer } from './harness.mjs';

const FAILED_ALT = 'תצוגת הפריט לא נטענה';
let dir;
let server;
let browser;

test.before(async () => {
  dir = await scratchDir('tavu-previews-');
  await buildPage(path.join(repoRoot, 'e2e/cosmetics/previews.entry.js'), dir);
  // Only these models exist on the server; every other character's file answers 404.
  await mkdir(path.join(dir, 'models'));
  for (const id of ['kid', 'oxu']) {
    await writeFile(path.join(dir, 'models', `${id}.txt`), `${Buffer.from(await buildModelGlb(id)).toString('base64')}\n`);
  }
  server = await startStaticServer([dir]);
  browser = await launchBrowser();
});

test.after(async () => {
  await browser?.close();
  await server?.close();
  await rm(dir, { recursive: true, force: true });
});

/** A fresh page (fresh caches) with the given images, and its console error lines. */
async function openPage(images = []) {
  server.hits.clear();
  const page = await browser.newPage();
  const errors = [];
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  await page.goto(server.url);
  await page.waitForFunction(() => window.ready === true);
  await page.evaluate((ids) => {
    for (const id of ids) {
      const img = document.createElement('img');
      img.className = 'model-preview';
      img.dataset.preview = id;
      document.body.append(img);
    }
  }, images);
  return { page, errors };
}

const settled = (page) => page.waitForFunction((alt) =>
  [...document.querySelectorAll('img[data-preview]')].every((i) => i.getAttribute('src') || i.alt === alt), FAILED_ALT);

const imageStates = (page) => page.$$eval('img[data-preview]', (imgs) =>
  imgs.map((i) => ({ id: i.dataset.preview, src: i.getAttribute('src'), alt: i.alt })));

test('pictures are 256 × 256 PNGs with transparent uncovered pixels', async () => {
  const { page } = await openPage();
  for (const id of ['skin.kid', 'skin.oxu.gold', 'pick.axe', 'glider.storm', 'glider.royal']) {
    const info = await page.evaluate(async (i) => window.previews.inspect(await window.previews.loadItemPreview(i)), id);
    assert.equal(info.type, 'data:image/png;base64,', id);
    assert.deepEqual([info.width, info.height], [256, 256], id);
    assert.equal(info.borderAlpha, 0, `${id}: the edge is uncovered and transparent`);
    assert.ok(info.opaque > 1500, `${id}: the item covers ${info.opaque} pixels`);
    assert.ok(info.transparent > 256 * 256 * 0.4, `${id}: ${info.transparent} transparent pixels`);
  }
  await page.close();
});

test('eight skins of one character fetch its model once', async () => {
  const ids = ['skin.kid', 'skin.kid.gold', 'skin.kid.shadow', 'skin.kid.lava', 'skin.kid.neon',
    'skin.kid.arctic', 'skin.kid.toxic', 'skin.kid.candy'];
  const { page, errors } = await openPage(ids);
  await page.evaluate(() => window.previews.bindItemPreviews(document));
  await settled(page);
  const states = await imageStates(page);
  assert.ok(states.every((s) => s.src?.startsWith('data:image/png;base64,')), JSON.stringify(states.map((s) => s.alt)));
  assert.equal(new Set(states.map((s) => s.src)).size, 8, 'every style looks different');
  assert.equal(server.hits.get('/models/kid.txt'), 1);
  assert.equal([...server.hits.keys()].filter((p) => p.startsWith('/models/')).length, 1);
  assert.deepEqual(errors, []);
  await page.close();
});

test('two cards with one id are drawn once and get the same picture', async () => {
  const { page } = await openPage(['skin.kid.toxic', 'pick.ice', 'skin.kid.toxic', 'pick.ice']);
  await page.evaluate(() => window.previews.bindItemPreviews(document));
  await settled(page);
  const states = await imageStates(page);
  assert.equal(states[0].src, states[2].src);
  assert.equal(states[1].src, states[3].src);
  assert.ok(states[0].src && states[1].src);
  assert.deepEqual(await page.evaluate(() => window.previews.drawings), { 'pick.ice': 1, 'skin.kid.toxic': 1 });
  await page.close();
});

test('a missing model marks only its images and is not fetched again', async () => {
  const { page, errors } = await openPage(['skin.cop', 'pick.axe', 'skin.cop.gold', 'skin.kid', 'glider.flag']);
  await page.evaluate(() => window.previews.bindItemPreviews(document));
  await settled(page);
  const states = await imageStates(page);
  for (const s of states) {
    if (s.id.startsWith('skin.cop')) {
      assert.equal(s.src, null, s.id);
      assert.equal(s.alt, FAILED_ALT, s.id);
    } else {
      assert.ok(s.src?.startsWith('data:image/png'), s.id);
      assert.equal(s.alt, '', s.id);
    }
  }
  const previewErrors = errors.filter((e) => e.startsWith('Item preview'));
  assert.equal(previewErrors.length, 2, errors.join('\n'));
  assert.ok(previewErrors.every((e) => /^Item preview skin\.cop(\.gold)? .*Model download failed/.test(e)), previewErrors.join('\n'));
  assert.equal(server.hits.get('/models/cop.txt'), 1);

  const again = await page.evaluate(() => window.previews.loadItemPreview('skin.cop.neon').then(() => 'ok', (e) => e.message));
  assert.equal(again, 'Model download failed');
  assert.equal(server.hits.get('/models/cop.txt'), 1, 'a failed load is remembered');
  await page.close();
});

test('a card removed before its picture arrives stays empty; a new card fills from the cache', async () => {
  const { page } = await openPage(['skin.oxu.lava']);
  const first = await page.evaluate(async () => {
    const img = document.querySelector('img');
    window.previews.bindItemPreviews(document);
    img.remove();
    const url = await window.previews.loadItemPreview('skin.oxu.lava');
    await new Promise((r) => setTimeout(r, 0));
    return { removedSrc: img.getAttribute('src'), url };
  });
  assert.equal(first.removedSrc, null);
  const second = await page.evaluate(async () => {
    const img = document.createElement('img');
    img.dataset.preview = 'skin.oxu.lava';
    document.body.append(img);
    window.previews.bindItemPreviews(document);
    await Promise.resolve();
    await Promise.resolve();
    return img.getAttribute('src');
  });
  assert.equal(second, first.url);
  assert.deepEqual(await page.evaluate(() => window.previews.drawings), { 'skin.oxu.lava': 1 });
  assert.equal(server.hits.get('/models/oxu.txt'), 1);
  await page.close();
});

test('a renderer that cannot be made fails that request only', async () => {
  const { page } = await openPage();
  const result = await page.evaluate(async () => {
    const getContext = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function noWebGL(kind, ...rest) {
      return kind.includes('webgl') ? null : getContext.call(this, kind, ...rest);
    };
    const failed = await window.previews.loadItemPreview('pick.axe').then(() => null, (e) => e.message);
    HTMLCanvasElement.prototype.getContext = getContext;
    const url = await window.previews.loadItemPreview('pick.axe');
    return { failed, ok: url.startsWith('data:image/png') };
  });
  assert.match(result.failed, /WebGL/);
  assert.equal(result.ok, true);
  await page.close();
});
