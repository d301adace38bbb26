// A parametric humanoid on the shared skeleton: proportions, body parts, faces and hair. Each character
// (characters.mjs) sets its proportions and colours, picks its parts and adds its own details.

import * as THREE from 'three';
import {
  ModelBuilder, alongBlend, box, byHeight, capsule, cone, cylinder, ellipsoid, lathe, torus,
} from './kit.mjs';

const PI = Math.PI;

/** Joint positions from proportions. All heights in model space (feet on y = 0). */
export function makeRig(o = {}) {
  const p = {
    hipY: 0.76, hipX: 0.11, kneeY: 0.42, ankleY: 0.1,
    shoulderY: 1.3, shoulderX: 0.25, neckLen: 0.08,
    upperArm: 0.27, foreArm: 0.25, armSpread: 0.2, foreSpread: 0.1,
    lean: 0, ...o,
  };
  const armJoint = (side) => {
    const s = side === 'L' ? 1 : -1;
    const up = [s * p.shoulderX, p.shoulderY, 0];
    const fore = [up[0] + s * p.upperArm * Math.sin(p.armSpread), up[1] - p.upperArm * Math.cos(p.armSpread), 0.0];
    const hand = [fore[0] + s * p.foreArm * Math.sin(p.foreSpread), fore[1] - p.foreArm * Math.cos(p.foreSpread), 0.02];
    return { up, fore, hand };
  };
  const L = armJoint('L');
  const R = armJoint('R');
  const neckY = p.shoulderY + 0.03;
  const joints = {
    root: [0, 0, 0],
    hips: [0, p.hipY + 0.04, 0],
    spine: [0, p.hipY + 0.16, 0],
    chest: [0, p.shoulderY - 0.2, 0],
    neck: [0, neckY, p.lean * 0.5],
    head: [0, neckY + p.neckLen, p.lean],
    upperarm_L: L.up, forearm_L: L.fore, hand_L: L.hand,
    upperarm_R: R.up, forearm_R: R.fore, hand_R: R.hand,
    thigh_L: [p.hipX, p.hipY, 0], shin_L: [p.hipX, p.kneeY, 0.01], foot_L: [p.hipX, p.ankleY, 0],
    thigh_R: [-p.hipX, p.hipY, 0], shin_R: [-p.hipX, p.kneeY, 0.01], foot_R: [-p.hipX, p.ankleY, 0],
  };
  return { joints, p };
}

const add3 = (a, b) => [a[0] + b[0], a[1] + b[1], a[2] + b[2]];
const lerp3 = (a, b, t) => [a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t];
export { add3, lerp3 };

export class Humanoid {
  constructor(rigOptions = {}, look = {}) {
    const { joints, p } = makeRig(rigOptions);
    this.j = joints;
    this.p = p;
    this.b = new ModelBuilder(joints);
    this.look = {
      skin: '#e0a77c', skinShade: '#c98b62', hair: '#3b2a1e', eye: '#2b1d14', mouth: '#5a2320', ...look,
    };
    this.headR = look.headR ?? [0.2, 0.215, 0.195];
    this.headC = add3(joints.head, [0, this.headR[1] * 0.92, 0.01]);
  }

  add(geometry, color, skin, metal = false) {
    this.b.add(geometry, { color, skin, metal });
    return this;
  }

  pair(geometry, color, skin, metal = false) {
    this.b.addPair(geometry, { color, skin, metal });
    return this;
  }

  /** A point on (or `out` above) the head's surface at yaw (0 = front, + toward the left side) and pitch. */
  headPoint(yaw, pitch, out = 0) {
    const [rx, ry, rz] = this.headR;
    const c = this.headC;
    const x = Math.sin(yaw) * Math.cos(pitch);
    const y = Math.sin(pitch);
    const z = Math.cos(yaw) * Math.cos(pitch);
    return [c[0] + x * (rx + out), c[1] + y * (ry + out), c[2] + z * (rz + out)];
  }

