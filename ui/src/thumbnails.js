// Item pictures: a 256 × 256 PNG (transparent background) of a catalog item in 3D, drawn off-screen with
// one shared WebGL renderer, and the loader that fills the page's `data-preview` images with them.
//
// Character models are fetched on demand from "./models/<character id>.txt" (base64 of a GLB), at most
// once per character; each item is drawn at most once per page life.

import {
  ACESFilmicToneMapping, AnimationMixer, Box3, DirectionalLight, HemisphereLight, MathUtils,
  PerspectiveCamera, SRGBColorSpace, Scene, Vector3, WebGLRenderTarget, WebGLRenderer,
} from 'three';
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js';
import { defaultCharacter, findItem } from './catalog.js';
import { buildGlider, buildPickaxe, makeSkinInstance, skinModelBase } from './meshes.js';

export const PREVIEW_SIZE = 256;
export const PREVIEW_FAILED_ALT = 'תצוגת הפריט לא נטענה';
const FOV = 30;
const IDLE_POSE_TIME = 0.3;

// ---------------------------------------------------------------------------------------------------
// Pure helpers

/** Linear byte -> sRGB byte, 256 entries. */
export function srgbTable() {
  const lut = new Uint8Array(256);
  for (let i = 0; i < 256; i++) {
    const x = i / 255;
    const f = x <= 0.0031308 ? 12.92 * x : 1.055 * x ** (1 / 2.4) - 0.055;
    lut[i] = Math.round(255 * f);
  }
  return lut;
}

/**
 * Turns the read-back of a render target (rows bottom-up, linear colour) into image bytes (rows
 * top-down, sRGB colour); alpha is copied as read.
 */
export function encodePixels(src, size, lut, dst) {
  const row = size * 4;
  for (let r = 0; r < size; r++) {
    const from = (size - 1 - r) * row;
    const to = r * row;
    for (let i = 0; i < row; i += 4) {
      dst[to + i] = lut[src[from + i]];
      dst[to + i + 1] = lut[src[from + i + 1]];
      dst[to + i + 2] = lut[src[from + i + 2]];
      dst[to + i + 3] = src[from + i + 3];
    }
  }
  return dst;
}

/**
 * Camera placement that frames a world box from the front (looking along −z): the largest dimension
 * fills 1/1.2 of the view.
 */
export function frameBox(box, fovDeg = FOV) {
  const center = box.getCenter(new Vector3());
  const size = box.getSize(new Vector3());
  const d = (Math.max(size.x, size.y, size.z) / (2 * Math.tan(MathUtils.degToRad(fovDeg) / 2))) * 1.2;
  return {
    center,
    position: new Vector3(center.x, center.y, center.z + d + size.z / 2),
    far: Math.max(40, 4 * d),
  };
}

/**
 * The character models a preview waits for: a skin id's character (the part after "skin."), and for an
 * id the catalog lacks also the default character, whose plain skin stands in for it.
 */
export function previewCharacters(id) {
  const item = findItem(id);
  if (item) return item.type === 'skin' ? [item.base] : [];
  const wanted = [];
  const named = typeof id === 'string' && id.startsWith('skin.') ? id.split('.')[1] : '';
  if (named) wanted.push(named);
  if (!wanted.includes(defaultCharacter)) wanted.push(defaultCharacter);
  return wanted;
}

// ---------------------------------------------------------------------------------------------------
// Drawing

export class ThumbnailRenderer {
  /** `renderer`: a WebGLRenderer; `gltfs`: Map of character id -> parsed glTF. */
  constructor(renderer, gltfs) {
    this.renderer = renderer;
    this.gltfs = gltfs;
    this.thumbCache = new Map();
    this.tScene = null;
    this.tCam = null;
    this.tRT = null;
    this.tBuf = null;
    this.tCanvas = null;
    this.tLut = null;
  }

  setUp(size) {
    const scene = new Scene();
    scene.add(new HemisphereLight('#ffffff', '#444466', 1.6));
    const sun = new DirectionalLight('#ffffff', 2.2);
    sun.position.set(1, 2, 3);
    sun.target.position.set(0, 0, 0);
    scene.add(sun);
    scene.add(sun.target);
    this.tScene = scene;
    this.tCam = new PerspectiveCamera(FOV, 1, 0.1, 40);
    this.tRT = new WebGLRenderTarget(size, size);
    this.tBuf = new Uint8Array(size * size * 4);
    this.tCanvas = document.createElement('canvas');
    this.tCanvas.width = size;
    this.tCanvas.height = size;
    this.tLut = srgbTable();
    this.tSize = size;
  }

  /** The posed object of an item, ready to frame. Throws when a skin's model is not loaded. */
  itemObject(id) {
    const item = findItem(id);
    if (item && item.type === 'pickaxe') {
      const obj = buildPickaxe(id);
      obj.rotation.set(0, 0.6, -0.5);
      return obj;
    }
    if (item && item.type === 'glider') {
      const obj = buildGlider(id);
      obj.rotation.set(0.25, 0.4, 0);
      return obj;
    }
    const skinId = item ? id : `skin.${defaultCharacter}`;
    const character = skinModelBase(skinId);
    const model = this.gltfs.get(character);
    if (!model) throw new Error(`Model not loaded: ${character}`);
    const obj = makeSkinInstance(model, skinId);
    obj.rotation.y = 0.35;
    const idle = (model.animations ?? []).find((clip) => clip.name === 'idle');
    if (idle) {
      const mixer = new AnimationMixer(obj);
      mixer.clipAction(idle).play();
      mixer.update(IDLE_POSE_TIME);
    }
    return obj;
  }

