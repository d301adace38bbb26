// The 19 characters of TAVU. Each design returns the built humanoid and its idle options (constant pose
// offsets per joint, motion scale). Colours are sRGB hex. The model faces +z; its left is +x.

import {
  Humanoid, PI, add3, box, byHeight, capsule, cone, cylinder, ellipsoid, lathe, lerp3, torus,
} from './body.mjs';

// ---------------------------------------------------------------------------------------------------
// Common

function oxu() {
  const h = new Humanoid({}, { skin: '#e8b08a', skinShade: '#d18f68', hair: '#5a3418' });
  const jacket = '#f07a1a';
  h.headShape().ears().face({ mouth: 'smile' });
  h.hairCap({ front: 0.5, back: -0.5 });
  for (const [yaw, s] of [[-0.35, 1], [0, 1.1], [0.35, 1]]) {
    h.add(ellipsoid(h.headPoint(yaw, 0.62, 0.01), [0.06 * s, 0.035, 0.05], { rot: [0.5, yaw, 0], seg: [10, 6] }), h.look.hair, 'head');
  }
  h.torso({ color: jacket });
  h.band(h.p.hipY + 0.06, h.p.hipY + 0.12, '#c85e0c');
  const zip = h.chestPoint(0, 1.0, 0.004);
  h.add(box(add3(zip, [0, 0.04, 0]), [0.03, 0.42, 0.02], { rot: [-0.08, 0, 0], round: 0.008 }), '#fafafa', h.torsoSkin());
  h.pelvis({ color: '#27365a' });
  h.arms({ sleeve: jacket });
  h.legs({ pants: '#27365a' });
  h.shoes({ color: '#ffffff', sole: '#f07a1a', lace: '#f07a1a' });
  // Backpack with straps over the shoulders.
  h.add(box([0, 1.06, -0.2], [0.32, 0.4, 0.15], { round: 0.05 }), '#2f6b45', 'chest');
  h.add(box([0, 0.93, -0.28], [0.24, 0.12, 0.05], { round: 0.02 }), '#24553a', 'chest');
  h.pair(box([0.12, 1.32, -0.03], [0.05, 0.03, 0.26], { round: 0.012 }), '#24553a', 'chest');
  h.pair(box([0.13, 1.16, 0.13], [0.05, 0.26, 0.025], { rot: [0.12, 0, 0], round: 0.01 }), '#24553a', 'chest');
  return { human: h, idle: {} };
}

function kid() {
  const h = new Humanoid(
    { hipY: 0.5, hipX: 0.08, kneeY: 0.28, ankleY: 0.07, shoulderY: 0.9, shoulderX: 0.17, upperArm: 0.18, foreArm: 0.17, neckLen: 0.05 },
    { skin: '#f0c09a', skinShade: '#e09e78', hair: '#7a4a1e', headR: [0.2, 0.205, 0.19] },
  );
  h.headShape({ neckR: 0.045 }).ears().face({ mouth: 'grin', eyeSize: 1.15, gap: 0.38 });
  // Freckles.
  for (const [yaw, pitch] of [[0.42, -0.12], [0.5, -0.16], [0.46, -0.2], [-0.42, -0.12], [-0.5, -0.16], [-0.46, -0.2]]) {
    h.add(ellipsoid(h.headPoint(yaw, pitch, 0.0), [0.008, 0.008, 0.004], { rot: [0, yaw, 0], seg: [5, 4] }), '#b8683e', 'head');
  }
  h.hairCap({ front: 0.3, back: -0.45 });
  // Red cap worn backwards.
  h.baseballCap({ color: '#d7262e', peakColor: '#b51d24', peak: PI, out: 0.022 });
  h.add(ellipsoid(h.headPoint(0, 0.45, 0.03), [0.03, 0.03, 0.012], { rot: [-0.45, 0, 0], seg: [8, 5] }), '#ffffff', 'head');
  // Striped T-shirt.
  const { hipY, shoulderY } = h.p;
  const prof = [
    [0, hipY + 0.02], [0.13, hipY + 0.03], [0.135, hipY + 0.12], [0.14, hipY + 0.2],
    [0.165, shoulderY - 0.1], [0.17, shoulderY - 0.04], [0.13, shoulderY + 0.01], [0.05, shoulderY + 0.04], [0, shoulderY + 0.045],
  ];
  h.torso({ color: '#2f7dd8', profile: prof, depth: 0.7 });
  for (let y = hipY + 0.08; y < shoulderY - 0.05; y += 0.085) h.band(y, y + 0.04, '#ffd23f', { out: 0.004 });
  h.pelvis({ color: '#4a78b5', width: 0.28, height: 0.14, depth: 0.18 });
  h.arms({ sleeve: '#2f7dd8', cuff: 'short', thick: 0.8 });
  h.legs({ pants: '#4a78b5', shorts: true, thick: 0.8, shin: h.look.skin });
  h.pair(cylinder(add3(h.j.foot_L, [0, 0.02, 0]), add3(h.j.foot_L, [0, 0.09, 0]), 0.052, 0.05), '#ffffff', 'shin_L');
  h.shoes({ color: '#37b24d', sole: '#ffffff', lace: '#ffffff', len: 0.22, width: 0.11, height: 0.09, toe: 0.05 });
  return { human: h, idle: { head: [0.06, 0, 0] } };
}

function jogger() {
  const h = new Humanoid({ shoulderX: 0.24, armSpread: 0.22 }, { skin: '#8d5a3b', skinShade: '#754830', hair: '#1d1410', mouth: '#3d1a14' });
  h.headShape().ears().face({ mouth: 'smile', browTilt: 0.1 });
  h.hairCap({ front: 0.55, back: -0.4, out: 0.01 });
  // Red sweatband round the forehead.
  h.add(torus(add3(h.headC, [0, 0.08, 0]), 0.196, 0.022, { rot: [PI / 2 + 0.12, 0, 0], scale: [1.02, 0.98, 1], seg: [6, 24] }), '#e63946', 'head');
  // Headphones band and cups.
  h.add(torus(add3(h.headC, [0, 0.03, -0.01]), 0.222, 0.014, { rot: [0, PI / 2, 0], arc: PI, seg: [5, 16] }), '#222831', 'head');
  h.pair(ellipsoid(h.headPoint(PI / 2, 0.0, 0.02), [0.028, 0.05, 0.045], { seg: [10, 8] }), '#222831', 'head');
  // Neon running vest over bare arms.
  const vest = '#b7f72a';
  h.torso({ color: vest });
  h.band(h.p.shoulderY - 0.32, h.p.shoulderY - 0.26, '#1d1d1d', { out: 0.005 });
  const num = h.chestPoint(0, 1.04, 0.006);
  h.add(box(num, [0.17, 0.13, 0.02], { rot: [-0.05, 0, 0], round: 0.01 }), '#ffffff', h.torsoSkin());
  h.add(box(add3(num, [0, 0, 0.01]), [0.06, 0.08, 0.01], { round: 0.004 }), '#1d1d1d', h.torsoSkin());
  h.pelvis({ color: '#1d1d1d' });
  h.arms({ sleeve: h.look.skin, shoulder: false, thick: 0.95 });
  h.pair(ellipsoid(add3(h.j.upperarm_L, [-0.015, 0.0, 0]), [0.075, 0.06, 0.07], { seg: [10, 6] }), vest, 'chest');
  // Wristbands.
  h.pair(cylinder(lerp3(h.j.forearm_L, h.j.hand_L, 0.72), lerp3(h.j.forearm_L, h.j.hand_L, 0.95), 0.06, 0.058), '#e63946', 'forearm_L');
  h.legs({ pants: '#1d1d1d', shorts: true, shin: h.look.skin });
  h.pair(cylinder(add3(h.j.foot_L, [0, 0.03, 0]), add3(h.j.foot_L, [0, 0.08, 0]), 0.06, 0.057), '#ffffff', 'shin_L');
  h.shoes({ color: '#ff7b00', sole: '#ffffff', lace: '#1d1d1d' });
  return { human: h, idle: { chest: [0.03, 0, 0] } };
}

