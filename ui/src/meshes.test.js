import test from 'node:test';
import assert from 'node:assert/strict';
import { BufferAttribute, BufferGeometry, Color, InterleavedBuffer, InterleavedBufferAttribute, MeshStandardMaterial } from 'three';
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js';
import { skinStyles } from './catalog.js';
import {
  buildGlider, buildPickaxe, colorDivisor, makeSkinInstance, meshCaches, paintGliderPattern,
  restyleColorArray, restyleGeometry, restyleMaterial, shiftHueSat, skinModelBase,
} from './meshes.js';
import { buildModelGlb } from '../models/generate.mjs';

const style = (id) => skinStyles.find((s) => s.id === id);
const close = (actual, expected, eps, msg) => {
  assert.equal(actual.length, expected.length, msg);
  actual.forEach((v, i) => assert.ok(Math.abs(v - expected[i]) <= eps, `${msg}: [${[...actual]}] vs [${expected}]`));
};

// A 2D context that records what is painted; enough for the glider pattern.
class RecordingContext {
  constructor() {
    this.fillStyle = '#000000';
    this.globalAlpha = 1;
    this.rects = [];
  }
  fillRect(x, y, w, h) {
    this.rects.push({ color: this.fillStyle, alpha: this.globalAlpha, x, y, w, h });
  }
}
class FakeCanvas {
  constructor(width, height) {
    this.width = width;
    this.height = height;
    this.ctx = new RecordingContext();
  }
  getContext() {
    return this.ctx;
  }
}
globalThis.OffscreenCanvas = FakeCanvas;

async function loadModel(id) {
  const glb = await buildModelGlb(id);
  const bytes = glb.buffer.slice(glb.byteOffset, glb.byteOffset + glb.byteLength);
  return new GLTFLoader().parseAsync(bytes, '');
}

const meshesOf = (root) => {
  const list = [];
  root.traverse((o) => o.isMesh && list.push(o));
  return list;
};

test('skinModelBase', () => {
  const cases = [
    ['skin.kid.gold', 'kid'], ['skin.kid', 'kid'], ['skin.boss.neon', 'boss'],
    ['', 'oxu'], [undefined, 'oxu'], [null, 'oxu'], ['skin.', 'oxu'], ['kid', 'oxu'], ['skin..gold', 'oxu'],
  ];
  for (const [id, base] of cases) assert.equal(skinModelBase(id), base, String(id));
});

test('colour restyling', () => {
  const cases = [
    // style, array, normalized, itemSize, expected, tolerance
    ['shadow', new Uint8Array([255, 255, 255]), true, 3, [131, 110, 180], 0],
    ['shadow', new Uint8Array([255, 255, 255, 200]), true, 4, [131, 110, 180, 200], 0],
    ['gold', new Float32Array([0.5, 0.5, 0.5]), false, 3, [0.85, 0.696, 0.346], 1e-6],
    ['gold', new Float32Array([1, 1, 1]), false, 3, [1, 1, 0.6234], 1e-6],
    ['neon', new Float32Array([1, 0, 0]), false, 3, [0, 1, 0.7], 1e-6],
    // 16-bit normalized white under shadow: the same factors on 65535, integer part kept.
    ['shadow', new Uint16Array([65535, 65535, 65535]), true, 3, [33920, 28471, 46377], 0],
    // Black under a tint gets the tint at 0.35 strength: no lower cap, and nothing below zero.
    ['toxic', new Float32Array([0, 0, 0]), false, 3, [0.45 * 0.35 * 0.55, 0.35 * 0.55, 0.25 * 0.35 * 0.55], 1e-6],
    // Candy turns the hue only; a grey has no saturation to scale and stays grey.
    ['candy', new Float32Array([0.4, 0.4, 0.4]), false, 3, [0.4, 0.4, 0.4], 1e-6],
  ];
  for (const [sid, array, normalized, itemSize, expected, eps] of cases) {
    const out = restyleColorArray(array, itemSize, colorDivisor(normalized, array), style(sid));
    assert.equal(out.constructor, array.constructor, `${sid} keeps the element type`);
    assert.notEqual(out, array, 'works on a copy');
    close(out, expected, eps, `${sid} on [${[...array]}]`);
  }
  assert.deepEqual([colorDivisor(true, new Uint8Array(1)), colorDivisor(true, new Uint16Array(1)),
    colorDivisor(false, new Uint8Array(1)), colorDivisor(false, new Float32Array(1))], [255, 65535, 1, 1]);
});

