// Modelling kit for the character models: simple shapes (spheres, capsules, rounded boxes, lathes,
// cylinders, tori) placed in model space, coloured per vertex, skinned to the 18-joint skeleton, and
// written as one skinned glTF mesh (a matte primitive and, where used, a metallic one) with an "idle"
// clip. Model space: metres, y up, the character faces +z, its left side is +x.

import * as THREE from 'three';
import { Document, NodeIO, VertexLayout } from '@gltf-transform/core';

export const JOINT_NAMES = [
  'root', 'hips', 'spine', 'chest', 'neck', 'head',
  'upperarm_L', 'forearm_L', 'hand_L', 'upperarm_R', 'forearm_R', 'hand_R',
  'thigh_L', 'shin_L', 'foot_L', 'thigh_R', 'shin_R', 'foot_R',
];

export const JOINT_PARENTS = {
  root: null, hips: 'root', spine: 'hips', chest: 'spine', neck: 'chest', head: 'neck',
  upperarm_L: 'chest', forearm_L: 'upperarm_L', hand_L: 'forearm_L',
  upperarm_R: 'chest', forearm_R: 'upperarm_R', hand_R: 'forearm_R',
  thigh_L: 'hips', shin_L: 'thigh_L', foot_L: 'shin_L',
  thigh_R: 'hips', shin_R: 'thigh_R', foot_R: 'shin_R',
};

export const IDLE_SECONDS = 2.4;

const V = (p) => new THREE.Vector3(p[0], p[1], p[2]);

// ---------------------------------------------------------------------------------------------------
// Shapes. Each returns an indexed BufferGeometry with position and normal, already placed.

/** Rotation (Euler XYZ, radians) and translation as a matrix; `scale` optional. */
export function placement(at = [0, 0, 0], rot = [0, 0, 0], scale = [1, 1, 1]) {
  const m = new THREE.Matrix4();
  m.compose(V(at), new THREE.Quaternion().setFromEuler(new THREE.Euler(rot[0], rot[1], rot[2])), V(scale));
  return m;
}

/** A matrix that takes +y (0..1 along y) onto the segment a → b. */
function alongSegment(a, b) {
  const va = V(a);
  const dir = V(b).sub(va);
  const q = new THREE.Quaternion().setFromUnitVectors(new THREE.Vector3(0, 1, 0), dir.clone().normalize());
  return new THREE.Matrix4().compose(va, q, new THREE.Vector3(1, 1, 1));
}

function finish(geometry, matrix) {
  geometry.deleteAttribute('uv');
  if (matrix) geometry.applyMatrix4(matrix);
  return geometry;
}

/** Ellipsoid with radii r (number or [rx, ry, rz]); optional partial sphere via theta/phi ranges. */
export function ellipsoid(at, r, { rot, seg = [16, 12], theta = [0, Math.PI], phi = [0, Math.PI * 2] } = {}) {
  const radii = Array.isArray(r) ? r : [r, r, r];
  const g = new THREE.SphereGeometry(1, seg[0], seg[1], phi[0], phi[1], theta[0], theta[1]);
  return finish(g, placement(at, rot, radii));
}

/** Lathe of a profile [[radius, y], ...] around +y, then scaled and placed. */
export function lathe(profile, { at = [0, 0, 0], rot, scale = [1, 1, 1], seg = 16, phi = [-Math.PI, Math.PI * 2] } = {}) {
  // The outside of a lathe faces out when its profile runs counter-clockwise in the (r, y) plane (up
  // the outer side); turn clockwise profiles round so every closed ring is seen from outside.
  let area = 0;
  for (let i = 0; i < profile.length; i++) {
    const [r0, y0] = profile[i];
    const [r1, y1] = profile[(i + 1) % profile.length];
    area += r0 * y1 - r1 * y0;
  }
  const points = area < 0 ? [...profile].reverse() : profile;
  // phi 0 is the front (+z); the default range puts the seam at the back.
  const g = new THREE.LatheGeometry(points.map(([r, y]) => new THREE.Vector2(Math.max(r, 0), y)), seg, phi[0], phi[1]);
  return finish(g, placement(at, rot, scale));
}

