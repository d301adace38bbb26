// The 3D object that shows one catalog item: a recoloured instance of a character model for a skin, a
// tool built from primitives for a pickaxe, a patterned canopy with its lines for a glider.
//
// Every call returns a new object tree owned by the caller, but geometries and materials are shared
// through the caches below and must never be disposed.

import {
  BoxGeometry, BufferAttribute, BufferGeometry, CanvasTexture, Color, ColorManagement, ConeGeometry,
  CylinderGeometry, DoubleSide, Float32BufferAttribute, Group, LineBasicMaterial, LineSegments,
  LinearSRGBColorSpace, Mesh, MeshStandardMaterial, SRGBColorSpace, Shape, ShapeGeometry,
  SphereGeometry, TorusGeometry,
} from 'three';
import { clone as cloneSkinned } from 'three/examples/jsm/utils/SkeletonUtils.js';
import { defaultCharacter, findItem, gliderDefs, pickaxeDefs, skinStyles } from './catalog.js';

// Caches, filled on first need and kept for the page's lifetime.
// character id + "." + style id + "." + geometry uuid -> restyled geometry
const restyledGeometries = new Map();
// style id + "." + material uuid (first member of a list) -> restyled material (or list of them)
const restyledMaterials = new Map();
// pickaxe row id -> { handle, head, acc }
const pickaxeMaterialSets = new Map();

/** Read-only view of the caches, for tests and diagnostics. */
export const meshCaches = Object.freeze({
  geometries: restyledGeometries,
  materials: restyledMaterials,
  pickaxeMaterials: pickaxeMaterialSets,
});

/** The sRGB colour every neon-like glow uses when its style carries no tint. */
const DEFAULT_GLOW = '#39ff9f';

// ---------------------------------------------------------------------------------------------------
// Skins

/**
 * The character whose model a skin id needs: the second dot-separated part. A missing or empty id counts
 * as the default skin; an id with no or an empty second part gives the default character.
 */
export function skinModelBase(skinId) {
  const id = skinId ? String(skinId) : `skin.${defaultCharacter}`;
  const base = id.split('.')[1];
  return base ? base : defaultCharacter;
}

/** The style row named by the third part of a skin id, or null. */
export function skinStyleOf(skinId) {
  const styleId = String(skinId ?? '').split('.')[2];
  if (styleId === undefined) return null;
  return skinStyles.find((s) => s.id === styleId) ?? null;
}

/**
 * A new instance of a loaded character model (`model.scene` copied with its own bones), with the skin's
 * style applied to geometries and materials. Plain skins share the model's geometries and materials.
 */
export function makeSkinInstance(model, skinId) {
  const copy = cloneSkinned(model.scene);
  const style = skinStyleOf(skinId);
  const base = String(skinId ?? '').split('.')[1];
  copy.traverse((obj) => {
    if (!obj.isMesh) return;
    obj.castShadow = true;
    obj.receiveShadow = false;
    obj.frustumCulled = false;
    if (style) {
      obj.geometry = restyleGeometry(obj.geometry, style, `${base}.${style.id}.${obj.geometry.uuid}`);
      obj.material = restyledMaterial(obj.material, style);
    }
  });
  return copy;
}

/**
 * Hue turn and saturation factor on a colour, with three.js's HSL conversion on the values as they
 * stand. `sat` counts as 1 when absent or 0. Returns [r, g, b].
 */
export function shiftHueSat(r, g, b, hue, sat) {
  const c = new Color();
  c.r = r;
  c.g = g;
  c.b = b;
  const hsl = { h: 0, s: 0, l: 0 };
  c.getHSL(hsl, ColorManagement.workingColorSpace);
  const h = (((hsl.h + hue) % 1) + 1) % 1;
  const s = Math.min(1, hsl.s * (sat || 1));
  c.setHSL(h, s, hsl.l, ColorManagement.workingColorSpace);
  return [c.r, c.g, c.b];
}