function mom() {
  const h = new Humanoid(
    { shoulderX: 0.22, hipX: 0.095, armSpread: 0.16 },
    { skin: '#f1c6a5', skinShade: '#dca584', hair: '#8c3b1d', mouth: '#c2334d', headR: [0.19, 0.21, 0.185] },
  );
  h.headShape({ neckR: 0.05 }).face({ mouth: 'smile', lashes: '#2b1d14', noseSize: 0.8, browY: 0.34 });
  // Long wavy hair: a cap, a fall down the back and locks framing the face.
  h.hairCap({ front: 0.55, back: -1.0, out: 0.02 });
  h.add(ellipsoid(add3(h.headC, [0, -0.2, -0.08]), [0.21, 0.26, 0.12], { seg: [16, 10] }), h.look.hair, byHeight([['chest', 1.3], ['head', 1.42]]));
  h.pair(capsule(h.headPoint(0.95, 0.2, 0.02), add3(h.headPoint(1.05, -0.6, 0.03), [0.03, -0.14, -0.02]), 0.06, 0.05), h.look.hair, byHeight([['chest', 1.3], ['head', 1.42]]));
  h.add(ellipsoid(h.headPoint(0.3, 0.72, 0.02), [0.13, 0.05, 0.08], { rot: [0.7, 0.35, 0.25], seg: [12, 6] }), h.look.hair, 'head');
  // Earrings.
  h.pair(ellipsoid(h.headPoint(PI / 2, -0.3, 0.0), [0.016, 0.016, 0.016], { seg: [8, 6] }), '#ffd24a', 'head', true);
  // Dress: fitted top, belted waist, flared skirt to the knees.
  const dress = '#8e3bb5';
  const { hipY, shoulderY } = h.p;
  h.torso({
    color: dress,
    profile: [
      [0, hipY + 0.1], [0.15, hipY + 0.11], [0.155, hipY + 0.2], [0.2, shoulderY - 0.16], [0.215, shoulderY - 0.07],
      [0.17, shoulderY + 0.01], [0.07, shoulderY + 0.05], [0, shoulderY + 0.06],
    ],
  });
  h.band(hipY + 0.18, hipY + 0.23, '#2e1440', { out: 0.006 });
  h.add(lathe([[0.0, 0.36], [0.3, 0.36], [0.27, 0.5], [0.22, 0.7], [0.17, hipY + 0.2], [0.0, hipY + 0.22]], { scale: [1, 1, 0.8], seg: 22 }), dress, 'hips');
  h.add(lathe([[0.3, 0.36], [0.305, 0.37], [0.3, 0.4], [0.296, 0.4]], { scale: [1, 1, 0.8], seg: 22 }), '#ffffff', 'hips');
  // White collar.
  h.pair(box(h.chestPoint(0.06, shoulderY - 0.015, 0.01), [0.1, 0.02, 0.07], { rot: [0.25, 0.3, -0.3], round: 0.01 }), '#ffffff', 'chest');
  h.arms({ sleeve: dress, cuff: 'short', thick: 0.85, handSize: 0.9 });
  h.legs({ pants: h.look.skin, shin: h.look.skin, thick: 0.8 });
  h.shoes({ color: '#c2334d', sole: '#7a1d2e', len: 0.22, width: 0.1, height: 0.08, toe: 0.05 });
  // Handbag hanging from the left forearm.
  const bag = add3(h.j.forearm_L, [0.07, -0.14, 0.02]);
  h.add(box(bag, [0.08, 0.16, 0.2], { round: 0.03 }), '#f08fb4', 'forearm_L');
  h.add(torus(add3(bag, [0, 0.08, 0]), 0.065, 0.008, { rot: [0, PI / 2, 0], arc: PI, seg: [5, 12] }), '#b5557e', 'forearm_L');
  h.add(ellipsoid(add3(bag, [0.042, 0.02, 0]), [0.006, 0.018, 0.018], { seg: [6, 6] }), '#ffd24a', 'forearm_L', true);
  return { human: h, idle: { forearm_L: [-0.5, 0, 0.1] } };
}

// ---------------------------------------------------------------------------------------------------
// Rare

function gorvu() {
  const h = new Humanoid(
    { hipY: 0.72, hipX: 0.15, kneeY: 0.4, shoulderY: 1.34, shoulderX: 0.38, upperArm: 0.32, foreArm: 0.3, armSpread: 0.3, foreSpread: 0.18, neckLen: 0.06, lean: 0.1 },
    { skin: '#7fa35a', skinShade: '#6a8c48', hair: '#3b2f1e', eye: '#1d1208', mouth: '#3b2216', headR: [0.2, 0.195, 0.195] },
  );
  const { hipY, shoulderY } = h.p;
  h.torso({
    color: h.look.skin,
    depth: 0.7,
    profile: [
      [0, hipY + 0.02], [0.24, hipY + 0.03], [0.27, hipY + 0.15], [0.3, hipY + 0.3], [0.38, shoulderY - 0.14],
      [0.4, shoulderY - 0.05], [0.3, shoulderY + 0.05], [0.12, shoulderY + 0.1], [0, shoulderY + 0.11],
    ],
  });
  h.headShape({ neckR: 0.11 });
  // Heavy brow, small eyes, underbite with tusks.
  h.face({ eyeSize: 0.75, gap: 0.34, eyeY: 0.1, brow: '#4e6b34', browTilt: -0.35, browY: 0.35, mouth: 'flat', noseSize: 1.5, mouthY: -0.45, mouthW: 1.3 });
  h.add(ellipsoid(h.headPoint(0, -0.55, -0.06), [0.13, 0.07, 0.1], { seg: [12, 8] }), h.look.skinShade, 'head');
  h.pair(cone(h.headPoint(0.28, -0.52, 0.01), 0.024, 0.09, { rot: [-0.1, 0, -0.15], seg: 6 }), '#f3ead2', 'head');
  // Pointed ears.
  h.pair(cone(h.headPoint(PI / 2, 0.1, -0.02), 0.04, 0.13, { rot: [0, 0, -1.2], seg: 8, scale: [1, 1, 0.5] }), h.look.skin, 'head');
  // A tuft of hair.
  h.add(ellipsoid(h.headPoint(0, 1.2, 0.0), [0.05, 0.05, 0.08], { seg: [8, 6] }), h.look.hair, 'head');
  // Fur mantle over the shoulders and a belted loincloth.
  h.add(ellipsoid([0, shoulderY - 0.02, -0.03], [0.46, 0.13, 0.3], { seg: [18, 10] }), '#8a6a4a', 'chest');
  h.add(ellipsoid(add3(h.j.upperarm_L, [0.04, 0.05, 0]), [0.14, 0.1, 0.14], { seg: [12, 8] }), '#9c7b58', 'chest');
  h.band(hipY + 0.1, hipY + 0.18, '#5a3a22', { out: 0.01 });
  h.add(ellipsoid(h.chestPoint(0, hipY + 0.14, 0.02), [0.05, 0.045, 0.02], { seg: [10, 6] }), '#b8b8c0', 'hips', true);
  h.pelvis({ color: '#6b4a2e', width: 0.52, height: 0.24, depth: 0.3 });
  h.add(box([0, hipY - 0.08, 0.12], [0.22, 0.24, 0.04], { rot: [-0.1, 0, 0], round: 0.015 }), '#6b4a2e', 'hips');
  h.arms({ sleeve: h.look.skin, thick: 1.7, shoulder: false, handSize: 1.5 });
  h.pair(cylinder(lerp3(h.j.forearm_L, h.j.hand_L, 0.55), lerp3(h.j.forearm_L, h.j.hand_L, 0.9), 0.1, 0.095), '#5a3a22', 'forearm_L');
  h.legs({ pants: h.look.skin, thick: 1.5 });
  // Bare feet.
  h.pair(ellipsoid(add3(h.j.foot_L, [0, -0.04, 0.07]), [0.09, 0.06, 0.15], { seg: [12, 8] }), h.look.skinShade, 'foot_L');
  return { human: h, idle: { chest: [0.1, 0, 0], neck: [-0.16, 0, 0], head: [-0.05, 0, 0] } };
}