/** Capsule between points a and b with radii ra (at a) and rb (at b). */
export function capsule(a, b, ra, rb = ra, { seg = 12, rings = 4, squash = [1, 1] } = {}) {
  const len = V(b).distanceTo(V(a));
  const profile = [];
  for (let i = 0; i <= rings; i++) {
    const t = -Math.PI / 2 + (i / rings) * (Math.PI / 2);
    profile.push([ra * Math.cos(t), ra * Math.sin(t)]);
  }
  for (let i = 0; i <= rings; i++) {
    const t = (i / rings) * (Math.PI / 2);
    profile.push([rb * Math.cos(t), len + rb * Math.sin(t)]);
  }
  const g = new THREE.LatheGeometry(profile.map(([r, y]) => new THREE.Vector2(Math.max(r, 1e-5), y)), seg);
  g.deleteAttribute('uv');
  g.applyMatrix4(new THREE.Matrix4().makeScale(squash[0], 1, squash[1]));
  g.applyMatrix4(alongSegment(a, b));
  return g;
}

/** Cylinder (or cone frustum) between a and b, radii ra at a and rb at b. */
export function cylinder(a, b, ra, rb = ra, { seg = 12, open = false, squash = [1, 1] } = {}) {
  const len = V(b).distanceTo(V(a));
  const g = new THREE.CylinderGeometry(rb, ra, len, seg, 1, open);
  g.deleteAttribute('uv');
  g.translate(0, len / 2, 0);
  g.applyMatrix4(new THREE.Matrix4().makeScale(squash[0], 1, squash[1]));
  g.applyMatrix4(alongSegment(a, b));
  return g;
}

/** Torus of ring radius R and tube radius r, in the xy plane before rotation. */
export function torus(at, R, r, { rot, arc = Math.PI * 2, seg = [8, 20], scale } = {}) {
  const g = new THREE.TorusGeometry(R, r, seg[0], seg[1], arc);
  return finish(g, placement(at, rot, scale));
}

/** Cone with its base at `at` pointing along +y before rotation. */
export function cone(at, r, h, { rot, seg = 10, scale } = {}) {
  const g = new THREE.ConeGeometry(r, h, seg, 1);
  g.translate(0, h / 2, 0);
  return finish(g, placement(at, rot, scale));
}

/**
 * Box with rounded edges (radius `round`), indexed: each face is a grid whose vertices are pushed onto
 * the rounded surface.
 */
export function box(at, size, { rot, round = 0.02 } = {}) {
  const h = size.map((s) => s / 2);
  const r = Math.min(round, h[0], h[1], h[2]);
  const inner = h.map((x) => Math.max(x - r, 0));
  const coords = (k) => {
    const a = h[k];
    const b = inner[k];
    const vals = r > 0 ? [-a, -(b + r * 0.62), -b, b, b + r * 0.62, a] : [-a, a];
    return vals;
  };
  const positions = [];
  const normals = [];
  const indices = [];
  // Faces: axis k fixed at sign s; u, v the other two axes ordered so the winding faces outward.
  const faces = [[0, 1, 1, 2], [0, -1, 2, 1], [1, 1, 2, 0], [1, -1, 0, 2], [2, 1, 0, 1], [2, -1, 1, 0]];
  const p = [0, 0, 0];
  for (const [k, s, u, v] of faces) {
    const cu = coords(u);
    const cv = coords(v);
    const base = positions.length / 3;
    for (const b of cv) {
      for (const a of cu) {
        p[k] = s * h[k];
        p[u] = a;
        p[v] = b;
        const q = p.map((x, i) => Math.min(Math.max(x, -inner[i]), inner[i]));
        let n = p.map((x, i) => x - q[i]);
        const len = Math.hypot(n[0], n[1], n[2]);
        n = len > 1e-9 ? n.map((x) => x / len) : [k === 0 ? s : 0, k === 1 ? s : 0, k === 2 ? s : 0];
        positions.push(q[0] + n[0] * r, q[1] + n[1] * r, q[2] + n[2] * r);
        normals.push(n[0], n[1], n[2]);
      }
    }
    const w = cu.length;
    for (let j = 0; j < cv.length - 1; j++) {
      for (let i = 0; i < w - 1; i++) {
        const a = base + j * w + i;
        indices.push(a, a + 1, a + w + 1, a, a + w + 1, a + w);
      }
    }
  }
  const g = new THREE.BufferGeometry();
  g.setAttribute('position', new THREE.Float32BufferAttribute(positions, 3));
  g.setAttribute('normal', new THREE.Float32BufferAttribute(normals, 3));
  g.setIndex(indices);
  // The face table above winds u × v along the face normal; make sure of it per face.
  fixWinding(g);
  g.applyMatrix4(placement(at, rot));
  return g;
}