test('shiftHueSat uses sat 1 when absent or 0 and wraps the hue', () => {
  close(shiftHueSat(1, 0, 0, 0.45, undefined), [0, 1, 0.7], 1e-9, 'no sat');
  close(shiftHueSat(1, 0, 0, 0.45, 0), [0, 1, 0.7], 1e-9, 'sat 0');
  close(shiftHueSat(1, 0, 0, 1.0, 1), [1, 0, 0], 1e-9, 'full turn');
  close(shiftHueSat(0.75, 0.5, 0.5, 0, 2), [0.875, 0.375, 0.375], 1e-9, 'saturation doubled');
  close(shiftHueSat(0.75, 0.25, 0.25, 0, 5), [1, 0, 0], 1e-9, 'saturation capped at 1');
});

test('restyleGeometry copies, caches by key and reads interleaved colours', () => {
  const g = new BufferGeometry();
  g.setAttribute('position', new BufferAttribute(new Float32Array(6), 3));
  const data = new InterleavedBuffer(new Uint8Array([9, 255, 255, 255, 255, 7, 0, 0, 0, 255]), 5);
  g.setAttribute('color', new InterleavedBufferAttribute(data, 4, 1, true));
  const out = restyleGeometry(g, style('shadow'), 'test.shadow.interleaved');
  assert.notEqual(out, g);
  assert.deepEqual([...out.getAttribute('color').array], [131, 110, 180, 255, 0.35 * 0.72 * 0.2 * 255 | 0, 0.35 * 0.72 * 0.13 * 255 | 0, 0.35 * 0.72 * 0.36 * 255 | 0, 255]);
  assert.equal(out.getAttribute('color').normalized, true);
  assert.equal(g.getAttribute('color').data.array[1], 255, 'the source is untouched');
  assert.equal(restyleGeometry(g, style('gold'), 'test.shadow.interleaved'), out, 'a cached key answers from the cache');

  const plain = new BufferGeometry();
  plain.setAttribute('position', new BufferAttribute(new Float32Array(3), 3));
  const copy = restyleGeometry(plain, style('gold'), 'test.gold.nocolor');
  assert.notEqual(copy, plain);
  assert.equal(copy.getAttribute('color'), undefined);
});

test('restyled materials', () => {
  const base = new MeshStandardMaterial({ roughness: 0.62, metalness: 0 });
  base.vertexColors = true;
  const gold = restyleMaterial(base, style('gold'));
  assert.deepEqual([gold.metalness, gold.roughness, gold.emissiveIntensity, gold.vertexColors], [0.75, 0.3, 1, true]);
  const lava = restyleMaterial(base, style('lava'));
  assert.deepEqual([lava.metalness, lava.roughness, lava.emissiveIntensity], [0, 0.62, 0.35]);
  close([lava.emissive.r, lava.emissive.g, lava.emissive.b], [1, 0.32, 0.08], 1e-9, 'lava glows in its linear tint');
  const neon = restyleMaterial(base, style('neon'));
  assert.equal(neon.emissive.getHexString(), '39ff9f');
  assert.equal(neon.emissiveIntensity, 0.2);
  const arctic = restyleMaterial(base, style('arctic'));
  assert.deepEqual([arctic.metalness, arctic.roughness, arctic.emissive.getHex(), arctic.emissiveIntensity], [0, 0.62, 0, 1]);
  assert.deepEqual([base.metalness, base.roughness, base.emissiveIntensity], [0, 0.62, 1], 'the source is untouched');
});