function tolb() {
  const h = new Humanoid(
    { hipY: 0.52, hipX: 0.13, kneeY: 0.3, ankleY: 0.08, shoulderY: 1.16, shoulderX: 0.3, upperArm: 0.22, foreArm: 0.21, armSpread: 0.45, foreSpread: 0.3, neckLen: 0.03 },
    { skin: '#f3c4a0', skinShade: '#e0a07a', hair: '#3a2a20', mouth: '#8a2f2a', headR: [0.2, 0.2, 0.19] },
  );
  const { hipY, shoulderY } = h.p;
  // A round baker: big belly, white jacket, apron, tall chef's hat.
  h.torso({
    color: '#f7f7f2',
    depth: 0.85,
    profile: [
      [0, hipY - 0.02], [0.25, hipY], [0.36, hipY + 0.18], [0.38, hipY + 0.32], [0.34, shoulderY - 0.12],
      [0.27, shoulderY - 0.02], [0.12, shoulderY + 0.06], [0, shoulderY + 0.08],
    ],
  });
  // Apron over the belly and buttons.
  const apron = h.torsoProfile.filter(([, y]) => y > hipY - 0.01 && y < shoulderY - 0.1).map(([r, y]) => [r + 0.012, y]);
  h.add(lathe(apron, { scale: [1, 1, 0.85 + 0.012 / 0.36], seg: 10, phi: [-0.75, 1.5] }), '#e85d75', h.torsoSkin());
  h.add(lathe(apron.map(([r, y]) => [r + 0.002, y]).filter(([, y]) => y > hipY + 0.3), { scale: [1, 1, 0.87], seg: 4, phi: [-0.2, 0.4] }), '#ffffff', h.torsoSkin());
  for (const y of [shoulderY - 0.1, shoulderY - 0.2]) {
    h.pair(ellipsoid(h.chestPoint(0.08, y, 0.005), [0.018, 0.018, 0.01], { seg: [6, 5] }), '#4a3020', 'chest');
  }
  // Red neckerchief.
  h.add(torus([0, shoulderY + 0.03, 0.01], 0.1, 0.03, { rot: [PI / 2 + 0.2, 0, 0], scale: [1.1, 1, 1], seg: [6, 18] }), '#d7262e', 'chest');
  h.add(cone(h.chestPoint(0, shoulderY - 0.02, -0.02), 0.05, 0.1, { rot: [PI + 0.3, 0, 0], seg: 6 }), '#d7262e', 'chest');
  h.headShape({ neck: false });
  h.ears().face({ mouth: 'smile', noseSize: 1.7, eyeSize: 0.9, mouthW: 1.1 });
  h.moustache({ color: '#3a2a20', size: 1.2, droop: 0.5 });
  h.add(ellipsoid(h.headPoint(0.55, -0.2, -0.02), [0.035, 0.028, 0.01], { rot: [0, 0.55, 0], seg: [8, 5] }), '#f09a8a', 'head');
  h.add(ellipsoid(h.headPoint(-0.55, -0.2, -0.02), [0.035, 0.028, 0.01], { rot: [0, -0.55, 0], seg: [8, 5] }), '#f09a8a', 'head');
  // Chef's hat: a band and a puffed top.
  const top = add3(h.headC, [0, h.headR[1] * 0.6, -0.01]);
  h.add(cylinder(add3(top, [0, -0.04, 0]), add3(top, [0, 0.14, 0]), 0.19, 0.2, { seg: 20 }), '#ffffff', 'head');
  h.add(ellipsoid(add3(top, [0, 0.22, 0]), [0.25, 0.14, 0.24], { seg: [18, 10] }), '#ffffff', 'head');
  h.pelvis({ color: '#3f4a5a', width: 0.46, height: 0.18, depth: 0.34 });
  h.arms({ sleeve: '#f7f7f2', thick: 1.25, cuff: 'short' });
  h.legs({ pants: '#3f4a5a', thick: 1.2 });
  h.shoes({ color: '#2a2a2a', sole: '#111111', len: 0.26, width: 0.14, height: 0.1 });
  // A rolling pin in the right hand.
  const p = h.palm('R');
  const pinA = add3(p, [0, -0.1, -0.08]);
  const pinB = add3(p, [0, 0.14, 0.1]);
  h.held('R', cylinder(pinA, pinB, 0.038, 0.038, { seg: 10 }), '#d9a566');
  h.held('R', cylinder(pinB, lerp3(pinA, pinB, 1.3), 0.016, 0.016, { seg: 6 }), '#b07d45');
  h.held('R', cylinder(lerp3(pinA, pinB, -0.3), pinA, 0.016, 0.016, { seg: 6 }), '#b07d45');
  return { human: h, idle: {} };
}

function nafe() {
  const h = new Humanoid(
    { hipY: 0.86, hipX: 0.09, kneeY: 0.48, shoulderY: 1.42, shoulderX: 0.22, upperArm: 0.3, foreArm: 0.28, armSpread: 0.22 },
    { skin: '#c9a0e6', skinShade: '#b287d2', hair: '#e9e4ff', eye: '#2a0f45', mouth: '#4a1e5c', headR: [0.17, 0.2, 0.175] },
  );
  const { hipY, shoulderY } = h.p;
  const robe = '#3d1e6d';
  const trim = '#e6b422';
  // Long robe from shoulders to the floor.
  h.torso({ color: robe, width: 0.92 });
  h.add(lathe([[0, 0.02], [0.34, 0.02], [0.3, 0.3], [0.23, 0.7], [0.19, hipY + 0.12], [0, hipY + 0.14]], { scale: [1, 1, 0.75], seg: 22 }), robe, 'hips');
  h.add(lathe([[0.345, 0.02], [0.35, 0.05], [0.34, 0.1], [0.33, 0.1]], { scale: [1, 1, 0.76], seg: 22 }), trim, 'hips');
  h.band(hipY + 0.12, hipY + 0.17, trim, { out: 0.008 });
  // A stripe of trim down the front.
  h.add(box([0, 0.5, 0.215], [0.07, 0.8, 0.02], { rot: [0.1, 0, 0], round: 0.01 }), trim, 'hips');
  h.headShape().face({ mouth: 'flat', browTilt: -0.25, eyeSize: 0.95, eyeShape: 0.8, noseSize: 0.8 });
  // Hood framing the face, with a point at the back.
  const [rx, ry, rz] = h.headR;
  h.add(ellipsoid(add3(h.headC, [0, 0.02, -0.03]), [rx + 0.05, ry + 0.05, rz + 0.05], { phi: [PI * 0.72, PI * 1.56], seg: [20, 12] }), robe, 'head');
  h.add(cone(add3(h.headC, [0, 0.12, -0.12]), 0.09, 0.22, { rot: [-2.0, 0, 0], seg: 10 }), robe, 'head');
  // Amulet.
  h.add(cylinder(h.chestPoint(0, shoulderY - 0.18, -0.005), h.chestPoint(0, shoulderY - 0.18, 0.025), 0.045, 0.045, { seg: 14 }), trim, 'chest', true);
  h.add(ellipsoid(h.chestPoint(0, shoulderY - 0.18, 0.03), [0.022, 0.022, 0.01], { seg: [8, 6] }), '#36e0c8', 'chest');
  // Wide sleeves.
  h.arms({ sleeve: robe, forearm: robe, thick: 0.9 });
  h.pair(cylinder(lerp3(h.j.forearm_L, h.j.hand_L, 0.35), lerp3(h.j.forearm_L, h.j.hand_L, 0.95), 0.07, 0.12, { seg: 14 }), robe, 'forearm_L');
  h.pair(cylinder(lerp3(h.j.forearm_L, h.j.hand_L, 0.9), lerp3(h.j.forearm_L, h.j.hand_L, 0.98), 0.118, 0.124, { seg: 14 }), trim, 'forearm_L');
  h.shoes({ color: '#2a1345', sole: '#1a0b2b', len: 0.22, height: 0.07, toe: 0.1 });
  // A staff in the left hand with a glowing crystal.
  const p = h.palm('L');
  h.held('L', cylinder(add3(p, [0, -0.7, 0]), add3(p, [0, 0.75, 0]), 0.022, 0.022, { seg: 8 }), '#6b4424');
  h.held('L', ellipsoid(add3(p, [0, 0.85, 0]), [0.06, 0.1, 0.06], { seg: [6, 4] }), '#36e0c8', true);
  return { human: h, idle: {} };
}