/** Flips triangles whose geometric normal disagrees with their vertex normals. */
function fixWinding(g) {
  const pos = g.getAttribute('position');
  const nor = g.getAttribute('normal');
  const idx = g.getIndex().array;
  const a = new THREE.Vector3();
  const b = new THREE.Vector3();
  const c = new THREE.Vector3();
  const n = new THREE.Vector3();
  for (let t = 0; t < idx.length; t += 3) {
    a.fromBufferAttribute(pos, idx[t]);
    b.fromBufferAttribute(pos, idx[t + 1]);
    c.fromBufferAttribute(pos, idx[t + 2]);
    const face = b.sub(a).cross(c.sub(a));
    n.fromBufferAttribute(nor, idx[t]).add(c.fromBufferAttribute(nor, idx[t + 1])).add(a.fromBufferAttribute(nor, idx[t + 2]));
    if (face.dot(n) < 0) {
      const tmp = idx[t + 1];
      idx[t + 1] = idx[t + 2];
      idx[t + 2] = tmp;
    }
  }
}

/** Mirror copy of a shape across x = 0 (left ↔ right), with the winding kept outward. */
export function mirrored(g) {
  const m = g.clone();
  m.applyMatrix4(new THREE.Matrix4().makeScale(-1, 1, 1));
  const idx = m.getIndex();
  if (idx) {
    const arr = idx.array;
    for (let t = 0; t < arr.length; t += 3) {
      const tmp = arr[t + 1];
      arr[t + 1] = arr[t + 2];
      arr[t + 2] = tmp;
    }
  }
  return m;
}

// ---------------------------------------------------------------------------------------------------
// Skin weights

/** All weight on one joint. */
export const rigid = (joint) => () => [[joint, 1]];

/** Weights blended by height between joints anchored at heights: [[joint, y], ...] (ascending y). */
export function byHeight(anchors) {
  return (p) => {
    const y = p.y;
    if (y <= anchors[0][1]) return [[anchors[0][0], 1]];
    for (let i = 0; i < anchors.length - 1; i++) {
      const [j0, y0] = anchors[i];
      const [j1, y1] = anchors[i + 1];
      if (y <= y1) {
        const t = (y - y0) / (y1 - y0);
        return [[j0, 1 - t], [j1, t]];
      }
    }
    return [[anchors.at(-1)[0], 1]];
  };
}

/** Weights blended along a segment a → b: [[joint, t], ...] with t in 0..1 ascending. */
export function alongBlend(a, b, anchors) {
  const va = V(a);
  const dir = V(b).sub(va);
  const len2 = dir.lengthSq();
  return (p) => {
    const t = p.clone().sub(va).dot(dir) / len2;
    return byHeight(anchors)({ y: t });
  };
}