test('skin instances share or restyle the model geometry and materials', async () => {
  const kid = await loadModel('kid');
  const mom = await loadModel('mom');
  const source = meshesOf(kid.scene);

  const plain = makeSkinInstance(kid, 'skin.kid');
  const plainMeshes = meshesOf(plain);
  assert.equal(plainMeshes.length, source.length);
  plainMeshes.forEach((m, i) => {
    assert.equal(m.geometry, source[i].geometry);
    assert.equal(m.material, source[i].material);
    assert.deepEqual([m.castShadow, m.receiveShadow, m.frustumCulled], [true, false, false]);
    assert.notEqual(m.skeleton.bones[0], source[i].skeleton.bones[0], 'own bones');
    assert.ok(plain.getObjectById(m.skeleton.bones[0].id), 'bound to the copy\'s bones');
  });

  const geometriesBefore = meshCaches.geometries.size;
  const a = meshesOf(makeSkinInstance(kid, 'skin.kid.gold'));
  const b = meshesOf(makeSkinInstance(kid, 'skin.kid.gold'));
  a.forEach((m, i) => {
    assert.notEqual(m.geometry, source[i].geometry);
    assert.equal(m.geometry, b[i].geometry, 'one restyled geometry per mesh');
    assert.equal(m.material, b[i].material, 'one material copy');
    assert.notEqual(m.material, source[i].material);
    assert.equal(m.material.metalness, 0.75);
  });
  assert.equal(meshCaches.geometries.size, geometriesBefore + source.length);
  const srcColor = source[0].geometry.getAttribute('color');
  assert.ok(srcColor.array instanceof Uint8Array && srcColor.normalized);
  assert.notDeepEqual(a[0].geometry.getAttribute('color').array, srcColor.array);

  const momGold = meshesOf(makeSkinInstance(mom, 'skin.mom.gold'));
  assert.ok(momGold.every((m) => !a.some((k) => k.geometry === m.geometry)), 'mom gets geometries of her own');
  assert.equal(meshCaches.materials.has(`gold.${source[0].material.uuid}`), true);

  const unknownStyle = meshesOf(makeSkinInstance(kid, 'skin.kid.plaid'));
  unknownStyle.forEach((m, i) => assert.equal(m.geometry, source[i].geometry, 'an unknown style is no style'));
});

test('pickaxe parts and materials', () => {
  const cases = [
    // id, part count, head material used by the last part
    ['pick.default', 5], ['pick.axe', 4], ['pick.hammer', 3], ['pick.pan', 3], ['pick.wrench', 3],
    ['pick.candy', 3], ['pick.scythe', 3], ['pick.ice', 5], ['pick.lava', 4], ['pick.sword', 4],
    ['pick.gold', 5], ['pick.neon', 3], ['pick.nope', 5], ['glider.default', 5],
  ];
  for (const [id, parts] of cases) {
    const g = buildPickaxe(id);
    assert.equal(g.children.length, parts, id);
    assert.ok(g.children.every((m) => m.isMesh && m.castShadow), id);
  }
  const def = buildPickaxe('pick.default');
  const [handle, collar, bar, left, right] = def.children;
  assert.equal(handle.geometry.type, 'CylinderGeometry');
  assert.deepEqual(handle.position.toArray(), [0, 0.3, 0]);
  assert.equal(collar.material.color.getHexString(), '2f7dd8');
  assert.equal(bar.material.emissive.getHex(), 0);
  assert.equal(bar.material.emissiveIntensity, 0);
  assert.deepEqual([bar.material.metalness, bar.material.roughness, handle.material.roughness, handle.material.metalness], [0.8, 0.3, 0.7, 0]);
  assert.deepEqual([left.position.x, right.position.x], [-0.37, 0.37]);
  assert.ok(Math.abs(left.rotation.z - Math.PI / 2) < 1e-12 && Math.abs(right.rotation.z + Math.PI / 2) < 1e-12);

  const ice = buildPickaxe('pick.ice');
  const ice2 = buildPickaxe('pick.ice');
  assert.equal(ice.children[2].material.emissive.getHexString(), '7fd0ff');
  assert.equal(ice.children[2].material.emissiveIntensity, 0.45);
  ice.children.forEach((m, i) => {
    assert.equal(m.material, ice2.children[i].material, 'two builds share their materials');
    assert.notEqual(m.geometry, ice2.children[i].geometry);
  });
  const defMats = new Set(def.children.map((m) => m.material));
  assert.ok(ice.children.every((m) => !defMats.has(m.material)), 'default and ice share nothing');
  assert.equal(buildPickaxe('pick.nope').children[0].material, def.children[0].material, 'unknown ids use the default row');
});