function pesku() {
  const h = new Humanoid({ armSpread: 0.24 }, { skin: '#e2ae86', skinShade: '#c98f68', hair: '#9a9a9a', mouth: '#6a2d22' });
  const coat = '#ffc61a';
  const { hipY, shoulderY } = h.p;
  h.headShape().ears().face({ mouth: 'smile', brow: '#7a7a7a', noseSize: 1.3 });
  h.beard({ color: '#b9b9b9', length: 0.04, width: 0.95 });
  h.moustache({ color: '#a9a9a9', size: 1.0 });
  // Sou'wester: a rounded crown and a brim that dips at the back.
  const c = h.headC;
  h.add(ellipsoid(add3(c, [0, 0.03, 0]), [0.215, 0.215, 0.21], { theta: [0, PI * 0.46], seg: [18, 7] }), coat, 'head');
  h.add(lathe([[0.2, 0.0], [0.34, -0.04], [0.35, -0.055], [0.2, -0.02]], { at: add3(c, [0, 0.06, -0.02]), rot: [-0.22, 0, 0], seg: 22 }), coat, 'head');
  // Raincoat down to the thighs, with toggles.
  h.torso({ color: coat, width: 1.05 });
  h.add(lathe([[0, hipY - 0.14], [0.25, hipY - 0.14], [0.22, hipY + 0.1], [0, hipY + 0.12]], { scale: [1, 1, 0.72], seg: 20 }), coat, 'hips');
  for (const y of [1.15, 1.0, 0.86]) {
    h.add(capsule(h.chestPoint(-0.035, y, 0.01), h.chestPoint(0.035, y, 0.01), 0.012, 0.012, { seg: 6, rings: 2 }), '#5a3a1a', h.torsoSkin());
  }
  h.add(box(h.chestPoint(0, 1.0, 0.0), [0.016, 0.44, 0.02], { round: 0.006 }), '#d9a400', h.torsoSkin());
  h.pelvis({ color: '#324a5f' });
  h.arms({ sleeve: coat, thick: 1.1 });
  h.legs({ pants: '#324a5f' });
  // Rubber boots.
  h.pair(cylinder(add3(h.j.foot_L, [0, 0.0, 0]), add3(h.j.foot_L, [0, 0.25, 0]), 0.085, 0.09, { seg: 14 }), '#1f5f3f', 'shin_L');
  h.shoes({ color: '#1f5f3f', sole: '#143d29', height: 0.1 });
  // A fish in the right hand.
  const p = h.palm('R');
  const fish = add3(p, [0, -0.02, 0.06]);
  h.held('R', ellipsoid(fish, [0.04, 0.075, 0.16], { seg: [12, 8] }), '#6fa8c8', true);
  h.held('R', cone(add3(fish, [0, 0, -0.15]), 0.06, 0.09, { rot: [-PI / 2, 0, 0], seg: 4, scale: [0.3, 1, 1] }), '#4f88a8');
  h.held('R', ellipsoid(add3(fish, [0.035, 0.015, 0.1]), [0.012, 0.014, 0.014], { seg: [6, 4] }), '#111111');
  return { human: h, idle: {} };
}

function bruvo() {
  const h = new Humanoid(
    { shoulderX: 0.29, hipX: 0.12, armSpread: 0.26 },
    { skin: '#eab08e', skinShade: '#d8957a', hair: '#c4511c', mouth: '#7a2a22', headR: [0.2, 0.21, 0.195] },
  );
  const { hipY, shoulderY } = h.p;
  h.torso({ color: '#6e7b8a', width: 1.18, depth: 0.66 });
  // Fur vest and a wide belt with a metal buckle.
  h.add(ellipsoid([0, shoulderY - 0.03, -0.02], [0.37, 0.12, 0.24], { seg: [18, 8] }), '#8b6a46', 'chest');
  h.pair(box(h.chestPoint(0.16, 1.05, -0.02), [0.12, 0.42, 0.05], { rot: [-0.08, 0.3, 0], round: 0.03 }), '#7a5a3a', h.torsoSkin());
  h.band(hipY + 0.1, hipY + 0.2, '#4a2e1a', { out: 0.012 });
  h.add(box(h.chestPoint(0, hipY + 0.15, 0.02), [0.1, 0.08, 0.02], { round: 0.01 }), '#c9ced6', 'hips', true);
  h.headShape({ neckR: 0.075 }).ears().face({ mouth: 'open', browTilt: -0.2, noseSize: 1.3, mouthY: -0.33 });
  // Big braided beard.
  h.beard({ length: 0.16, width: 1.05 });
  h.add(capsule(add3(h.headPoint(0, -1.0, 0.04), [0, -0.12, 0.03]), add3(h.headPoint(0, -1.0, 0.04), [0, -0.3, 0.06]), 0.04, 0.025), '#a9420f', 'head');
  h.add(torus(add3(h.headPoint(0, -1.0, 0.04), [0, -0.22, 0.05]), 0.042, 0.012, { rot: [PI / 2, 0, 0], seg: [5, 12] }), '#c9ced6', 'head', true);
  h.moustache({ size: 1.25, droop: 0.45 });
  // Horned helmet.
  const c = h.headC;
  h.add(ellipsoid(add3(c, [0, 0.02, 0]), [0.225, 0.225, 0.22], { theta: [0, PI * 0.47], seg: [18, 8] }), '#a7b0ba', 'head', true);
  h.add(torus(add3(c, [0, 0.03, 0]), 0.223, 0.022, { rot: [PI / 2, 0, 0], seg: [6, 24] }), '#8b6a46', 'head');
  h.add(box(h.headPoint(0, 0.2, 0.03), [0.04, 0.16, 0.03], { rot: [-0.2, 0, 0], round: 0.01 }), '#a7b0ba', 'head', true);
  for (const s of [1, -1]) {
    const base = add3(c, [s * 0.2, 0.12, 0]);
    h.add(capsule(base, add3(base, [s * 0.13, 0.06, 0.02]), 0.045, 0.035), '#f1e6c8', 'head');
    h.add(cone(add3(base, [s * 0.12, 0.05, 0.02]), 0.035, 0.16, { rot: [0, 0, -s * 0.35], seg: 10 }), '#f1e6c8', 'head');
  }
  h.pelvis({ color: '#5a4632', width: 0.42 });
  h.arms({ sleeve: '#6e7b8a', forearm: h.look.skin, thick: 1.3 });
  h.pair(cylinder(lerp3(h.j.forearm_L, h.j.hand_L, 0.45), lerp3(h.j.forearm_L, h.j.hand_L, 0.95), 0.082, 0.078), '#4a2e1a', 'forearm_L');
  h.legs({ pants: '#5a4632', thick: 1.15 });
  // Fur-topped boots.
  h.pair(cylinder(add3(h.j.foot_L, [0, 0.0, 0]), add3(h.j.foot_L, [0, 0.2, 0]), 0.09, 0.095, { seg: 12 }), '#4a2e1a', 'shin_L');
  h.pair(torus(add3(h.j.foot_L, [0, 0.2, 0]), 0.1, 0.03, { rot: [PI / 2, 0, 0], seg: [6, 16] }), '#b89a72', 'shin_L');
  h.shoes({ color: '#4a2e1a', sole: '#2a1a0e', width: 0.14 });
  return { human: h, idle: {} };
}

function kiltav() {
  const h = new Humanoid({ armSpread: 0.2 }, { skin: '#f4c9a8', skinShade: '#e3a886', hair: '#d9661c', mouth: '#8a2f2a' });
  const { hipY, shoulderY } = h.p;
  h.headShape().ears().face({ mouth: 'grin', browTilt: 0.1 });
  h.hairCap({ front: 0.5, back: -0.6 });
  h.pair(box(h.headPoint(1.35, -0.2, 0.0), [0.03, 0.12, 0.05], { rot: [0, 1.35, 0], round: 0.012 }), h.look.hair, 'head');
  // Tam o' shanter with a red pompom.
  const c = h.headC;
  h.add(ellipsoid(add3(c, [0.03, 0.16, -0.01]), [0.26, 0.07, 0.25], { rot: [0, 0, -0.15], seg: [20, 8] }), '#1f4e8c', 'head');
  h.add(torus(add3(c, [0, 0.11, 0]), 0.2, 0.022, { rot: [PI / 2, 0, -0.1], seg: [6, 22] }), '#d62828', 'head');
  h.add(ellipsoid(add3(c, [0.04, 0.25, -0.01]), [0.05, 0.05, 0.05], { seg: [10, 8] }), '#d62828', 'head');
  // Shirt, dark waistcoat, sash.
  h.torso({ color: '#f5f5f0' });
  h.pair(box(h.chestPoint(0.11, 1.08, -0.01), [0.13, 0.42, 0.04], { rot: [-0.08, 0.35, 0], round: 0.02 }), '#1f2a36', h.torsoSkin());
  h.add(box(h.chestPoint(0.02, 1.12, 0.015), [0.07, 0.5, 0.015], { rot: [0, 0, -0.72], round: 0.006 }), '#d62828', h.torsoSkin());
  h.band(hipY + 0.1, hipY + 0.17, '#2a1a10', { out: 0.012 });
  h.add(box(h.chestPoint(0, hipY + 0.135, 0.02), [0.07, 0.06, 0.02], { round: 0.008 }), '#d9d9d9', 'hips', true);
  // Red tartan kilt: red base, dark green bands and white pinstripes.
  const tartan = (p) => {
    const u = Math.atan2(p.x, p.z) * 0.32;
    const v = p.y;
    const band = (x, w) => ((x % w) + w) % w;
    const vg = band(v, 0.1) < 0.03;
    const ug = band(u, 0.1) < 0.03;
    if (vg && ug) return '#0f2a1c';
    if (vg || ug) return '#1e5a3a';
    if (band(v + 0.05, 0.1) < 0.01) return '#f0f0f0';
    return '#c8202c';
  };
  h.pelvis({ color: '#c8202c', width: 0.36 });
  // Kilt profile from the hem up to the waist, finely ringed so the tartan bands show.
  const kilt = [[0, hipY - 0.32]];
  for (let i = 0; i <= 10; i++) kilt.push([0.26 - (i / 10) * 0.06, hipY - 0.32 + (i / 10) * 0.44]);
  kilt.push([0, hipY + 0.13]);
  h.add(lathe(kilt, { scale: [1, 1, 0.78], seg: 48 }), tartan, 'hips');
  // Sporran.
  h.add(box([0, hipY - 0.05, 0.2], [0.11, 0.13, 0.05], { round: 0.03 }), '#6b4a2e', 'hips');
  h.add(ellipsoid([0, hipY - 0.12, 0.225], [0.035, 0.025, 0.02], { seg: [8, 6] }), '#f0e6d2', 'hips');
  h.arms({ sleeve: '#f5f5f0', thick: 1.0 });
  h.legs({ pants: h.look.skin, shin: '#f0f0ea' });
  // Knee socks with red tops.
  h.pair(cylinder(lerp3(h.j.shin_L, h.j.foot_L, 0.0), lerp3(h.j.shin_L, h.j.foot_L, 0.12), 0.082, 0.08), '#d62828', 'shin_L');
  h.shoes({ color: '#1b1b1b', sole: '#111111', lace: '#6b4a2e', height: 0.09 });
  return { human: h, idle: {} };
}