/** Quantizes up to four weights to bytes that sum to exactly 255. */
export function quantizeWeights(pairs) {
  const merged = new Map();
  for (const [j, w] of pairs) if (w > 0) merged.set(j, (merged.get(j) ?? 0) + w);
  let list = [...merged].sort((x, y) => y[1] - x[1]).slice(0, 4);
  const total = list.reduce((s, [, w]) => s + w, 0);
  list = list.map(([j, w]) => [j, Math.round((w / total) * 255)]);
  const sum = list.reduce((s, [, w]) => s + w, 0);
  list[0][1] += 255 - sum;
  return list.filter(([, w]) => w > 0);
}

// ---------------------------------------------------------------------------------------------------
// Colours

const linearByte = (hex) => {
  const c = new THREE.Color(hex); // sRGB hex into linear working space
  return [c.r, c.g, c.b].map((x) => Math.round(Math.min(1, Math.max(0, x)) * 255));
};

// ---------------------------------------------------------------------------------------------------
// Model builder

export class ModelBuilder {
  /** `joints`: joint name -> rest position in model space. */
  constructor(joints) {
    for (const name of JOINT_NAMES) {
      if (!joints[name]) throw new Error(`joint ${name} has no position`);
    }
    this.joints = joints;
    this.prims = [this.emptyPrim(), this.emptyPrim()];
  }

  emptyPrim() {
    return { positions: [], normals: [], colors: [], jointIdx: [], weights: [], indices: [] };
  }

  /**
   * Adds a shape. `color`: sRGB hex, or a function (position, normal) -> hex. `skin`: a joint name or a
   * weight function (position) -> [[joint, weight], ...]. `metal`: into the metallic primitive.
   */
  add(geometry, { color, skin, metal = false }) {
    const prim = this.prims[metal ? 1 : 0];
    const weightsOf = typeof skin === 'string' ? rigid(skin) : skin;
    if (!weightsOf) throw new Error('shape without skinning');
    const pos = geometry.getAttribute('position');
    const nor = geometry.getAttribute('normal');
    const base = prim.positions.length / 3;
    const p = new THREE.Vector3();
    const n = new THREE.Vector3();
    const fixed = typeof color === 'function' ? null : linearByte(color);
    for (let i = 0; i < pos.count; i++) {
      p.fromBufferAttribute(pos, i);
      n.fromBufferAttribute(nor, i).normalize();
      if (![p.x, p.y, p.z, n.x, n.y, n.z].every(Number.isFinite)) throw new Error('shape with a non-finite vertex');
      prim.positions.push(p.x, p.y, p.z);
      prim.normals.push(n.x, n.y, n.z);
      const rgb = fixed ?? linearByte(color(p, n));
      prim.colors.push(rgb[0], rgb[1], rgb[2], 255);
      const w = quantizeWeights(weightsOf(p));
      for (let k = 0; k < 4; k++) {
        const entry = w[k];
        if (entry) {
          const ji = JOINT_NAMES.indexOf(entry[0]);
          if (ji < 0) throw new Error(`unknown joint ${entry[0]}`);
          prim.jointIdx.push(ji);
          prim.weights.push(entry[1]);
        } else {
          prim.jointIdx.push(0);
          prim.weights.push(0);
        }
      }
    }
    const index = geometry.getIndex();
    if (index) {
      for (let i = 0; i < index.count; i++) prim.indices.push(base + index.array[i]);
    } else {
      for (let i = 0; i < pos.count; i++) prim.indices.push(base + i);
    }
    return this;
  }