  // -------------------------------------------------------------------------------------------------
  // Body

  headShape({ color = this.look.skin, neck = true, neckR = 0.055 } = {}) {
    this.add(ellipsoid(this.headC, this.headR, { seg: [20, 14] }), color, 'head');
    if (neck) this.add(cylinder(add3(this.j.neck, [0, -0.06, 0]), add3(this.j.head, [0, 0.06, 0]), neckR, neckR * 0.95, { seg: 10 }), color, 'neck');
    return this;
  }

  /** Ears on both sides. */
  ears({ color = this.look.skin, size = 1 } = {}) {
    const pt = this.headPoint(PI / 2, 0.02, -0.01);
    this.pair(ellipsoid(pt, [0.022 * size, 0.04 * size, 0.03 * size], { seg: [8, 6] }), color, 'head');
    return this;
  }

  /**
   * Torso from waist to shoulders as an oval lathe. `profile` is [[radius, y], ...]; defaults follow
   * the rig, widened by `width`. `depth` squashes front to back; `color` may be a function of position.
   */
  torso({ color, profile, depth = 0.62, width = 1, seg = 20 } = {}) {
    const { hipY, shoulderY } = this.p;
    const w = width;
    const prof = profile ?? [
      [0.0, hipY + 0.02], [0.17 * w, hipY + 0.03], [0.18 * w, hipY + 0.12], [0.195 * w, hipY + 0.25],
      [0.23 * w, shoulderY - 0.16], [0.24 * w, shoulderY - 0.07], [0.19 * w, shoulderY + 0.01], [0.08 * w, shoulderY + 0.05], [0.0, shoulderY + 0.06],
    ];
    this.torsoProfile = prof;
    this.torsoDepth = depth;
    this.add(lathe(prof, { scale: [1, 1, depth], seg }), color, this.torsoSkin());
    return this;
  }

  /** Skinning of anything worn on the trunk: blended from the hips up to the chest by height. */
  torsoSkin() {
    const { hipY, shoulderY } = this.p;
    return byHeight([['hips', hipY + 0.05], ['spine', hipY + 0.2], ['chest', shoulderY - 0.15]]);
  }

  /** The torso's half-width at height y (from its profile). */
  radiusAt(y) {
    const prof = this.torsoProfile;
    for (let i = 0; i < prof.length - 1; i++) {
      const [r0, y0] = prof[i];
      const [r1, y1] = prof[i + 1];
      if (y >= y0 && y <= y1) return r0 + ((r1 - r0) * (y - y0)) / (y1 - y0 || 1);
    }
    return 0;
  }

  /** A band around the torso between heights y0 and y1 (belts, hems, stripes). */
  band(y0, y1, color, { out = 0.008, metal = false, seg = 20 } = {}) {
    const ra = this.radiusAt(y0) + out;
    const rb = this.radiusAt(y1) + out;
    const d = this.torsoDepth;
    const g = cylinder([0, y0, 0], [0, y1, 0], ra, rb, { seg, squash: [1, (ra * d + out) / ra] });
    this.add(g, color, this.torsoSkin(), metal);
    return this;
  }

  /** A point on the front of the torso at height y, x across, `out` above the surface. */
  chestPoint(x, y, out = 0) {
    const r = this.radiusAt(y);
    if (!(r > 0)) throw new Error(`chestPoint: no torso at height ${y}`);
    const t = Math.min(Math.abs(x) / r, 0.98);
    return [x, y, r * this.torsoDepth * Math.sqrt(1 - t * t) + out];
  }

  /** Pelvis / seat of the trousers. */
  pelvis({ color, width = 0.37, height = 0.2, depth = 0.22 } = {}) {
    const { hipY } = this.p;
    this.add(box([0, hipY + 0.04, -0.01], [width, height, depth], { round: 0.09 }), color, 'hips');
    return this;
  }