// ---------------------------------------------------------------------------------------------------
// Epic

function hipster() {
  const h = new Humanoid({ hipX: 0.09, armSpread: 0.16 }, { skin: '#f0c4a4', skinShade: '#dda486', hair: '#4a2d17', mouth: '#7a3226' });
  const { hipY, shoulderY } = h.p;
  h.headShape().ears().face({ mouth: 'flat', browY: 0.36 });
  h.beard({ length: 0.12, width: 1.0 });
  h.moustache({ size: 1.1, droop: -0.2 });
  h.glasses({ color: '#141414', shape: 'square', thick: 1.5, size: 1.05 });
  // Undercut with a top knot.
  h.hairCap({ front: 0.62, back: -0.55, out: 0.006 });
  h.add(ellipsoid(h.headPoint(0, 0.8, 0.02), [0.17, 0.07, 0.15], { rot: [0.3, 0, 0], seg: [14, 8] }), h.look.hair, 'head');
  h.add(ellipsoid(add3(h.headC, [0, 0.235, -0.06]), [0.07, 0.065, 0.07], { seg: [12, 8] }), h.look.hair, 'head');
  // White tee, mustard cardigan, teal scarf.
  h.torso({ color: '#f2f2ee', width: 0.95 });
  h.pair(box(h.chestPoint(0.11, 1.0, -0.012), [0.14, 0.56, 0.04], { rot: [-0.05, 0.4, 0], round: 0.02 }), '#d9a21b', h.torsoSkin());
  h.add(box([0, 1.0, -0.11], [0.42, 0.56, 0.05], { round: 0.02 }), '#d9a21b', h.torsoSkin());
  h.pair(ellipsoid(h.chestPoint(0.075, 0.95, 0.02), [0.012, 0.012, 0.008], { seg: [6, 4] }), '#5a3a1a', h.torsoSkin());
  h.add(torus([0, shoulderY + 0.02, 0.0], 0.12, 0.045, { rot: [PI / 2 + 0.15, 0, 0], scale: [1.05, 1, 1], seg: [8, 20] }), '#2a9d8f', 'chest');
  h.add(box(h.chestPoint(-0.06, shoulderY - 0.14, 0.03), [0.08, 0.26, 0.03], { rot: [0.1, 0, 0.12], round: 0.012 }), '#2a9d8f', 'chest');
  h.pelvis({ color: '#2c3e63', width: 0.34 });
  h.arms({ sleeve: '#d9a21b', thick: 0.92 });
  h.legs({ pants: '#2c3e63', thick: 0.85, cuffColor: '#5b79ab' });
  h.shoes({ color: '#7a4a22', sole: '#3a2410', height: 0.12 });
  // Takeaway coffee in the right hand.
  const p = h.palm('R');
  h.held('R', cylinder(add3(p, [0, -0.05, 0.05]), add3(p, [0, 0.1, 0.05]), 0.038, 0.048, { seg: 12 }), '#ffffff');
  h.held('R', cylinder(add3(p, [0, 0.0, 0.05]), add3(p, [0, 0.05, 0.05]), 0.044, 0.047, { seg: 12 }), '#8a5a33');
  h.held('R', cylinder(add3(p, [0, 0.1, 0.05]), add3(p, [0, 0.12, 0.05]), 0.05, 0.046, { seg: 12 }), '#3a2a1a');
  return { human: h, idle: { forearm_R: [-0.55, 0, 0] } };
}

function cop() {
  const h = new Humanoid({ shoulderX: 0.26 }, { skin: '#d9a07a', skinShade: '#c2845e', hair: '#2a1a12', mouth: '#6a2a22' });
  const navy = '#1f3a6e';
  const { hipY, shoulderY } = h.p;
  h.headShape().ears().face({ mouth: 'flat', browTilt: -0.15 });
  h.moustache({ size: 1.25, droop: 0.1 });
  h.hairCap({ front: 0.3, back: -0.5 });
  // Peaked police cap: a flat-topped crown, black band, shiny visor and badge.
  const c = h.headC;
  h.add(ellipsoid(add3(c, [0, 0.05, 0]), [0.21, 0.19, 0.205], { theta: [0, PI * 0.45], seg: [18, 6] }), navy, 'head');
  h.add(cylinder(add3(c, [0, 0.17, 0.0]), add3(c, [0, 0.25, 0.0]), 0.22, 0.255, { seg: 22 }), navy, 'head');
  h.add(cylinder(add3(c, [0, 0.06, 0.0]), add3(c, [0, 0.13, 0.0]), 0.212, 0.215, { seg: 22 }), '#111111', 'head');
  h.add(ellipsoid(add3(c, [0, 0.065, 0.17]), [0.17, 0.018, 0.11], { theta: [0, PI / 2], rot: [-0.25, 0, 0], seg: [14, 4] }), '#111111', 'head', true);
  h.add(cylinder(h.headPoint(0, 0.55, 0.05), h.headPoint(0, 0.55, 0.07), 0.032, 0.032, { seg: 6 }), '#f4c430', 'head', true);
  // Uniform shirt with pockets, badge, tie, radio; duty belt.
  h.torso({ color: '#5b86c9', width: 1.05 });
  h.add(box(h.chestPoint(0, 1.06, 0.006), [0.045, 0.42, 0.015], { round: 0.006 }), '#142850', h.torsoSkin());
  h.add(cone(h.chestPoint(0, 0.86, 0.008), 0.032, 0.06, { rot: [PI, 0, 0], seg: 4, scale: [1, 1, 0.3] }), '#142850', h.torsoSkin());
  h.pair(box(h.chestPoint(0.12, 1.14, 0.005), [0.1, 0.09, 0.02], { rot: [-0.15, 0.35, 0], round: 0.01 }), '#4a74b5', 'chest');
  h.add(cylinder(h.chestPoint(0.12, 1.22, 0.0), h.chestPoint(0.12, 1.22, 0.03), 0.04, 0.04, { seg: 6 }), '#f4c430', 'chest', true);
  h.pair(box(add3(h.j.upperarm_L, [-0.04, 0.06, 0]), [0.14, 0.025, 0.11], { round: 0.01 }), navy, 'chest');
  h.add(box(h.chestPoint(-0.14, 1.2, 0.03), [0.05, 0.1, 0.035], { rot: [0, -0.4, 0], round: 0.01 }), '#1b1b1b', 'chest');
  h.band(hipY + 0.08, hipY + 0.15, '#111111', { out: 0.014 });
  h.add(box(h.chestPoint(0, hipY + 0.115, 0.03), [0.07, 0.05, 0.02], { round: 0.006 }), '#d4d8de', 'hips', true);
  h.pair(box(h.chestPoint(0.19, hipY + 0.1, 0.02), [0.07, 0.1, 0.06], { rot: [0, 0.8, 0], round: 0.015 }), '#111111', 'hips');
  h.pelvis({ color: navy });
  h.arms({ sleeve: '#5b86c9', cuff: 'short' });
  h.legs({ pants: navy });
  h.pair(box([0.19, 0.6, 0.0], [0.012, 0.3, 0.03], { round: 0.004 }), '#f4c430', 'thigh_L');
  h.shoes({ color: '#111111', sole: '#000000', height: 0.1 });
  return { human: h, idle: {} };
}