/** A style's colour change on one colour in 0..1 (before the upper cap). Returns [r, g, b]. */
export function restyleColor(r, g, b, style) {
  if (style.tint) {
    const L = 0.3 * r + 0.59 * g + 0.11 * b;
    const m = style.mix ?? 0;
    const F = 0.35 + 1.3 * L;
    r = r * (1 - m) + style.tint[0] * F * m;
    g = g * (1 - m) + style.tint[1] * F * m;
    b = b * (1 - m) + style.tint[2] * F * m;
  }
  if (style.hue !== undefined && style.hue !== null) [r, g, b] = shiftHueSat(r, g, b, style.hue, style.sat);
  return [r, g, b];
}

/** The value that turns a colour attribute's stored numbers into 0..1. */
export function colorDivisor(normalized, array) {
  if (!normalized) return 1;
  return array instanceof Uint8Array || array instanceof Uint8ClampedArray ? 255 : 65535;
}

/**
 * Restyles a compact colour array (itemSize components per vertex; a fourth component is left alone).
 * Returns a new array of the same element type; integer arrays keep the integer part.
 */
export function restyleColorArray(array, itemSize, divisor, style) {
  const out = new array.constructor(array);
  const isFloat = out instanceof Float32Array || out instanceof Float64Array;
  const count = Math.floor(array.length / itemSize);
  for (let i = 0; i < count; i++) {
    const o = i * itemSize;
    const [r, g, b] = restyleColor(array[o] / divisor, array[o + 1] / divisor, array[o + 2] / divisor, style);
    const vr = Math.min(1, r) * divisor;
    const vg = Math.min(1, g) * divisor;
    const vb = Math.min(1, b) * divisor;
    out[o] = isFloat ? vr : Math.trunc(vr);
    out[o + 1] = isFloat ? vg : Math.trunc(vg);
    out[o + 2] = isFloat ? vb : Math.trunc(vb);
  }
  return out;
}

/** The stored components of an attribute as one compact array (interleaved data is gathered). */
function compactArray(attribute) {
  if (!attribute.isInterleavedBufferAttribute) return attribute.array;
  const { data, offset, itemSize, count } = attribute;
  const out = new data.array.constructor(count * itemSize);
  for (let i = 0; i < count; i++) {
    for (let k = 0; k < itemSize; k++) out[i * itemSize + k] = data.array[i * data.stride + offset + k];
  }
  return out;
}

/**
 * The geometry of a styled skin, cached under `key`: a copy of `source` whose `color` attribute is
 * restyled (a geometry without colours is cached as the plain copy).
 */
export function restyleGeometry(source, style, key) {
  const cached = restyledGeometries.get(key);
  if (cached) return cached;
  const geometry = source.clone();
  const color = source.getAttribute('color');
  if (color) {
    const array = compactArray(color);
    const divisor = colorDivisor(color.normalized, array);
    const restyled = restyleColorArray(array, color.itemSize, divisor, style);
    geometry.setAttribute('color', new BufferAttribute(restyled, color.itemSize, color.normalized));
  }
  restyledGeometries.set(key, geometry);
  return geometry;
}

/** A copy of one material with a style's metalness and glow. */
export function restyleMaterial(material, style) {
  const copy = material.clone();
  if (style.metal) {
    copy.metalness = style.metal;
    copy.roughness = 0.3;
  }
  if (style.glow && copy.emissive) {
    if (style.tint) copy.emissive.setRGB(style.tint[0], style.tint[1], style.tint[2], LinearSRGBColorSpace);
    else copy.emissive.set(DEFAULT_GLOW);
    copy.emissiveIntensity = style.glow;
  }
  return copy;
}

function restyledMaterial(material, style) {
  const first = Array.isArray(material) ? material[0] : material;
  const key = `${style.id}.${first.uuid}`;
  let restyled = restyledMaterials.get(key);
  if (!restyled) {
    restyled = Array.isArray(material)
      ? material.map((m) => restyleMaterial(m, style))
      : restyleMaterial(material, style);
    restyledMaterials.set(key, restyled);
  }
  return restyled;
}

// ---------------------------------------------------------------------------------------------------
// Pickaxes