test('glider shapes, lines and anchors', () => {
  const cases = [
    ['glider.royal', 'ShapeGeometry', 4, 2.6],
    ['glider.gold', 'SphereGeometry', 6, 2.3],
    ['glider.storm', 'SphereGeometry', 6, 2],
    ['glider.default', 'SphereGeometry', 6, 2],
    ['glider.nope', 'SphereGeometry', 6, 2],
  ];
  for (const [id, geo, lines, height] of cases) {
    const g = buildGlider(id);
    assert.equal(g.children.length, 2, id);
    const [canopy, strings] = g.children;
    assert.equal(canopy.geometry.type, geo, id);
    assert.equal(canopy.position.y, height, id);
    assert.ok(canopy.castShadow);
    assert.ok(strings.isLineSegments);
    const pos = strings.geometry.getAttribute('position');
    assert.equal(pos.count, lines * 2, id);
    for (let i = 1; i < pos.count; i += 2) close([pos.getX(i), pos.getY(i), pos.getZ(i)], [0, 1.45, 0], 1e-6, id);
    assert.equal(strings.material.color.getHexString(), '222222');
    assert.equal(canopy.material.side, 2);
    assert.equal(canopy.material.roughness, 0.7);
    assert.equal(canopy.material.map.colorSpace, 'srgb');
  }
  const dome = buildGlider('glider.default').children[1].geometry.getAttribute('position');
  close([dome.getX(0), dome.getY(0), dome.getZ(0)], [2.2277, 2.4004, 0], 1e-4, 'dome anchor 0');
  const umbrella = buildGlider('glider.gold').children[1].geometry.getAttribute('position');
  close([umbrella.getX(2), umbrella.getY(2)], [1.942 * Math.cos(Math.PI / 3), 2.9778], 1e-4, 'umbrella anchor 1');
  const wing = buildGlider('glider.jungle');
  const uv = wing.children[0].geometry.getAttribute('uv');
  for (let i = 0; i < uv.count; i++) {
    assert.ok(uv.getX(i) >= -1e-6 && uv.getX(i) <= 1 + 1e-6 && uv.getY(i) >= -1e-6 && uv.getY(i) <= 1 + 1e-6);
  }
});

test('glider patterns', () => {
  const paint = (pattern) => {
    const ctx = new RecordingContext();
    paintGliderPattern(ctx, { c: ['#111111', '#eeeeee'], pattern });
    return ctx.rects;
  };
  const base = { color: '#111111', alpha: 1, x: 0, y: 0, w: 256, h: 128 };
  assert.deepEqual(paint('stripes'), [base, ...[0, 64, 128, 192].map((x) => ({ color: '#eeeeee', alpha: 1, x, y: 0, w: 32, h: 128 }))]);
  const checker = paint('checker');
  assert.deepEqual(checker[0], base);
  assert.equal(checker.length, 1 + 16);
  assert.ok(checker.slice(1).every((r) => ((r.x / 32 + r.y / 32) % 2 === 1) && r.w === 32 && r.h === 32 && r.alpha === 1));
  assert.deepEqual(paint('solid'), [base, { color: '#eeeeee', alpha: 0.35, x: 0, y: 96, w: 256, h: 32 }]);
  const texture = buildGlider('glider.check').children[0].material.map;
  assert.deepEqual([texture.image.width, texture.image.height], [256, 128]);
  assert.equal(texture.image.ctx.rects[0].color, '#111111');
});

test('hex colours become linear like three.js Color', () => {
  const handle = buildPickaxe('pick.default').children[0].material.color;
  const expected = new Color('#8a6a45');
  assert.deepEqual([handle.r, handle.g, handle.b], [expected.r, expected.g, expected.b]);
  assert.ok(handle.r < 0.27 && handle.r > 0.25, 'sRGB 0x8a is about 0.254 linear');
});