  /** Adds a shape and its mirror image (the mirror skinned to the other side's joints). */
  addPair(geometry, opts) {
    this.add(geometry, opts);
    const swap = (name) => name.replace(/_L$/, '_X').replace(/_R$/, '_L').replace(/_X$/, '_R');
    const { skin } = opts;
    const mirrorSkin = typeof skin === 'string'
      ? swap(skin)
      : (p) => skin(new THREE.Vector3(-p.x, p.y, p.z)).map(([j, w]) => [swap(j), w]);
    const color = typeof opts.color === 'function'
      ? (p, n) => opts.color(new THREE.Vector3(-p.x, p.y, p.z), new THREE.Vector3(-n.x, n.y, n.z))
      : opts.color;
    this.add(mirrored(geometry), { ...opts, skin: mirrorSkin, color });
    return this;
  }

  vertexCount() {
    return this.prims[0].positions.length / 3 + this.prims[1].positions.length / 3;
  }
}

// ---------------------------------------------------------------------------------------------------
// Idle clip

/**
 * Keyframes of the idle clip: breathing in the chest, a slow look around, relaxed arms swaying a
 * little. `pose` adds a character's own constant offsets (Euler XYZ per joint) to every key, and
 * `sway` scales the motion.
 */
export function idleKeys(joints, { pose = {}, sway = 1 } = {}) {
  const steps = 12;
  const times = [];
  for (let i = 0; i <= steps; i++) times.push((IDLE_SECONDS * i) / steps);
  const wave = (t, phase = 0) => Math.sin((2 * Math.PI * t) / IDLE_SECONDS + phase);
  const motion = {
    spine: (t) => [0.015 * wave(t, 0.4), 0, 0],
    chest: (t) => [0.03 * wave(t), 0.03 * wave(t, 1.2), 0],
    neck: (t) => [0.02 * wave(t, 0.8), 0, 0],
    head: (t) => [0.03 * wave(t, 2), 0.12 * wave(t, 0.6), 0.02 * wave(t, 1.5)],
    upperarm_L: (t) => [0.05 * wave(t, 0.3), 0, 0.05 + 0.03 * wave(t, 0.9)],
    upperarm_R: (t) => [0.05 * wave(t, 0.6), 0, -0.05 - 0.03 * wave(t, 1.1)],
    forearm_L: (t) => [-0.22 + 0.05 * wave(t, 1), 0, 0],
    forearm_R: (t) => [-0.22 + 0.05 * wave(t, 1.3), 0, 0],
    hand_L: (t) => [0.05 * wave(t, 2), 0, 0.05],
    hand_R: (t) => [0.05 * wave(t, 2.2), 0, -0.05],
  };
  const tracks = [];
  for (const [joint, fn] of Object.entries(motion)) {
    const extra = pose[joint] ?? [0, 0, 0];
    const values = [];
    for (const t of times) {
      const e = fn(t).map((x, i) => x * sway + extra[i]);
      const q = new THREE.Quaternion().setFromEuler(new THREE.Euler(e[0], e[1], e[2]));
      values.push(q.x, q.y, q.z, q.w);
    }
    tracks.push({ joint, path: 'rotation', values });
  }
  for (const [joint, e] of Object.entries(pose)) {
    if (motion[joint]) continue;
    const q = new THREE.Quaternion().setFromEuler(new THREE.Euler(e[0], e[1], e[2]));
    const values = [];
    for (let i = 0; i < times.length; i++) values.push(q.x, q.y, q.z, q.w);
    tracks.push({ joint, path: 'rotation', values });
  }
  // A slight bob of the hips, in the hips' own rest offset from the root.
  const hip = joints.hips;
  const rootP = joints.root;
  const bob = [];
  for (const t of times) {
    bob.push(hip[0] - rootP[0], hip[1] - rootP[1] - 0.006 * sway * (1 - Math.cos((2 * Math.PI * t) / IDLE_SECONDS)), hip[2] - rootP[2]);
  }
  tracks.push({ joint: 'hips', path: 'translation', values: bob });
  return { times, tracks };
}

// ---------------------------------------------------------------------------------------------------
// glTF