/** The shared material set of a pickaxe row. */
export function pickaxeMaterials(def) {
  let set = pickaxeMaterialSets.get(def.id);
  if (!set) {
    set = {
      handle: new MeshStandardMaterial({ color: def.c[0], roughness: 0.7 }),
      head: new MeshStandardMaterial({
        color: def.c[1],
        roughness: 0.3,
        metalness: 0.8,
        emissive: def.glow ?? '#000000',
        emissiveIntensity: def.glow ? 0.45 : 0,
      }),
      acc: new MeshStandardMaterial({ color: def.c[2], roughness: 0.4, metalness: 0.3 }),
    };
    pickaxeMaterialSets.set(def.id, set);
  }
  return set;
}

const PI = Math.PI;

// Parts by head kind: [geometry factory, material key, position, rotation].
const pickaxeParts = {
  common: [
    [() => new CylinderGeometry(0.025, 0.03, 0.85, 8), 'handle', [0, 0.3, 0]],
    [() => new BoxGeometry(0.1, 0.12, 0.1), 'acc', [0, 0.7, 0]],
  ],
  axe: [
    [() => new BoxGeometry(0.34, 0.3, 0.05), 'head', [0.2, 0.68, 0]],
    [() => new BoxGeometry(0.1, 0.12, 0.08), 'head', [-0.1, 0.7, 0]],
  ],
  hammer: [[() => new BoxGeometry(0.44, 0.16, 0.16), 'head', [0, 0.72, 0]]],
  pan: [[() => new CylinderGeometry(0.22, 0.2, 0.05, 20), 'head', [0, 0.92, 0], [PI / 2, 0, 0]]],
  wrench: [[() => new TorusGeometry(0.13, 0.04, 6, 14, 1.5 * PI), 'head', [0, 0.82, 0], [0, 0, 0.75 * PI]]],
  candy: [[() => new TorusGeometry(0.16, 0.045, 8, 16, PI), 'head', [-0.16, 0.72, 0]]],
  scythe: [[() => new TorusGeometry(0.4, 0.035, 6, 20, 0.7 * PI), 'head', [0, 0.42, 0], [0, 0, 0.35 * PI]]],
  sword: [
    [() => new BoxGeometry(0.06, 0.75, 0.02), 'head', [0, 1.05, 0]],
    [() => new BoxGeometry(0.3, 0.05, 0.06), 'acc', [0, 0.67, 0]],
  ],
  pick: [
    [() => new BoxGeometry(0.62, 0.07, 0.07), 'head', [0, 0.7, 0]],
    [() => new ConeGeometry(0.045, 0.16, 6), 'head', [-0.37, 0.7, 0], [0, 0, PI / 2]],
    [() => new ConeGeometry(0.045, 0.16, 6), 'head', [0.37, 0.7, 0], [0, 0, -PI / 2]],
  ],
};

/** The catalog row of an item of the given type, or the type's first row. */
function rowOf(id, type, rows) {
  const item = findItem(id);
  return item && item.type === type ? item.def : rows[0];
}

/** A new pickaxe of the item's row (the default row for an id the catalog lacks). */
export function buildPickaxe(id) {
  const def = rowOf(id, 'pickaxe', pickaxeDefs);
  const mats = pickaxeMaterials(def);
  const group = new Group();
  const parts = [...pickaxeParts.common, ...(pickaxeParts[def.head] ?? pickaxeParts.pick)];
  for (const [geometry, mat, pos, rot] of parts) {
    const mesh = new Mesh(geometry(), mats[mat]);
    mesh.position.set(pos[0], pos[1], pos[2]);
    if (rot) mesh.rotation.set(rot[0], rot[1], rot[2]);
    mesh.castShadow = true;
    group.add(mesh);
  }
  return group;
}

// ---------------------------------------------------------------------------------------------------
// Gliders

/** Texture canvas size: the width runs once around the canopy, the height from rim (bottom) to crown. */
export const GLIDER_TEX_W = 256;
export const GLIDER_TEX_H = 128;

function makeCanvas(width, height) {
  if (typeof document !== 'undefined') {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    return canvas;
  }
  return new OffscreenCanvas(width, height);
}

/**
 * Paints a glider row's pattern on a 2D context of 256 × 128 pixels:
 * - base: the whole canvas in c[0];
 * - "stripes": four opaque vertical stripes in c[1], 32 px wide, at x = 0, 64, 128, 192;
 * - "checker": 32 px squares, 8 × 4, opaque c[1] where column + row is odd;
 * - "solid": the base colour with a rim band of c[1] at opacity 0.35 over the bottom 32 rows, which
 *   sits along the canopy's edge.
 */