  /**
   * Arms: `sleeve` colour of the upper arm, `cuff` how far the sleeve runs ("short", "long"),
   * `hand` colour of hands. `thick` scales the limbs.
   */
  arms({ sleeve, forearm, hand = this.look.skin, cuff = 'long', thick = 1, shoulder = true, handSize = 1 } = {}) {
    const j = this.j;
    const r = 0.064 * thick;
    if (shoulder) this.pair(ellipsoid(add3(j.upperarm_L, [-0.01, -0.005, 0]), [r * 1.2, r * 1.15, r * 1.15], { seg: [12, 8] }), sleeve, 'upperarm_L');
    if (cuff === 'short') {
      const mid = lerp3(j.upperarm_L, j.forearm_L, 0.55);
      this.pair(capsule(j.upperarm_L, mid, r * 1.22, r * 1.15), sleeve, 'upperarm_L');
      this.pair(capsule(mid, j.forearm_L, r * 0.92, r * 0.85), hand, 'upperarm_L');
      this.pair(capsule(j.forearm_L, j.hand_L, r * 0.85, r * 0.72), forearm ?? hand, 'forearm_L');
    } else {
      this.pair(capsule(j.upperarm_L, j.forearm_L, r * 1.1, r * 0.98), sleeve, 'upperarm_L');
      this.pair(capsule(j.forearm_L, j.hand_L, r * 0.98, r * 0.85), forearm ?? sleeve, 'forearm_L');
    }
    // Hand: a mitten shape below the wrist.
    const dir = new THREE.Vector3(...j.hand_L).sub(new THREE.Vector3(...j.forearm_L)).normalize();
    const c = add3(j.hand_L, [dir.x * 0.05, dir.y * 0.05, 0.005]);
    this.pair(ellipsoid(c, [0.048 * thick * handSize, 0.065 * handSize, 0.058 * thick * handSize], { seg: [10, 8], rot: [0, 0, Math.atan2(dir.x, -dir.y)] }), hand, 'hand_L');
    // Thumb toward the front.
    this.pair(ellipsoid(add3(c, [-0.012, 0.012, 0.038 * handSize]), [0.016, 0.03, 0.016].map((x) => x * handSize), { seg: [6, 5], rot: [0.5, 0, 0] }), hand, 'hand_L');
    return this;
  }

  /**
   * Legs: `pants` colour; `shorts` ends the trousers above the knee; `shin` colour of the lower leg
   * (bare skin under shorts by default); `cuffColor` a turned-up hem above the shoe.
   */
  legs({ pants, shorts = false, shin, thick = 1, cuffColor } = {}) {
    const j = this.j;
    const r = 0.085 * thick;
    if (shorts) {
      const end = lerp3(j.thigh_L, j.shin_L, 0.6);
      this.pair(capsule(j.thigh_L, end, r * 1.18, r * 1.1), pants, 'thigh_L');
      this.pair(capsule(end, j.shin_L, r * 0.88, r * 0.78), shin ?? this.look.skin, 'thigh_L');
      this.pair(capsule(j.shin_L, add3(j.foot_L, [0, 0.02, 0]), r * 0.8, r * 0.62), shin ?? this.look.skin, 'shin_L');
    } else {
      this.pair(capsule(j.thigh_L, j.shin_L, r * 1.12, r * 0.9), pants,
        alongBlend(j.thigh_L, j.shin_L, [['thigh_L', 0.85], ['shin_L', 1.05]]));
      this.pair(capsule(j.shin_L, add3(j.foot_L, [0, 0.03, 0]), r * 0.9, r * 0.75), shin ?? pants, 'shin_L');
      if (cuffColor) this.pair(cylinder(add3(j.foot_L, [0, 0.02, 0]), add3(j.foot_L, [0, 0.07, 0]), r * 0.85, r * 0.8), cuffColor, 'shin_L');
    }
    return this;
  }

