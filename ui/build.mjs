// Builds the page tree that the launcher embeds and serves at the root of its
// loopback origin:
//
//   node ui/build.mjs <outDir>
//
// writes into <outDir> (emptied first): index.html with its inline style sheet
// and self-hosted font faces, app.js (the bundled, minified page script),
// preview-worker.js (the item-preview worker), chunks/ (the modules that both
// share and those the page loads when it needs them), manifest.webmanifest,
// favicon.ico, icon-192.png, icon-512.png, fonts/ and models/<character id>.txt. No network is used, and the same sources always
// give the same bytes.

import { build } from 'esbuild';
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve, parse as parsePath } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { writeIcons } from './icons/make-icons.mjs';

const UI = dirname(fileURLToPath(import.meta.url));
const ROOT = resolve(UI, '..');
const FONTSOURCE = join(ROOT, 'node_modules', '@fontsource');

// The service base address written into the settings page's markup (the build passes its
// TAVU_SERVICE_URL setting); the page replaces it with the launcher's own value when settings opens.
const SERVICE_URL = process.env.TAVU_SERVICE_URL || 'https://play.tavu.games';

// Families, weights and subsets that the page uses.
const FONTS = [
  { pkg: 'rubik', family: 'Rubik', weights: [400, 500, 700, 900] },
  { pkg: 'karantina', family: 'Karantina', weights: [700] },
];
const SUBSETS = ['hebrew', 'latin'];

export const MANIFEST = {
  name: 'TAVU Nomari',
  short_name: 'TAVU',
  display: 'standalone',
  start_url: '/',
  icons: [
    { src: '/icon-192.png', sizes: '192x192', type: 'image/png' },
    { src: '/icon-512.png', sizes: '512x512', type: 'image/png' },
  ],
};

// The unicode-range of one subset, as @fontsource's own style sheet gives it.
function unicodeRange(pkg, weight, subset) {
  const css = readFileSync(join(FONTSOURCE, pkg, `${weight}.css`), 'utf8');
  const block = css.split('@font-face').find((b) => b.includes(`-${subset}-${weight}-normal.woff2`));
  const m = block && /unicode-range:\s*([^;]+);/.exec(block);
  if (!m) throw new Error(`no ${subset} subset for ${pkg} ${weight} in @fontsource/${pkg}`);
  return m[1].trim();
}

// Copies the font files into outDir/fonts and gives the @font-face rules.
function writeFonts(outDir) {
  mkdirSync(join(outDir, 'fonts'), { recursive: true });
  const rules = [];
  for (const { pkg, family, weights } of FONTS) {
    for (const weight of weights) {
      for (const subset of SUBSETS) {
        const file = `${pkg}-${subset}-${weight}-normal.woff2`;
        copyFileSync(join(FONTSOURCE, pkg, 'files', file), join(outDir, 'fonts', file));
        rules.push(
          `@font-face{font-family:'${family}';font-style:normal;font-weight:${weight};font-display:swap;` +
            `src:url(fonts/${file}) format('woff2');unicode-range:${unicodeRange(pkg, weight, subset)}}`,
        );
      }
    }
  }
  return rules.join('\n');
}

function writePage(outDir, fontFaces) {
  let html = readFileSync(join(UI, 'index.html'), 'utf8');
  for (const marker of ['/*@font-face*/', '{{SERVICE_URL}}']) {
    if (!html.includes(marker)) throw new Error(`ui/index.html lacks the marker ${marker}`);
  }
  const url = SERVICE_URL.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
  html = html.replace('/*@font-face*/', () => fontFaces).replace('{{SERVICE_URL}}', () => url);
  writeFileSync(join(outDir, 'index.html'), html);
}

// The page script `app.js` and the picture worker `preview-worker.js`, built together so that code
// both use lies in shared chunks under chunks/. The page's first load runs app.js and its static
// imports only; three.js sits in chunks that the worker imports and that the page imports
// dynamically, for the 3D view and for drawing pictures itself where no worker can.
export async function writeScripts(outDir) {
  const result = await build({
    entryPoints: [
      { in: join(UI, 'src', 'main.js'), out: 'app' },
      { in: join(UI, 'src', 'preview-worker.js'), out: 'preview-worker' },
    ],
    bundle: true,
    splitting: true,
    format: 'esm',
    minify: true,
    target: 'es2022',
    charset: 'utf8',
    legalComments: 'none',
    logLevel: 'warning',
    write: false,
    outdir: outDir,
    entryNames: '[name]',
    chunkNames: 'chunks/[name]-[hash]',
  });
  for (const file of result.outputFiles) {
    mkdirSync(dirname(file.path), { recursive: true });
    writeFileSync(file.path, file.contents);
  }
}

async function writeModelFiles(outDir) {
  const generator = join(UI, 'models', 'generate.mjs');
  if (!existsSync(generator)) {
    throw new Error(
      'ui/models/generate.mjs is missing: the character models cannot be built, so the page tree is incomplete',
    );
  }
  const mod = await import(pathToFileURL(generator).href);
  if (typeof mod.writeModels !== 'function') {
    throw new Error('ui/models/generate.mjs does not export writeModels(outDir)');
  }
  await mod.writeModels(outDir);
}

// Empties outDir (creating it when missing). Refuses folders that hold the
// sources, so a wrong argument cannot wipe the project.
function prepareOutDir(outDir) {
  const dir = resolve(outDir);
  const forbidden = [parsePath(dir).root, ROOT, UI, join(UI, 'src'), join(UI, 'models'), join(UI, 'icons')];
  if (forbidden.includes(dir) || ROOT.startsWith(dir + '/')) {
    throw new Error(`refusing to empty ${dir}: it holds the project's sources`);
  }
  mkdirSync(dir, { recursive: true });
  for (const entry of readdirSync(dir)) rmSync(join(dir, entry), { recursive: true, force: true });
  return dir;
}

export async function buildSite(outDir) {
  const dir = prepareOutDir(outDir);
  writePage(dir, writeFonts(dir));
  await writeScripts(dir);
  writeFileSync(join(dir, 'manifest.webmanifest'), JSON.stringify(MANIFEST, null, 2) + '\n');
  writeIcons(dir);
  await writeModelFiles(dir);
  return dir;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const outDir = process.argv[2];
  if (!outDir) {
    console.error('usage: node ui/build.mjs <outDir>');
    process.exit(2);
  }
  buildSite(outDir).then(
    (dir) => console.log(`ui: built ${dir}`),
    (err) => {
      console.error(`ui build failed: ${err.message}`);
      process.exit(1);
    },
  );
}
