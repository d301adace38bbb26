import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, readFile, readdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { NodeIO } from '@gltf-transform/core';
import { baseCharacters } from '../src/catalog.js';
import { buildModelGlb, writeModels } from './generate.mjs';
import { JOINT_NAMES, JOINT_PARENTS } from './kit.mjs';

const SKELETON = [
  'root', 'hips', 'spine', 'chest', 'neck', 'head', 'upperarm_L', 'forearm_L', 'hand_L', 'upperarm_R',
  'forearm_R', 'hand_R', 'thigh_L', 'shin_L', 'foot_L', 'thigh_R', 'shin_R', 'foot_R',
];
const UNSIGNED_BYTE = 5121;

let outDir;
const texts = new Map();

test.before(async () => {
  outDir = await mkdtemp(path.join(tmpdir(), 'tavu-models-test-'));
  await writeModels(outDir);
  for (const { id } of baseCharacters) texts.set(id, await readFile(path.join(outDir, 'models', `${id}.txt`), 'utf8'));
});
test.after(() => rm(outDir, { recursive: true, force: true }));

test('one base64 file per character', async () => {
  const files = (await readdir(path.join(outDir, 'models'))).sort();
  assert.deepEqual(files, baseCharacters.map((c) => `${c.id}.txt`).sort());
  for (const [id, text] of texts) {
    assert.match(text, /^[A-Za-z0-9+/]+={0,2}$/, `${id}: one line of standard base64`);
    assert.equal(text.length % 4, 0, id);
    assert.ok(text.length < 1_000_000, `${id}: ${text.length} characters`);
  }
  assert.equal(new Set(texts.values()).size, texts.size, 'every character is its own model');
});

test('the skeleton is the shared 18-joint layout', () => {
  assert.deepEqual(JOINT_NAMES, SKELETON);
  assert.equal(JOINT_PARENTS.root, null);
});

for (const { id } of baseCharacters) {
  test(`model ${id}: skinned, vertex-coloured, idle clip`, async () => {
    const doc = await new NodeIO().readBinary(new Uint8Array(Buffer.from(texts.get(id), 'base64')));
    const root = doc.getRoot();

    const skins = root.listSkins();
    assert.equal(skins.length, 1);
    const joints = skins[0].listJoints();
    assert.deepEqual(joints.map((j) => j.getName()), SKELETON);
    for (const j of joints) {
      const parent = j.getParentNode();
      assert.equal(parent ? parent.getName() : null, JOINT_PARENTS[j.getName()], `parent of ${j.getName()}`);
    }
    assert.equal(skins[0].getInverseBindMatrices().getCount(), 18);

    const meshes = root.listMeshes();
    assert.equal(meshes.length, 1, 'one skinned mesh');
    const meshNode = root.listNodes().find((n) => n.getMesh());
    assert.equal(meshNode.getSkin(), skins[0]);
    const prims = meshes[0].listPrimitives();
    assert.ok(prims.length === 1 || prims.length === 2);
    prims.forEach((prim, k) => {
      for (const a of ['POSITION', 'NORMAL', 'COLOR_0', 'JOINTS_0', 'WEIGHTS_0']) assert.ok(prim.getAttribute(a), `${a}`);
      const mat = prim.getMaterial();
      assert.equal(mat.getBaseColorTexture(), null);
      assert.equal(mat.getMetallicRoughnessTexture(), null);
      assert.equal(mat.getMetallicFactor() > 0, k === 1, 'the second primitive is the metallic one');

      const color = prim.getAttribute('COLOR_0');
      assert.ok(color.getType() === 'VEC3' || color.getType() === 'VEC4');
      const weights = prim.getAttribute('WEIGHTS_0');
      const jointIdx = prim.getAttribute('JOINTS_0');
      assert.equal(weights.getComponentType(), UNSIGNED_BYTE);
      assert.ok(weights.getNormalized());
      const w = weights.getArray();
      const j = jointIdx.getArray();
      for (let v = 0; v < weights.getCount(); v++) {
        let sum = 0;
        for (let c = 0; c < 4; c++) {
          sum += w[v * 4 + c];
          if (w[v * 4 + c] > 0) assert.ok(j[v * 4 + c] < 18);
        }
        if (sum !== 255) assert.fail(`vertex ${v}: weights sum to ${sum / 255}`);
      }
    });

    const clips = root.listAnimations();
    const idle = clips.find((a) => a.getName() === 'idle');
    assert.ok(idle, 'an idle clip');
    const ends = idle.listSamplers().map((s) => s.getInput().getMax([])[0]);
    assert.ok(ends.every((t) => Math.abs(t - 2.4) < 1e-6), `idle lasts 2.4 s (${ends})`);
    for (const ch of idle.listChannels()) assert.ok(SKELETON.includes(ch.getTargetNode().getName()));

    const scene = root.getDefaultScene();
    assert.ok(scene.listChildren().some((n) => n.getName() === 'root'));
  });
}

test('generation is deterministic', async () => {
  const a = await buildModelGlb('grandpa');
  const b = await buildModelGlb('grandpa');
  assert.equal(Buffer.from(a).toString('base64'), texts.get('grandpa'));
  assert.deepEqual(a, b);
});

test('an unknown character has no design', async () => {
  await assert.rejects(buildModelGlb('nobody'), /no model design for character "nobody"/);
});