  /** Shoes: rounded boxes from heel to toe, with a sole. */
  shoes({ color, sole = '#f2f2f2', len = 0.27, width = 0.13, height = 0.11, toe = 0.06, lace } = {}) {
    const f = this.j.foot_L;
    const c = [f[0], height / 2 + 0.012, f[2] + toe];
    this.pair(box(c, [width, height, len], { round: 0.045 }), color, 'foot_L');
    this.pair(box([f[0], 0.012, f[2] + toe], [width + 0.012, 0.024, len + 0.012], { round: 0.01 }), sole, 'foot_L');
    if (lace) this.pair(box([f[0], height + 0.005, f[2] + toe + 0.04], [width * 0.55, 0.014, len * 0.4], { round: 0.006 }), lace, 'foot_L');
    return this;
  }

  // -------------------------------------------------------------------------------------------------
  // Face

  /**
   * Eyes, brows, nose and mouth. `eyeY` pitch of the eyes; `gap` yaw between them; `mouth` one of
   * "smile", "grin", "flat", "frown", "open", or null; `brow` colour (null for none) and `browTilt`.
   */
  face({
    eyeY = 0.05, gap = 0.36, eyeSize = 1, pupil = this.look.eye, white = '#ffffff', brow = this.look.hair,
    browTilt = 0, browY = 0.3, mouth = 'smile', mouthColor = this.look.mouth, nose = true, noseSize = 1,
    noseColor = this.look.skinShade, mouthY = -0.36, mouthW = 1, lashes = null, eyeShape = 1,
  } = {}) {
    const es = eyeSize;
    for (const s of [1, -1]) {
      const yaw = s * gap;
      const e = this.headPoint(yaw, eyeY, -0.012);
      const rot = [-eyeY * 0.8, yaw, 0];
      this.add(ellipsoid(e, [0.034 * es, 0.042 * es * eyeShape, 0.02], { rot, seg: [12, 8] }), white, 'head');
      const pp = this.headPoint(yaw * 0.94, eyeY - 0.01, 0.004);
      this.add(ellipsoid(pp, [0.02 * es, 0.026 * es * eyeShape, 0.012], { rot, seg: [10, 6] }), pupil, 'head');
      const hl = this.headPoint(yaw * 0.88, eyeY + 0.04 * es, 0.012);
      this.add(ellipsoid(hl, [0.0065 * es, 0.0065 * es, 0.004], { rot, seg: [6, 4] }), '#ffffff', 'head');
      if (brow) {
        const bp = this.headPoint(yaw, eyeY + browY * es * 0.75, 0.0);
        this.add(box(bp, [0.062 * es, 0.016, 0.02], { rot: [-0.3, yaw, s * browTilt], round: 0.007 }), brow, 'head');
      }
      if (lashes) {
        const lp = this.headPoint(yaw * 1.18, eyeY + 0.1 * es, -0.004);
        this.add(box(lp, [0.03, 0.01, 0.015], { rot: [0, yaw, s * 0.5], round: 0.004 }), lashes, 'head');
      }
    }
    if (nose) {
      const np = this.headPoint(0, -0.1, -0.01);
      this.add(ellipsoid(np, [0.022 * noseSize, 0.026 * noseSize, 0.026 * noseSize], { seg: [8, 6] }), noseColor, 'head');
    }
    if (mouth) this.mouth(mouth, { color: mouthColor, pitch: mouthY, width: mouthW });
    return this;
  }