function grandpa() {
  const h = new Humanoid(
    { hipY: 0.72, kneeY: 0.4, shoulderY: 1.22, armSpread: 0.14, lean: 0.08, neckLen: 0.06 },
    { skin: '#eab898', skinShade: '#d49e80', hair: '#f2f2f2', mouth: '#8a4a3a', headR: [0.19, 0.205, 0.19] },
  );
  const { hipY, shoulderY } = h.p;
  h.headShape().ears({ size: 1.25 }).face({ mouth: null, brow: '#f5f5f5', eyeSize: 0.8, noseSize: 1.6, browY: 0.34 });
  h.glasses({ color: '#c9a94a', metal: true, size: 0.85, thick: 0.8 });
  // Bald crown with a white fringe, big white beard and bushy brows.
  for (const s of [1, -1]) {
    h.add(ellipsoid(h.headPoint(s * 1.45, 0.05, 0.0), [0.05, 0.11, 0.12], { rot: [0, s * 1.45, 0], seg: [10, 8] }), '#f2f2f2', 'head');
  }
  h.add(ellipsoid(h.headPoint(PI, 0.0, 0.0), [0.15, 0.1, 0.05], { seg: [12, 8] }), '#f2f2f2', 'head');
  h.beard({ length: 0.22, width: 1.05, color: '#f7f7f7' });
  h.moustache({ color: '#ffffff', size: 1.3, droop: 0.35 });
  for (const s of [1, -1]) {
    h.add(ellipsoid(h.headPoint(s * 0.36, 0.3, 0.015), [0.05, 0.022, 0.025], { rot: [0, s * 0.36, -s * 0.2], seg: [8, 6] }), '#ffffff', 'head');
  }
  // Brown cardigan with buttons over a checked shirt collar, grey trousers.
  h.torso({ color: '#8a5a3b', width: 1.0, depth: 0.7 });
  h.add(box(h.chestPoint(0, 1.0, 0.004), [0.03, 0.4, 0.015], { round: 0.006 }), '#6e452c', h.torsoSkin());
  for (const y of [1.1, 1.0, 0.9]) h.add(ellipsoid(h.chestPoint(0.035, y, 0.012), [0.014, 0.014, 0.008], { seg: [6, 4] }), '#e8d9b0', h.torsoSkin());
  h.pair(cone(h.chestPoint(0.05, shoulderY - 0.01, 0.01), 0.04, 0.07, { rot: [PI - 0.2, 0, 0.5], seg: 3 }), '#e6e0c8', 'chest');
  h.pelvis({ color: '#7a7f87' });
  h.arms({ sleeve: '#8a5a3b', thick: 0.95 });
  h.pair(cylinder(lerp3(h.j.forearm_L, h.j.hand_L, 0.8), lerp3(h.j.forearm_L, h.j.hand_L, 0.95), 0.064, 0.062), '#6e452c', 'forearm_L');
  h.legs({ pants: '#7a7f87', thick: 0.95 });
  h.shoes({ color: '#5a3a22', sole: '#2a1a0e', height: 0.09 });
  // Walking stick in the right hand, with a curved handle.
  const p = h.palm('R');
  const tip = [p[0] - 0.04, 0.0, p[2] + 0.12];
  h.held('R', cylinder(tip, add3(p, [0, 0.02, 0]), 0.018, 0.02, { seg: 8 }), '#6b3f1d');
  h.held('R', torus(add3(p, [0, 0.02, 0.06]), 0.06, 0.02, { rot: [0, PI / 2, 0], arc: PI, seg: [6, 10] }), '#6b3f1d');
  h.held('R', cylinder(add3(tip, [0, 0, 0]), add3(tip, [0, 0.04, 0]), 0.021, 0.021, { seg: 8 }), '#2b2b2b');
  return { human: h, idle: { spine: [0.12, 0, 0], chest: [0.12, 0, 0], neck: [-0.12, 0, 0], head: [-0.06, 0, 0], sway: 0.6 } };
}

function durp() {
  const h = new Humanoid(
    { hipY: 0.72, kneeY: 0.4, shoulderY: 1.2, shoulderX: 0.22, neckLen: 0.16, armSpread: 0.28, foreSpread: 0.22 },
    { skin: '#ffd0a8', skinShade: '#f0ae86', hair: '#e0a030', mouth: '#5a1a1a', headR: [0.21, 0.2, 0.2] },
  );
  const { hipY, shoulderY } = h.p;
  h.headShape({ neckR: 0.045 }).ears({ size: 1.5 });
  // Big round eyes looking different ways, buck teeth under a goofy open grin.
  h.face({ mouth: null, eyeSize: 1.4, gap: 0.38, brow: '#c98a20', browY: 0.34, browTilt: 0.25, noseSize: 1.25, pupil: '#ffffff' });
  for (const [yaw, pitch] of [[0.33, 0.02], [-0.43, 0.09]]) {
    h.add(ellipsoid(h.headPoint(yaw, pitch, 0.006), [0.026, 0.03, 0.012], { rot: [-pitch, yaw, 0], seg: [10, 6] }), '#2b1d14', 'head');
  }
  h.add(ellipsoid(h.headPoint(0, -0.4, -0.012), [0.075, 0.05, 0.022], { rot: [0.4, 0, 0], seg: [14, 8] }), '#5a1a1a', 'head');
  h.add(ellipsoid(h.headPoint(0, -0.47, -0.004), [0.045, 0.02, 0.012], { rot: [0.45, 0, 0], seg: [8, 5] }), '#e86a7a', 'head');
  h.pair(box(h.headPoint(0.028, -0.31, 0.004), [0.032, 0.045, 0.012], { rot: [0.32, 0, 0], round: 0.004 }), '#ffffff', 'head');
  // Propeller beanie.
  const c = h.headC;
  const beanie = (p) => {
    const a = Math.atan2(p.x - c[0], p.z - c[2]);
    return ['#e63946', '#ffd23f', '#2f7dd8', '#37b24d'][Math.floor(((a + PI) / (2 * PI)) * 4) % 4];
  };
  h.add(ellipsoid(add3(c, [0, 0.03, 0]), [0.215, 0.21, 0.21], { theta: [0, PI * 0.42], seg: [24, 6] }), beanie, 'head');
  h.add(cylinder(add3(c, [0, 0.22, 0]), add3(c, [0, 0.3, 0]), 0.012, 0.012, { seg: 6 }), '#bbbbbb', 'head', true);
  h.add(box(add3(c, [0, 0.305, 0]), [0.4, 0.012, 0.06], { rot: [0.15, 0.5, 0], round: 0.006 }), '#e63946', 'head');
  h.add(ellipsoid(add3(c, [0, 0.31, 0]), [0.02, 0.015, 0.02], { seg: [8, 5] }), '#ffd23f', 'head');
  // Baggy green tee with a yellow smiley, plaid-coloured shorts, odd socks, sandals.
  h.torso({ color: '#4caf50', width: 0.95, depth: 0.68 });
  const sm = h.chestPoint(0, 1.0, 0.004);
  h.add(cylinder(sm, add3(sm, [0, 0, 0.012]), 0.07, 0.07, { seg: 16 }), '#ffd23f', h.torsoSkin());
  h.pelvis({ color: '#c1440e' });
  h.arms({ sleeve: '#4caf50', cuff: 'short', thick: 0.75 });
  h.legs({ pants: '#c1440e', shorts: true, thick: 0.75 });
  h.add(cylinder(add3(h.j.foot_L, [0, 0.02, 0]), add3(h.j.foot_L, [0, 0.2, 0]), 0.055, 0.05), '#ff70a6', 'shin_L');
  h.add(cylinder(add3(h.j.foot_R, [0, 0.02, 0]), add3(h.j.foot_R, [0, 0.2, 0]), 0.055, 0.05), '#70d6ff', 'shin_R');
  h.shoes({ color: '#8a5a2b', sole: '#5a3a1a', height: 0.05, len: 0.27 });
  return { human: h, idle: { head: [0, 0, 0.18], neck: [0.05, 0, 0.06], sway: 1.3 } };
}

