// Browser harness for the item-preview tests and tools: bundles a small page entry with esbuild, serves
// it with the generated character models from a static server on 127.0.0.1 (counting requests), and
// drives Debian's Chromium through playwright-core with WebGL on SwiftShader.

import { createServer } from 'node:http';
import { mkdir, mkdtemp, readFile, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.txt': 'text/plain; charset=utf-8',
  '.png': 'image/png',
};

/** Bundles `entry` (a browser module) into `<dir>/app.js` and writes an index.html that loads it. */
export async function buildPage(entry, dir, { title = 'preview test' } = {}) {
  await mkdir(dir, { recursive: true });
  await esbuild.build({
    entryPoints: [entry],
    bundle: true,
    format: 'esm',
    outfile: path.join(dir, 'app.js'),
    logLevel: 'silent',
  });
  await writeFile(
    path.join(dir, 'index.html'),
    `<!doctype html><html><head><meta charset="utf-8"><title>${title}</title></head>` +
      '<body><script type="module" src="app.js"></script></body></html>',
  );
}

/**
 * Serves files from the given folders (first match wins) on 127.0.0.1, GET only. `hits` counts requests
 * by path. Returns { url, hits, close }.
 */
export async function startStaticServer(roots) {
  const hits = new Map();
  const server = createServer(async (req, res) => {
    const urlPath = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    hits.set(urlPath, (hits.get(urlPath) ?? 0) + 1);
    const rel = urlPath === '/' ? 'index.html' : urlPath.slice(1);
    if (req.method !== 'GET' || rel.split('/').includes('..')) {
      res.writeHead(400).end();
      return;
    }
    for (const root of roots) {
      try {
        const body = await readFile(path.join(root, rel));
        res.writeHead(200, { 'content-type': TYPES[path.extname(rel)] ?? 'application/octet-stream' });
        res.end(body);
        return;
      } catch {
        // try the next root
      }
    }
    res.writeHead(404, { 'content-type': 'text/plain' }).end('not found');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    hits,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

export { CHROMIUM_ARGS, launchBrowser } from '../browser.mjs';

export async function scratchDir(prefix) {
  return mkdtemp(path.join(tmpdir(), prefix));
}