  mouth(kind, { color = this.look.mouth, pitch = -0.36, width = 1 } = {}) {
    const m = this.headPoint(0, pitch, -0.006);
    const rot = [-pitch * 0.9, 0, 0];
    if (kind === 'smile' || kind === 'frown') {
      // A short arc, its middle on the face at the mouth's pitch.
      const arc = PI * 0.5;
      const R = 0.05 * width;
      const up = kind === 'smile' ? 1 : -1;
      const spin = up > 0 ? -PI / 2 - arc / 2 : PI / 2 - arc / 2;
      const mm = this.headPoint(0, pitch, 0.002);
      const c = [mm[0], mm[1] + up * R * Math.cos(pitch), mm[2] - up * R * Math.sin(pitch)];
      this.add(torus(c, R, 0.009, { rot: [-pitch, 0, spin], arc, seg: [5, 10] }), color, 'head');
    } else if (kind === 'grin') {
      this.add(ellipsoid(m, [0.05 * width, 0.022, 0.014], { rot, seg: [12, 6] }), color, 'head');
      this.add(box(add3(m, [0, 0.008, 0.009]), [0.07 * width, 0.012, 0.01], { rot, round: 0.004 }), '#ffffff', 'head');
    } else if (kind === 'open') {
      this.add(ellipsoid(m, [0.03 * width, 0.028, 0.014], { rot, seg: [10, 6] }), color, 'head');
    } else {
      this.add(capsule(add3(m, [-0.035 * width, 0, 0]), add3(m, [0.035 * width, 0, 0]), 0.008, 0.008, { seg: 6, rings: 2 }), color, 'head');
    }
    return this;
  }

  // -------------------------------------------------------------------------------------------------
  // Hair and headgear

  /**
   * A shell over the skull, `out` above the head's surface, whose edge lies at pitch `front` over the
   * face and at pitch `back` at the nape (radians; negative is below the eyes' level).
   */
  skullShell(front, back, out) {
    const thetaLen = PI / 2 - (front + back) / 2;
    const tilt = (front - back) / 2;
    const [rx, ry, rz] = this.headR;
    const g = new THREE.SphereGeometry(1, 22, 9, 0, PI * 2, 0, thetaLen);
    g.deleteAttribute('uv');
    g.rotateX(-tilt);
    g.scale(rx + out, ry + out, rz + out);
    g.translate(...this.headC);
    return g;
  }

  /** Hair over the skull: hairline at pitch `front` over the face, `back` at the nape. */
  hairCap({ color = this.look.hair, out = 0.012, front = 0.45, back = -0.6 } = {}) {
    this.add(this.skullShell(front, back, out), color, 'head');
    return this;
  }

  /** A brimmed or peaked cap; `peak` yaw of the peak (0 front, π back). */
  baseballCap({ color, peakColor = color, peak = 0, badge, out = 0.02, metalBadge = false } = {}) {
    const [rx, ry, rz] = this.headR;
    const c = add3(this.headC, [0, 0.02, 0]);
    this.add(ellipsoid(c, [rx + out, ry * 0.9 + out, rz + out], { theta: [0, PI * 0.45], seg: [18, 6] }), color, 'head');
    const pp = add3(c, [Math.sin(peak) * (rz * 0.95), 0.022, Math.cos(peak) * (rz * 0.95)]);
    this.add(box(pp, [0.2, 0.016, 0.14], { rot: [0.12, peak, 0], round: 0.008 }), peakColor, 'head');
    if (badge) this.add(ellipsoid(this.headPoint(0, 0.62, 0.02), [0.026, 0.026, 0.01], { rot: [-0.55, 0, 0], seg: [10, 6] }), badge, 'head', metalBadge);
    return this;
  }

  // -------------------------------------------------------------------------------------------------
  // Accessories