/** Writes a builder's model as GLB bytes: one skinned mesh, the skeleton, the idle clip. */
export async function writeGlb(name, builder, idle) {
  const doc = new Document();
  const buffer = doc.createBuffer();
  const joints = builder.joints;

  const nodes = {};
  for (const jn of JOINT_NAMES) {
    const parent = JOINT_PARENTS[jn];
    const p = joints[jn];
    const q = parent ? joints[parent] : [0, 0, 0];
    nodes[jn] = doc.createNode(jn).setTranslation([p[0] - q[0], p[1] - q[1], p[2] - q[2]]);
    if (parent) nodes[parent].addChild(nodes[jn]);
  }
  const ibm = new Float32Array(JOINT_NAMES.length * 16);
  JOINT_NAMES.forEach((jn, i) => {
    const p = joints[jn];
    new THREE.Matrix4().makeTranslation(-p[0], -p[1], -p[2]).toArray(ibm, i * 16);
  });
  const skin = doc.createSkin(`${name}_rig`)
    .setSkeleton(nodes.root)
    .setInverseBindMatrices(doc.createAccessor().setType('MAT4').setArray(ibm).setBuffer(buffer));
  for (const jn of JOINT_NAMES) skin.addJoint(nodes[jn]);

  // Matte for skin and cloth; the second primitive, where a character has one, is metallic.
  const materialOf = [
    () => doc.createMaterial('cloth').setBaseColorFactor([1, 1, 1, 1]).setMetallicFactor(0).setRoughnessFactor(0.62),
    () => doc.createMaterial('metal').setBaseColorFactor([1, 1, 1, 1]).setMetallicFactor(0.55).setRoughnessFactor(0.32),
  ];
  const mesh = doc.createMesh(`${name}_body`);
  builder.prims.forEach((prim, k) => {
    if (prim.indices.length === 0) return;
    const count = prim.positions.length / 3;
    if (count > 65535) throw new Error(`${name}: too many vertices in one primitive`);
    const acc = (type, array, normalized = false) =>
      doc.createAccessor().setType(type).setArray(array).setNormalized(normalized).setBuffer(buffer);
    const primitive = doc.createPrimitive()
      .setAttribute('POSITION', acc('VEC3', new Float32Array(prim.positions)))
      .setAttribute('NORMAL', acc('VEC3', new Float32Array(prim.normals)))
      .setAttribute('COLOR_0', acc('VEC4', new Uint8Array(prim.colors), true))
      .setAttribute('JOINTS_0', acc('VEC4', new Uint8Array(prim.jointIdx)))
      .setAttribute('WEIGHTS_0', acc('VEC4', new Uint8Array(prim.weights), true))
      .setIndices(acc('SCALAR', new Uint16Array(prim.indices)))
      .setMaterial(materialOf[k]());
    mesh.addPrimitive(primitive);
  });

  const body = doc.createNode(`${name}_mesh`).setMesh(mesh).setSkin(skin);
  const scene = doc.createScene(name).addChild(nodes.root).addChild(body);
  doc.getRoot().setDefaultScene(scene);

  const anim = doc.createAnimation('idle');
  const input = doc.createAccessor().setType('SCALAR').setArray(new Float32Array(idle.times)).setBuffer(buffer);
  for (const track of idle.tracks) {
    const output = doc.createAccessor()
      .setType(track.path === 'rotation' ? 'VEC4' : 'VEC3')
      .setArray(new Float32Array(track.values))
      .setBuffer(buffer);
    const sampler = doc.createAnimationSampler().setInput(input).setOutput(output).setInterpolation('LINEAR');
    const channel = doc.createAnimationChannel().setTargetNode(nodes[track.joint]).setTargetPath(track.path).setSampler(sampler);
    anim.addSampler(sampler).addChannel(channel);
  }

  const io = new NodeIO().setVertexLayout(VertexLayout.SEPARATE);
  return io.writeBinary(doc);
}