function yulp() {
  const h = new Humanoid(
    { hipY: 0.56, hipX: 0.09, kneeY: 0.3, ankleY: 0.08, shoulderY: 0.98, shoulderX: 0.18, upperArm: 0.22, foreArm: 0.22, neckLen: 0.06, armSpread: 0.25 },
    { skin: '#8fd14f', skinShade: '#79b83c', eye: '#0b0b14', headR: [0.27, 0.25, 0.24] },
  );
  const { hipY, shoulderY } = h.p;
  h.headShape({ neckR: 0.04 });
  // Big glossy black eyes, tiny mouth, no nose.
  for (const s of [1, -1]) {
    const e = h.headPoint(s * 0.38, 0.02, -0.02);
    h.add(ellipsoid(e, [0.075, 0.05, 0.03], { rot: [0, s * 0.38, s * 0.4], seg: [14, 8] }), '#0b0b14', 'head');
    h.add(ellipsoid(h.headPoint(s * 0.33, 0.08, 0.012), [0.015, 0.012, 0.006], { rot: [0, s * 0.33, 0], seg: [6, 4] }), '#ffffff', 'head');
  }
  h.mouth('smile', { color: '#2f5a14', pitch: -0.42, width: 0.6 });
  // Antennae with glowing tips.
  for (const s of [1, -1]) {
    const base = h.headPoint(s * 0.35, 1.05, -0.01);
    const tip = add3(base, [s * 0.09, 0.2, 0.02]);
    h.add(capsule(base, tip, 0.012, 0.01, { seg: 6, rings: 2 }), h.look.skinShade, 'head');
    h.add(ellipsoid(tip, [0.035, 0.035, 0.035], { seg: [10, 8] }), '#ff4fd8', 'head');
  }
  // Silver space suit with a teal collar ring and chest light.
  const suit = '#c8ced8';
  h.torso({
    color: suit,
    profile: [
      [0, hipY + 0.02], [0.13, hipY + 0.03], [0.14, hipY + 0.14], [0.16, shoulderY - 0.12],
      [0.17, shoulderY - 0.04], [0.13, shoulderY + 0.01], [0.05, shoulderY + 0.04], [0, shoulderY + 0.045],
    ],
    depth: 0.8,
  });
  h.add(torus([0, shoulderY + 0.02, 0], 0.07, 0.025, { rot: [PI / 2, 0, 0], seg: [6, 16] }), '#1fb5a8', 'chest', true);
  h.add(ellipsoid(h.chestPoint(0, shoulderY - 0.12, 0.0), [0.05, 0.05, 0.025], { seg: [12, 8] }), '#1fb5a8', 'chest', true);
  h.band(hipY + 0.06, hipY + 0.11, '#1fb5a8', { out: 0.008, metal: true });
  h.pelvis({ color: suit, width: 0.28, height: 0.15, depth: 0.2 });
  h.arms({ sleeve: suit, hand: h.look.skin, thick: 0.75, handSize: 0.85 });
  h.legs({ pants: suit, thick: 0.75 });
  h.shoes({ color: '#1fb5a8', sole: '#157a71', len: 0.2, width: 0.1, height: 0.09, toe: 0.04 });
  return { human: h, idle: { head: [0, 0, -0.12], sway: 1.2 } };
}

// ---------------------------------------------------------------------------------------------------
// Legendary

function suitBody(h, { jacket, shirt, tie, width = 1.2, lapel = jacket, seg }) {
  const { hipY } = h.p;
  h.torso({ color: jacket, width, seg });
  // Shirt front in a V, tie down the middle, lapels either side.
  const top = h.chestPoint(0, 1.24, 0.0);
  h.add(cone(add3(top, [0, 0.01, -0.015]), 0.09, 0.26, { rot: [PI - 0.1, 0, 0], seg: 3, scale: [1, 1, 0.25] }), shirt, 'chest');
  h.add(box(h.chestPoint(0, 1.09, 0.006), [0.045, 0.3, 0.015], { rot: [-0.2, 0, 0], round: 0.006 }), tie, 'chest');
  h.add(box(h.chestPoint(0, 1.24, 0.012), [0.06, 0.04, 0.02], { round: 0.008 }), tie, 'chest');
  h.pair(box(h.chestPoint(0.08, 1.1, 0.008), [0.06, 0.3, 0.02], { rot: [-0.1, 0.2, -0.25], round: 0.01 }), lapel, 'chest');
  h.band(hipY + 0.0, hipY + 0.06, jacket, { out: 0.006 });
}

function bodyguard() {
  const h = new Humanoid(
    { shoulderX: 0.32, hipX: 0.13, shoulderY: 1.34, armSpread: 0.3, foreSpread: 0.2, neckLen: 0.04 },
    { skin: '#7a4e36', skinShade: '#66402c', mouth: '#3d1f17', headR: [0.19, 0.2, 0.19] },
  );
  h.headShape({ neckR: 0.1 }).ears().face({ mouth: 'frown', brow: '#1a1a1a', browTilt: -0.3, noseSize: 1.3 });
  // Dark sunglasses and an earpiece.
  h.glasses({ color: '#0d0d0d', lens: '#16181c', shape: 'square', thick: 1.4, size: 1.1 });
  h.add(ellipsoid(h.headPoint(-PI / 2, -0.05, 0.015), [0.02, 0.025, 0.02], { seg: [8, 6] }), '#0d0d0d', 'head');
  h.add(capsule(h.headPoint(-PI / 2, -0.1, 0.015), add3(h.headPoint(-PI / 2, -0.6, 0.0), [0, -0.1, -0.04]), 0.005, 0.005, { seg: 4, rings: 1 }), '#d8d8d8', 'head');
  suitBody(h, { jacket: '#16171b', shirt: '#f5f5f5', tie: '#0b0b0d', width: 1.4 });
  h.pelvis({ color: '#16171b', width: 0.44 });
  h.arms({ sleeve: '#16171b', thick: 1.45 });
  h.pair(cylinder(lerp3(h.j.forearm_L, h.j.hand_L, 0.86), lerp3(h.j.forearm_L, h.j.hand_L, 0.96), 0.08, 0.078), '#f5f5f5', 'forearm_L');
  h.legs({ pants: '#16171b', thick: 1.3 });
  h.shoes({ color: '#0b0b0d', sole: '#000000', width: 0.15, len: 0.29 });
  return { human: h, idle: { upperarm_L: [0.1, 0, 0], upperarm_R: [0.1, 0, 0], forearm_L: [-0.35, 0, 0.25], forearm_R: [-0.35, 0, -0.25], sway: 0.6 } };
}

function boss() {
  const h = new Humanoid(
    { shoulderX: 0.26, hipX: 0.12 },
    { skin: '#e9b48f', skinShade: '#d29872', hair: '#141414', mouth: '#6a2a22' },
  );
  const { hipY, shoulderY } = h.p;
  h.headShape().ears().face({ mouth: 'flat', browTilt: -0.2 });
  h.moustache({ size: 1.2, droop: -0.1 });
  h.hairCap({ front: 0.3, back: -0.6 });
  // Fedora with a gold band.
  const c = h.headC;
  h.add(lathe([
    [0.0, 0.28], [0.15, 0.27], [0.2, 0.22], [0.215, 0.1], [0.34, 0.08], [0.36, 0.1], [0.36, 0.085], [0.34, 0.06], [0.21, 0.07], [0.0, 0.07],
  ].reverse(), { at: add3(c, [0, 0.02, 0]), rot: [-0.08, 0, 0.05], seg: 22 }), '#26262a', 'head');
  h.add(cylinder(add3(c, [0, 0.1, 0]), add3(c, [0, 0.145, 0]), 0.218, 0.214, { seg: 22 }), '#e0b030', 'head', true);
  // Burgundy suit with pinstripes, black shirt, gold tie, gold watch and rings.
  const pinstripe = (p) => {
    const u = Math.atan2(p.x, p.z);
    return ((u * 12) % 1 + 1) % 1 < 0.18 ? '#a83a4e' : '#6e1426';
  };
  suitBody(h, { jacket: pinstripe, shirt: '#141414', tie: '#e0b030', width: 1.25, lapel: '#4e0c1a', seg: 72 });
  h.add(box(h.chestPoint(0.14, 1.18, 0.01), [0.07, 0.05, 0.015], { rot: [0, 0.4, 0], round: 0.006 }), '#ffffff', 'chest');
  h.pelvis({ color: '#6e1426', width: 0.4 });
  h.arms({ sleeve: '#6e1426', thick: 1.1 });
  h.pair(cylinder(lerp3(h.j.forearm_L, h.j.hand_L, 0.88), lerp3(h.j.forearm_L, h.j.hand_L, 0.97), 0.062, 0.06), '#e0b030', 'forearm_L', true);
  h.legs({ pants: '#6e1426', thick: 1.05 });
  h.shoes({ color: '#f2f2f2', sole: '#141414', height: 0.1 });
  h.pair(box(add3(h.j.foot_L, [0, 0.06, 0.1]), [0.14, 0.05, 0.1], { round: 0.02 }), '#141414', 'foot_L');
  // Cigar with a glowing tip.
  const m = h.headPoint(-0.2, -0.38, 0.0);
  h.add(cylinder(m, add3(m, [-0.07, -0.02, 0.12]), 0.014, 0.014, { seg: 8 }), '#6b3f1d', 'head');
  h.add(cylinder(add3(m, [-0.07, -0.02, 0.12]), add3(m, [-0.075, -0.021, 0.13]), 0.0145, 0.0145, { seg: 8 }), '#ff6a1a', 'head');
  return { human: h, idle: { chest: [-0.04, 0, 0], head: [-0.06, 0, 0] } };
}