  /** Glasses: rings round the eyes, a bridge and temples. `round` frames or rectangular ones. */
  glasses({ color = '#1b1b1b', lens, metal = false, eyeY = 0.05, gap = 0.36, size = 1, thick = 1, shape = 'round' } = {}) {
    for (const s of [1, -1]) {
      const e = this.headPoint(s * gap, eyeY, 0.022);
      const rot = [-eyeY * 0.8, s * gap, 0];
      if (shape === 'round') {
        this.add(torus(e, 0.052 * size, 0.008 * thick, { rot, seg: [5, 16] }), color, 'head', metal);
      } else {
        const w = 0.115 * size;
        const hh = 0.082 * size;
        const t = 0.016 * thick;
        this.add(box(add3(e, [0, hh / 2, 0]), [w, t, t], { rot, round: 0.004 }), color, 'head', metal);
        this.add(box(add3(e, [0, -hh / 2, 0]), [w, t, t], { rot, round: 0.004 }), color, 'head', metal);
        this.add(box(add3(e, [Math.cos(s * gap) * w / 2, 0, -Math.sin(s * gap) * w / 2]), [t, hh, t], { rot, round: 0.004 }), color, 'head', metal);
        this.add(box(add3(e, [-Math.cos(s * gap) * w / 2, 0, Math.sin(s * gap) * w / 2]), [t, hh, t], { rot, round: 0.004 }), color, 'head', metal);
      }
      if (lens) this.add(ellipsoid(add3(e, [0, 0, -0.004]), [0.048 * size, 0.04 * size, 0.008], { rot, seg: [10, 6] }), lens, 'head');
      const side = this.headPoint(s * 1.35, eyeY + 0.02, 0.012);
      const front = this.headPoint(s * (gap + 0.32), eyeY + 0.02, 0.02);
      this.add(capsule(front, side, 0.007 * thick, 0.007 * thick, { seg: 5, rings: 1 }), color, 'head', metal);
    }
    const b = this.headPoint(0, eyeY + 0.03, 0.03);
    this.add(capsule(add3(b, [-0.03, 0, 0]), add3(b, [0.03, 0, 0]), 0.007 * thick, 0.007 * thick, { seg: 5, rings: 1 }), color, 'head', metal);
    return this;
  }

  /** A moustache of two rounded lobes under the nose. */
  moustache({ color = this.look.hair, size = 1, droop = 0.25 } = {}) {
    for (const s of [1, -1]) {
      const p = this.headPoint(s * 0.12 * size, -0.22, 0.008);
      this.add(ellipsoid(p, [0.05 * size, 0.022 * size, 0.022], { rot: [0.2, s * 0.2, -s * droop], seg: [10, 6] }), color, 'head');
    }
    return this;
  }

  /** A full beard over jaw and chin; `length` how far it hangs below the chin. */
  beard({ color = this.look.hair, length = 0.1, width = 1, depth = 1 } = {}) {
    const [rx, ry, rz] = this.headR;
    const c = add3(this.headC, [0, -ry * 0.45, rz * 0.22]);
    this.add(ellipsoid(c, [rx * 0.98 * width, ry * 0.6 + length * 0.5, rz * 0.85 * depth], {
      theta: [PI * 0.3, PI * 0.7], rot: [0.25, 0, 0], seg: [18, 10],
    }), color, 'head');
    const chin = this.headPoint(0, -0.95, 0.0);
    this.add(ellipsoid(add3(chin, [0, -length * 0.45, 0.02]), [rx * 0.7 * width, length * 0.6 + 0.04, rz * 0.5 * depth], { seg: [14, 10] }), color, 'head');
    return this;
  }

  /** Something held in a hand: the shape is given in hand space, offset from the hand joint. */
  held(side, geometry, color, metal = false) {
    return this.add(geometry, color, side === 'L' ? 'hand_L' : 'hand_R', metal);
  }

  /** The point below the wrist where the palm is. */
  palm(side) {
    const j = this.j;
    const s = side === 'L' ? 'L' : 'R';
    const wrist = j[`hand_${s}`];
    const fore = j[`forearm_${s}`];
    const d = new THREE.Vector3(...wrist).sub(new THREE.Vector3(...fore)).normalize();
    return add3(wrist, [d.x * 0.06, d.y * 0.06, 0.01]);
  }
}

export { PI, box, byHeight, capsule, cone, cylinder, ellipsoid, lathe, torus, alongBlend };
