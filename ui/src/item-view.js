// The 3D view of one item: the item drawn with three.js on a canvas of the page, turned by dragging
// it with the mouse (or a finger) and with the arrow keys while it has the focus. It draws only when
// something changed (a turn, a new item, a new size), so an open view costs nothing while it is left
// alone. One renderer and one canvas serve every view; showing an item moves the canvas into the
// given place. This module is loaded only when a view is first opened.

import { Box3, Group, NoToneMapping, PerspectiveCamera, SRGBColorSpace, Sphere, Vector3, WebGLRenderer } from 'three';
import { findItem } from './catalog.js';
import { createModelStore, litScene, posedItem, previewCharacters } from './thumbnails.js';

const FOV = 30;
export const KEY_STEP = Math.PI / 12; // 15° per key press
export const DRAG_RAD_PER_PX = 0.012;
export const PITCH_LIMIT = 0.6;

/** A turn: `yaw` about the vertical axis, `pitch` about the horizontal one (kept within ±0.6 rad). */
export function clampTurn({ yaw, pitch }) {
  const full = 2 * Math.PI;
  return {
    yaw: ((yaw % full) + full) % full,
    pitch: Math.max(-PITCH_LIMIT, Math.min(PITCH_LIMIT, pitch)),
  };
}

/** The turn after a key press, or null for a key the view does not use. */
export function turnByKey(turn, key) {
  switch (key) {
    case 'ArrowLeft':
      return clampTurn({ yaw: turn.yaw - KEY_STEP, pitch: turn.pitch });
    case 'ArrowRight':
      return clampTurn({ yaw: turn.yaw + KEY_STEP, pitch: turn.pitch });
    case 'ArrowUp':
      return clampTurn({ yaw: turn.yaw, pitch: turn.pitch - KEY_STEP });
    case 'ArrowDown':
      return clampTurn({ yaw: turn.yaw, pitch: turn.pitch + KEY_STEP });
    case 'Home':
      return { yaw: 0, pitch: 0 };
    default:
      return null;
  }
}

/** The turn after dragging by (dx, dy) CSS pixels: across turns about the vertical axis. */
export function turnByDrag(turn, dx, dy) {
  return clampTurn({ yaw: turn.yaw + dx * DRAG_RAD_PER_PX, pitch: turn.pitch + dy * DRAG_RAD_PER_PX });
}

/**
 * Camera distance that keeps a sphere of `radius` whole in view, whichever way it is turned, for a
 * vertical field of view of `fovDeg` and the width-to-height `aspect` of the view.
 */
export function viewDistance(radius, fovDeg, aspect) {
  const half = (fovDeg * Math.PI) / 360;
  const halfH = Math.atan(Math.tan(half) * Math.min(1, aspect));
  return (radius / Math.sin(halfH)) * 1.05;
}

/** The label read out for the view. */
export function viewLabel(id) {
  const item = findItem(id);
  return `${item ? item.name : id} בתלת־ממד: גרור או השתמש בחיצים כדי לסובב`;
}

let shared = null; // { renderer, canvas, scene, camera, store }
let current = null; // the view shown: { id, host, pivot, radius, turn, frames }
let generation = 0;

function setUp() {
  const canvas = document.createElement('canvas');
  canvas.className = 'view3d-canvas';
  canvas.tabIndex = 0;
  canvas.setAttribute('role', 'img');
  const renderer = new WebGLRenderer({ canvas, antialias: true, alpha: true });
  // The pictures are drawn in linear colour and turned into sRGB without tone mapping; the view
  // shows the same colours.
  renderer.outputColorSpace = SRGBColorSpace;
  renderer.toneMapping = NoToneMapping;
  renderer.setClearColor(0x000000, 0);
  renderer.debug.checkShaderErrors = false;
  const camera = new PerspectiveCamera(FOV, 1, 0.01, 100);
  shared = { renderer, canvas, scene: litScene(), camera, store: createModelStore() };
  bindControls(canvas);
  return shared;
}