export function paintGliderPattern(ctx, def) {
  ctx.globalAlpha = 1;
  ctx.fillStyle = def.c[0];
  ctx.fillRect(0, 0, GLIDER_TEX_W, GLIDER_TEX_H);
  ctx.fillStyle = def.c[1];
  if (def.pattern === 'stripes') {
    for (const x of [0, 64, 128, 192]) ctx.fillRect(x, 0, 32, GLIDER_TEX_H);
  } else if (def.pattern === 'checker') {
    for (let row = 0; row < 4; row++) {
      for (let col = 0; col < 8; col++) {
        if ((col + row) % 2 === 1) ctx.fillRect(col * 32, row * 32, 32, 32);
      }
    }
  } else if (def.pattern === 'solid') {
    ctx.globalAlpha = 0.35;
    ctx.fillRect(0, 96, GLIDER_TEX_W, 32);
    ctx.globalAlpha = 1;
  }
}

/** A new sRGB canvas texture with the row's pattern. */
export function gliderTexture(def) {
  const canvas = makeCanvas(GLIDER_TEX_W, GLIDER_TEX_H);
  paintGliderPattern(canvas.getContext('2d'), def);
  const texture = new CanvasTexture(canvas);
  texture.colorSpace = SRGBColorSpace;
  return texture;
}

/** Canopy geometry, mesh height and line anchors of a glider shape. */
export function canopyOf(shape) {
  if (shape === 'wing') {
    const outline = new Shape();
    outline.moveTo(-2.4, 0);
    outline.quadraticCurveTo(0, 0.9, 2.4, 0);
    outline.lineTo(1.6, -0.5);
    outline.lineTo(0, -0.25);
    outline.lineTo(-1.6, -0.5);
    outline.closePath();
    const geometry = new ShapeGeometry(outline, 12);
    geometry.rotateX(-PI / 2 + 0.25);
    // ShapeGeometry sets each vertex's uv to its outline (x, y); map that onto the texture's 0..1.
    const uv = geometry.getAttribute('uv');
    for (let i = 0; i < uv.count; i++) uv.setXY(i, (uv.getX(i) + 2.4) / 4.8, (uv.getY(i) + 0.5) / 1.4);
    uv.needsUpdate = true;
    return {
      geometry,
      height: 2.6,
      anchors: [[-1.4, 2.5, 0.1], [1.4, 2.5, 0.1], [-0.4, 2.55, -0.2], [0.4, 2.55, -0.2]],
    };
  }
  const umbrella = shape === 'umbrella';
  const theta = umbrella ? 0.32 * PI : 0.42 * PI;
  const vscale = umbrella ? 0.55 : 0.7;
  const height = umbrella ? 2.3 : 2;
  const geometry = new SphereGeometry(2.3, 24, 8, 0, 2 * PI, 0, theta);
  geometry.scale(1, vscale, 1);
  const rho = 2.3 * Math.sin(theta);
  const y = height + 2.3 * Math.cos(theta) * vscale;
  const anchors = [];
  for (let k = 0; k < 6; k++) {
    const a = (k * PI) / 3;
    anchors.push([rho * Math.cos(a), y, rho * Math.sin(a)]);
  }
  return { geometry, height, anchors };
}

/** A new glider of the item's row (the default row for an id the catalog lacks). */
export function buildGlider(id) {
  const def = rowOf(id, 'glider', gliderDefs);
  const group = new Group();
  const { geometry, height, anchors } = canopyOf(def.shape);
  const canopy = new Mesh(
    geometry,
    new MeshStandardMaterial({ map: gliderTexture(def), side: DoubleSide, roughness: 0.7 }),
  );
  canopy.position.set(0, height, 0);
  canopy.castShadow = true;
  group.add(canopy);

  const points = [];
  for (const a of anchors) points.push(a[0], a[1], a[2], 0, 1.45, 0);
  const lineGeometry = new BufferGeometry();
  lineGeometry.setAttribute('position', new Float32BufferAttribute(points, 3));
  group.add(new LineSegments(lineGeometry, new LineBasicMaterial({ color: '#222222' })));
  return group;
}