function rival1() {
  const h = new Humanoid({ armSpread: 0.22, shoulderX: 0.24 }, { skin: '#e0a882', skinShade: '#c98f68', hair: '#111111', eye: '#2a0a0a' });
  const red = '#c1121f';
  const dark = '#1a1a1f';
  const { hipY, shoulderY } = h.p;
  // Hood and a mask over the lower face: only the eyes and angry brows show.
  h.headShape();
  const c = h.headC;
  h.face({ mouth: null, nose: false, browTilt: -0.45, brow: '#111111', eyeSize: 1.0, eyeShape: 0.8 });
  h.add(ellipsoid(c, [0.212, 0.222, 0.208], { theta: [PI * 0.56, PI * 0.36], phi: [0, PI], seg: [16, 6] }), dark, 'head');
  h.add(ellipsoid(add3(c, [0, 0.0, -0.005]), [0.222, 0.232, 0.216], { phi: [PI * 0.66, PI * 1.68], seg: [20, 12] }), red, 'head');
  h.add(ellipsoid(add3(c, [0, 0.0, -0.005]), [0.222, 0.232, 0.216], { theta: [0, PI * 0.36], phi: [PI * 0.16, PI * 0.68], seg: [8, 5] }), red, 'head');
  // Headband with long tails, scarf, sword on the back.
  h.add(torus(add3(c, [0, 0.115, 0.0]), 0.218, 0.02, { rot: [PI / 2 + 0.12, 0, 0], seg: [6, 24] }), dark, 'head');
  h.pair(box(add3(c, [0.05, 0.02, -0.3]), [0.04, 0.012, 0.16], { rot: [0.5, 0.3, 0], round: 0.005 }), dark, 'head');
  h.add(torus([0, shoulderY + 0.02, 0.0], 0.13, 0.05, { rot: [PI / 2 + 0.15, 0, 0], scale: [1.05, 1, 1], seg: [8, 20] }), red, 'chest');
  h.add(box([0.12, shoulderY - 0.16, -0.2], [0.09, 0.36, 0.03], { rot: [0.35, 0, 0.3], round: 0.012 }), red, 'chest');
  h.add(cylinder([-0.2, shoulderY - 0.35, -0.2], [0.2, shoulderY + 0.25, -0.18], 0.018, 0.018, { seg: 8 }), '#22222a', 'chest');
  h.add(cylinder([0.13, shoulderY + 0.14, -0.185], [0.2, shoulderY + 0.25, -0.18], 0.024, 0.024, { seg: 8 }), '#c1121f', 'chest');
  h.add(cylinder([0.1, shoulderY + 0.095, -0.19], [0.14, shoulderY + 0.155, -0.185], 0.045, 0.045, { seg: 10 }), '#d4af37', 'chest', true);
  // Red wrapped jacket over black, black sash, wrapped shins.
  h.torso({ color: red, width: 1.05 });
  h.add(box(h.chestPoint(0.03, 1.1, 0.006), [0.035, 0.45, 0.015], { rot: [0, 0, -0.45], round: 0.006 }), dark, h.torsoSkin());
  h.band(hipY + 0.09, hipY + 0.17, dark, { out: 0.012 });
  h.pelvis({ color: dark });
  h.arms({ sleeve: red, forearm: dark, hand: dark });
  h.legs({ pants: dark, thick: 1.0 });
  for (let k = 0; k < 3; k++) h.pair(cylinder(lerp3(h.j.shin_L, h.j.foot_L, 0.15 + k * 0.25), lerp3(h.j.shin_L, h.j.foot_L, 0.25 + k * 0.25), 0.072, 0.068), red, 'shin_L');
  h.shoes({ color: dark, sole: '#000000', height: 0.09 });
  return { human: h, idle: { upperarm_L: [0, 0, 0.05], forearm_L: [-0.3, 0, 0], sway: 0.8 } };
}

function rival2() {
  const h = new Humanoid({ shoulderX: 0.28, armSpread: 0.26 }, { skin: '#b88a6a', skinShade: '#a07456', hair: '#f2f2f2', mouth: '#5a2a22' });
  const white = '#e9eef5';
  const blue = '#1e6fd9';
  const { hipY, shoulderY } = h.p;
  h.headShape().face({ mouth: 'flat', browTilt: -0.3, brow: '#dddddd' });
  // Open-faced helmet with a red eyepiece and a jaw guard.
  const c = h.headC;
  h.add(ellipsoid(add3(c, [0, 0.01, -0.01]), [0.225, 0.235, 0.22], { phi: [PI * 0.64, PI * 1.72], seg: [20, 12] }), white, 'head', true);
  h.add(ellipsoid(add3(c, [0, 0.04, 0]), [0.228, 0.2, 0.222], { theta: [0, PI * 0.3], seg: [20, 5] }), white, 'head', true);
  h.add(box(add3(c, [0, 0.22, 0.0]), [0.05, 0.05, 0.44], { round: 0.02 }), blue, 'head');
  h.add(torus(h.headPoint(-0.36, 0.05, 0.03), 0.05, 0.012, { rot: [0, -0.36, 0], seg: [5, 14] }), '#3a3f47', 'head', true);
  h.add(ellipsoid(h.headPoint(-0.36, 0.05, 0.03), [0.045, 0.045, 0.012], { rot: [0, -0.36, 0], seg: [10, 6] }), '#ff2d2d', 'head');
  h.pair(box(h.headPoint(0.95, -0.55, 0.02), [0.05, 0.12, 0.1], { rot: [0.3, 0.95, 0], round: 0.02 }), blue, 'head');
  // Armour: chest plate, shoulder pads, glowing lines, belt.
  h.torso({ color: '#2a3240', width: 1.12 });
  h.add(ellipsoid(h.chestPoint(0, 1.1, -0.07), [0.24, 0.2, 0.1], { seg: [16, 10] }), white, 'chest', true);
  h.add(box(h.chestPoint(0, 1.1, 0.03), [0.14, 0.02, 0.02], { round: 0.008 }), '#40c4ff', 'chest');
  h.add(box(h.chestPoint(0, 1.02, 0.03), [0.02, 0.14, 0.02], { round: 0.008 }), '#40c4ff', 'chest');
  for (const s of [1, -1]) {
    h.add(ellipsoid(add3(h.j[s > 0 ? 'upperarm_L' : 'upperarm_R'], [s * 0.02, 0.04, 0]), [0.13, 0.08, 0.12], { theta: [0, PI * 0.6], seg: [14, 6] }), blue, s > 0 ? 'upperarm_L' : 'upperarm_R', true);
  }
  h.band(hipY + 0.08, hipY + 0.16, blue, { out: 0.012, metal: true });
  h.pelvis({ color: '#2a3240' });
  h.arms({ sleeve: '#2a3240', forearm: white, hand: '#2a3240', thick: 1.1 });
  h.legs({ pants: '#2a3240', shin: white, thick: 1.05 });
  h.pair(ellipsoid(add3(h.j.shin_L, [0, 0.02, 0.06]), [0.07, 0.07, 0.05], { seg: [10, 8] }), blue, 'shin_L', true);
  h.shoes({ color: white, sole: blue, height: 0.11 });
  return { human: h, idle: { sway: 0.8 } };
}

export const characterDesigns = {
  oxu, kid, jogger, mom, gorvu, tolb, nafe, pesku, bruvo, kiltav,
  hipster, cop, grandpa, durp, yulp, bodyguard, boss, rival1, rival2,
};