function bindControls(canvas) {
  let drag = null;
  canvas.addEventListener('pointerdown', (ev) => {
    if (!current) return;
    drag = { x: ev.clientX, y: ev.clientY, id: ev.pointerId };
    canvas.setPointerCapture?.(ev.pointerId);
    canvas.focus({ preventScroll: true });
    ev.preventDefault();
  });
  canvas.addEventListener('pointermove', (ev) => {
    if (!drag || ev.pointerId !== drag.id || !current) return;
    const dx = ev.clientX - drag.x;
    const dy = ev.clientY - drag.y;
    drag.x = ev.clientX;
    drag.y = ev.clientY;
    turnTo(turnByDrag(current.turn, dx, dy));
  });
  const end = (ev) => {
    if (drag && ev.pointerId === drag.id) drag = null;
  };
  canvas.addEventListener('pointerup', end);
  canvas.addEventListener('pointercancel', end);
  canvas.addEventListener('keydown', (ev) => {
    if (!current || ev.altKey || ev.ctrlKey || ev.metaKey) return;
    const next = turnByKey(current.turn, ev.key);
    if (!next) return;
    ev.preventDefault();
    turnTo(next);
  });
  // The view follows the size of its place (the window, the dialog's width).
  if (typeof ResizeObserver !== 'undefined') {
    new ResizeObserver(() => {
      if (current) draw();
    }).observe(canvas);
  }
}

function turnTo(turn) {
  current.turn = turn;
  draw();
}

let drawPending = false;
/** Draws the current view at the next frame; several changes within one frame draw once. */
function draw() {
  if (drawPending) return;
  drawPending = true;
  requestAnimationFrame(() => {
    drawPending = false;
    if (current) drawNow();
  });
}

function drawNow() {
  const { renderer, canvas, scene, camera } = shared;
  const width = Math.max(1, Math.round(canvas.clientWidth));
  const height = Math.max(1, Math.round(canvas.clientHeight));
  const ratio = Math.min(2, window.devicePixelRatio || 1);
  if (canvas.width !== Math.round(width * ratio) || canvas.height !== Math.round(height * ratio)) {
    renderer.setPixelRatio(ratio);
    renderer.setSize(width, height, false);
  }
  camera.aspect = width / height;
  const d = viewDistance(current.radius, FOV, camera.aspect);
  camera.position.set(0, 0, d);
  camera.near = Math.max(0.01, d - current.radius * 2);
  camera.far = d + current.radius * 2;
  camera.updateProjectionMatrix();
  camera.lookAt(0, 0, 0);
  current.pivot.rotation.set(current.turn.pitch, current.turn.yaw, 0);
  renderer.render(scene, camera);
  current.frames += 1;
  canvas.dataset.frames = String(current.frames);
  canvas.dataset.turn = `${Math.round((current.turn.yaw * 180) / Math.PI)},${Math.round((current.turn.pitch * 180) / Math.PI)}`;
}

/**
 * Shows the item `id` in 3D inside `host` (the canvas fills it). Resolves once the first frame is
 * drawn; rejects when WebGL or the item's model cannot be had (the caller keeps its still picture).
 * A later call, or `hideItem`, takes the place of this one.
 */
export async function showItem(host, id) {
  const mine = ++generation;
  const view = shared ?? setUp();
  await Promise.all(previewCharacters(id).map((c) => view.store.load(c)));
  if (mine !== generation) return false;
  const obj = posedItem(id, view.store.models);
  // Turned about its own centre: the item is moved so that the centre of its box is the origin.
  const holder = new Group();
  holder.add(obj);
  holder.updateMatrixWorld(true);
  obj.traverse((o) => {
    if (o.isSkinnedMesh) o.boundingBox = null;
    o.frustumCulled = false;
  });
  const box = new Box3().setFromObject(holder);
  const centre = box.getCenter(new Vector3());
  holder.position.sub(centre);
  const radius = box.getBoundingSphere(new Sphere()).radius || 1;
  const pivot = new Group();
  pivot.add(holder);

  if (current) view.scene.remove(current.pivot);
  view.scene.add(pivot);
  current = { id, host, pivot, radius, turn: { yaw: 0, pitch: 0 }, frames: 0 };
  view.canvas.setAttribute('aria-label', viewLabel(id));
  view.canvas.dataset.item = id;
  view.canvas.dataset.frames = '0';
  if (view.canvas.parentNode !== host) host.appendChild(view.canvas);
  await new Promise((resolve) => {
    requestAnimationFrame(() => {
      if (current && current.pivot === pivot) drawNow();
      resolve();
    });
  });
  return mine === generation;
}

/** Takes the view away (its canvas leaves the page); nothing is drawn until the next `showItem`. */
export function hideItem() {
  generation += 1;
  if (!shared || !current) return;
  shared.scene.remove(current.pivot);
  current = null;
  shared.canvas.remove();
}