  /** PNG data URL of an item at `size` × `size` (the size of the first call is kept). */
  thumb(id, size = PREVIEW_SIZE) {
    const cached = this.thumbCache.get(id);
    if (cached) return cached;
    if (!this.tScene) this.setUp(size);
    size = this.tSize;

    const obj = this.itemObject(id);
    obj.updateMatrixWorld(true);
    // A skinned mesh keeps its posed box once computed; make sure it is the box of this pose.
    obj.traverse((o) => {
      if (o.isSkinnedMesh) o.boundingBox = null;
    });
    const frame = frameBox(new Box3().setFromObject(obj));
    const cam = this.tCam;
    cam.position.copy(frame.position);
    cam.far = frame.far;
    cam.up.set(0, 1, 0);
    cam.updateProjectionMatrix();
    cam.lookAt(frame.center);

    const renderer = this.renderer;
    this.tScene.add(obj);
    try {
      renderer.setRenderTarget(this.tRT);
      renderer.setClearColor(0x000000, 0);
      renderer.clear();
      renderer.render(this.tScene, cam);
      renderer.readRenderTargetPixels(this.tRT, 0, 0, size, size, this.tBuf);
    } finally {
      renderer.setRenderTarget(null);
      renderer.setClearColor(0x000000, 1);
      this.tScene.remove(obj);
    }

    const ctx = this.tCanvas.getContext('2d');
    const image = ctx.createImageData(size, size);
    encodePixels(this.tBuf, size, this.tLut, image.data);
    ctx.putImageData(image, 0, 0);
    const url = this.tCanvas.toDataURL('image/png');
    this.thumbCache.set(id, url);
    return url;
  }
}

// ---------------------------------------------------------------------------------------------------
// Loading
//
// Drawing is synchronous and, with software WebGL, slow: making the renderer, compiling a material's
// shaders or drawing a posed character can each take a good part of a frame. So nothing is drawn
// inside the request that asks for it. Every step that blocks (making the renderer, each drawing)
// waits for a slot: the next frame the page paints, then one task after it. The cards that asked for
// the pictures paint first, and one step runs per frame.

const models = new Map(); // character id -> parsed glTF (the renderer's `gltfs`)
const modelLoads = new Map(); // character id -> the one pending or settled load
const previews = new Map(); // item id -> PNG data URL
const drawing = new Map(); // item id -> the pending request that will draw it
let thumbnails = null;
let slots = Promise.resolve();

function nextFrame() {
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(resolve, 0));
    else setTimeout(resolve, 0);
  });
}

/** Resolves in the next free slot; slots are handed out in the order they are asked for. */
function slot() {
  const mine = slots.then(nextFrame);
  slots = mine;
  return mine;
}

function thumbnailRenderer() {
  if (!thumbnails) {
    const renderer = new WebGLRenderer({ antialias: true, alpha: true });
    renderer.outputColorSpace = SRGBColorSpace;
    renderer.toneMapping = ACESFilmicToneMapping;
    thumbnails = new ThumbnailRenderer(renderer, models);
  }
  return thumbnails;
}

function decodeBase64Loop(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes.buffer;
}

/** The bytes of base64 text; the browser's own decoder (a data address) keeps the page responsive. */
async function decodeBase64(text) {
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(text)) throw new Error('Model is not base64');
  try {
    const reply = await fetch(`data:application/octet-stream;base64,${text}`);
    return await reply.arrayBuffer();
  } catch {
    return decodeBase64Loop(text);
  }
}

async function fetchModel(character) {
  const reply = await fetch(`./models/${encodeURIComponent(character)}.txt`);
  if (!reply.ok) throw new Error('Model download failed');
  const bytes = await decodeBase64((await reply.text()).trim());
  await slot();
  const gltf = await new GLTFLoader().parseAsync(bytes, '');
  models.set(character, gltf);
  return gltf;
}

/** The one load of a character's model; a failed load stays failed until the page reloads. */
function loadModel(character) {
  let load = modelLoads.get(character);
  if (!load) {
    load = fetchModel(character);
    modelLoads.set(character, load);
  }
  return load;
}

async function drawPreview(id) {
  await slot();
  if (!thumbnails) {
    thumbnailRenderer();
    await slot();
  }
  const characters = previewCharacters(id);
  if (characters.length) {
    await Promise.all(characters.map(loadModel));
    await slot();
  }
  const url = thumbnails.thumb(id, PREVIEW_SIZE);
  previews.set(id, url);
  return url;
}

/** The item's picture as a PNG data URL, drawn in a frame of its own. */
export function loadItemPreview(id) {
  const done = previews.get(id);
  if (done) return Promise.resolve(done);
  let pending = drawing.get(id);
  if (!pending) {
    pending = drawPreview(id).finally(() => drawing.delete(id));
    drawing.set(id, pending);
  }
  return pending;
}

/**
 * Fills every image under `root` with a `data-preview` item id with that item's picture, as pictures
 * arrive; a picture drawn before is set at once. An image that left the document meanwhile is not
 * touched; a failure marks only its image.
 */
export function bindItemPreviews(root) {
  for (const el of root.querySelectorAll('[data-preview]')) {
    const id = el.getAttribute('data-preview');
    const done = previews.get(id);
    if (done) {
      el.src = done;
      continue;
    }
    loadItemPreview(id).then(
      (url) => {
        if (el.isConnected) el.src = url;
      },
      (err) => {
        console.error('Item preview', id, err);
        el.alt = PREVIEW_FAILED_ALT;
      },
    );
  }
}
