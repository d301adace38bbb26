// Writes the character models of the page: <outDir>/models/<character id>.txt, each the base64 text of
// a GLB (one skinned, vertex-coloured mesh on the 18-joint skeleton, with an "idle" clip). Deterministic
// and offline. Run directly: node ui/models/generate.mjs <outDir>

import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { baseCharacters } from '../src/catalog.js';
import { characterDesigns } from './characters.mjs';
import { idleKeys, writeGlb } from './kit.mjs';

/** GLB bytes of one character. */
export async function buildModelGlb(id) {
  const design = characterDesigns[id];
  if (!design) throw new Error(`no model design for character "${id}"`);
  const { human, idle = {} } = design();
  const { sway = 1, ...pose } = idle;
  return writeGlb(id, human.b, idleKeys(human.j, { pose, sway }));
}

/** Writes every catalog character's model under <outDir>/models/. Returns the written file paths. */
export async function writeModels(outDir) {
  const dir = path.join(outDir, 'models');
  await mkdir(dir, { recursive: true });
  const written = [];
  for (const { id } of baseCharacters) {
    const glb = await buildModelGlb(id);
    const file = path.join(dir, `${id}.txt`);
    await writeFile(file, Buffer.from(glb).toString('base64'));
    written.push(file);
  }
  return written;
}

if (process.argv[1] && import.meta.url === pathToFileURL(path.resolve(process.argv[1])).href) {
  const outDir = process.argv[2];
  if (!outDir) {
    console.error('usage: node ui/models/generate.mjs <outDir>');
    process.exit(2);
  }
  const files = await writeModels(outDir);
  for (const f of files) console.log(f);
}
