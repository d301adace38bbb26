// Item pictures: a 256 × 256 PNG (transparent background) of a catalog item in 3D, drawn off-screen with
// one shared WebGL renderer, and the loader that fills the page's `data-preview` images with them.
//
// Character models are fetched on demand from "./models/<character id>.txt" (base64 of a GLB), at most
// once per character; each item is drawn at most once per page life.
//
// This module carries three.js: the picture worker runs it, and the page loads it only where it draws
// itself (previews.js has the page's side of the pictures, item-view.js the 3D view).

import {
  ACESFilmicToneMapping, AnimationMixer, Box3, DirectionalLight, HemisphereLight, MathUtils,
  PerspectiveCamera, SRGBColorSpace, Scene, Vector3, WebGLRenderTarget, WebGLRenderer,
} from 'three';
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js';
import { defaultCharacter, findItem } from './catalog.js';
import { buildGlider, buildPickaxe, makeSkinInstance, skinModelBase } from './meshes.js';
import { bindItemPreviews as bindPreviews, PREVIEW_FAILED_ALT, workerPreviewLoader } from './previews.js';

export { PREVIEW_FAILED_ALT, workerPreviewLoader };
export const PREVIEW_SIZE = 256;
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

/** The scene the items are lit in: a sky light and a sun from the front right, above. */
export function litScene() {
  const scene = new Scene();
  scene.add(new HemisphereLight('#ffffff', '#444466', 1.6));
  const sun = new DirectionalLight('#ffffff', 2.2);
  sun.position.set(1, 2, 3);
  sun.target.position.set(0, 0, 0);
  scene.add(sun);
  scene.add(sun.target);
  return scene;
}

/**
 * The item's object, turned to show it best and, for a skin, posed 0.3 s into the model's "idle" clip
 * (its rest pose without one). `gltfs`: character id -> parsed glTF. Throws when a skin's model is
 * not there; an id the catalog lacks is shown as the default skin.
 */
export function posedItem(id, gltfs) {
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
  const model = gltfs.get(character);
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
    this.prepared = new Map(); // item id -> its posed object, its shaders compiled
  }

  setUp(size) {
    this.tScene = litScene();
    this.tCam = new PerspectiveCamera(FOV, 1, 0.1, 40);
    this.tRT = new WebGLRenderTarget(size, size);
    this.tBuf = new Uint8Array(size * size * 4);
    // In a worker there is no document: the 2D canvas is an OffscreenCanvas there.
    if (typeof document === 'undefined') {
      this.tCanvas = new OffscreenCanvas(size, size);
    } else {
      this.tCanvas = document.createElement('canvas');
      this.tCanvas.width = size;
      this.tCanvas.height = size;
    }
    this.tLut = srgbTable();
    this.tSize = size;
  }

  /** The posed object of an item, ready to frame. Throws when a skin's model is not loaded. */
  itemObject(id) {
    return posedItem(id, this.gltfs);
  }

  /**
   * Builds the item's object and compiles its materials' shaders without blocking the page where the
   * browser compiles in parallel (compiling is most of the cost of a first drawing with software
   * WebGL). Optional: `thumb` does everything itself when it was not called.
   */
  async prepare(id, size = PREVIEW_SIZE) {
    if (this.thumbCache.has(id) || this.prepared.has(id)) return;
    if (!this.tScene) this.setUp(size);
    const staged = this.stage(id);
    this.prepared.set(id, staged);
    if (typeof this.renderer.compileAsync === 'function') {
      // Programs depend on the target drawn into (colour space, tone mapping): compile for the
      // off-screen target that `thumb` draws into. The compiling itself starts within the call.
      this.renderer.setRenderTarget(this.tRT);
      let ready;
      try {
        ready = this.renderer.compileAsync(staged.obj, this.tCam, this.tScene);
      } finally {
        this.renderer.setRenderTarget(null);
      }
      await ready;
    }
  }

  /** The item's posed object and the camera placement that frames it. */
  stage(id) {
    const obj = this.itemObject(id);
    obj.updateMatrixWorld(true);
    // A skinned mesh keeps its posed box once computed; make sure it is the box of this pose. The
    // camera frames the whole object, so nothing needs culling (for a skinned mesh that would pose
    // every vertex once more).
    obj.traverse((o) => {
      if (o.isSkinnedMesh) o.boundingBox = null;
      o.frustumCulled = false;
    });
    return { obj, frame: frameBox(new Box3().setFromObject(obj)) };
  }

  /** PNG data URL of an item at `size` × `size` (the size of the first call is kept). */
  thumb(id, size = PREVIEW_SIZE) {
    const cached = this.thumbCache.get(id);
    if (cached) return cached;
    this.drawToTarget(id, size);
    this.renderer.readRenderTargetPixels(this.tRT, 0, 0, this.tSize, this.tSize, this.tBuf);
    const url = this.encode().toDataURL('image/png');
    this.thumbCache.set(id, url);
    return url;
  }

  /**
   * The same picture as `thumb`, without blocking the page while the GPU works: the pixels are read
   * back through a pixel buffer once a fence says the drawing is done (WebGL 2), and the PNG is
   * encoded by the browser asynchronously. Drawings run one after another.
   */
  thumbAsync(id, size = PREVIEW_SIZE) {
    const run = async () => {
      const cached = this.thumbCache.get(id);
      if (cached) return cached;
      this.drawToTarget(id, size);
      const gl = this.renderer.getContext();
      if (typeof WebGL2RenderingContext !== 'undefined' && gl instanceof WebGL2RenderingContext) {
        await this.readBack(gl);
      } else {
        this.renderer.readRenderTargetPixels(this.tRT, 0, 0, this.tSize, this.tSize, this.tBuf);
      }
      const url = await canvasDataURL(this.encode());
      this.thumbCache.set(id, url);
      return url;
    };
    const next = (this.queue ?? Promise.resolve()).then(run, run);
    this.queue = next.catch(() => {});
    return next;
  }

  /** Poses, frames and draws the item into the off-screen target; the object leaves the scene again. */
  drawToTarget(id, size) {
    if (!this.tScene) this.setUp(size);
    const { obj, frame } = this.prepared.get(id) ?? this.stage(id);
    this.prepared.delete(id);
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
    } finally {
      renderer.setRenderTarget(null);
      renderer.setClearColor(0x000000, 1);
      this.tScene.remove(obj);
    }
  }

  /** Reads the target into `tBuf` through a pixel buffer, waiting for the GPU without blocking. */
  async readBack(gl) {
    const size = this.tSize;
    const renderer = this.renderer;
    if (!this.tPbo) {
      this.tPbo = gl.createBuffer();
      gl.bindBuffer(gl.PIXEL_PACK_BUFFER, this.tPbo);
      gl.bufferData(gl.PIXEL_PACK_BUFFER, size * size * 4, gl.STREAM_READ);
      gl.bindBuffer(gl.PIXEL_PACK_BUFFER, null);
    }
    renderer.setRenderTarget(this.tRT);
    gl.bindBuffer(gl.PIXEL_PACK_BUFFER, this.tPbo);
    gl.readPixels(0, 0, size, size, gl.RGBA, gl.UNSIGNED_BYTE, 0);
    gl.bindBuffer(gl.PIXEL_PACK_BUFFER, null);
    renderer.setRenderTarget(null);
    const sync = gl.fenceSync(gl.SYNC_GPU_COMMANDS_COMPLETE, 0);
    gl.flush();
    try {
      for (;;) {
        const status = gl.clientWaitSync(sync, 0, 0);
        if (status === gl.WAIT_FAILED) throw new Error('WebGL fence failed');
        if (status === gl.ALREADY_SIGNALED || status === gl.CONDITION_SATISFIED) break;
        await new Promise((resolve) => setTimeout(resolve, 8));
      }
    } finally {
      gl.deleteSync(sync);
    }
    gl.bindBuffer(gl.PIXEL_PACK_BUFFER, this.tPbo);
    gl.getBufferSubData(gl.PIXEL_PACK_BUFFER, 0, this.tBuf);
    gl.bindBuffer(gl.PIXEL_PACK_BUFFER, null);
  }

  /** Puts `tBuf` into `tCanvas` as an image (rows top-down, sRGB) and gives the canvas. */
  encode() {
    const size = this.tSize;
    const ctx = this.tCanvas.getContext('2d');
    const image = ctx.createImageData(size, size);
    encodePixels(this.tBuf, size, this.tLut, image.data);
    ctx.putImageData(image, 0, 0);
    return this.tCanvas;
  }
}

function blobDataURL(blob) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(blob);
  });
}

/** A canvas as a PNG data URL, encoded by the browser off the page's critical path where it can. */
function canvasDataURL(canvas) {
  if (typeof canvas.convertToBlob === 'function') {
    return canvas.convertToBlob({ type: 'image/png' }).then(blobDataURL);
  }
  if (typeof canvas.toBlob !== 'function' || typeof FileReader === 'undefined') {
    return Promise.resolve(canvas.toDataURL('image/png'));
  }
  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => {
      if (!blob) {
        resolve(canvas.toDataURL('image/png'));
        return;
      }
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result));
      reader.onerror = () => reject(reader.error);
      reader.readAsDataURL(blob);
    }, 'image/png');
  });
}

// ---------------------------------------------------------------------------------------------------
// Loading
//
// Drawing is synchronous and, with software WebGL, slow: making the renderer, compiling a material's
// shaders or posing a character can each take a good part of a frame. The page therefore draws its
// previews in a worker (`preview-worker.js`, with an OffscreenCanvas renderer) where the browser has
// one, and only otherwise on its own thread. There, nothing is drawn inside the request that asks for
// it: every step that blocks waits for a slot, the next frame the page paints and one task after it,
// so the cards that asked for the pictures paint first and one step runs per frame.

function nextFrame() {
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(resolve, 0));
    else setTimeout(resolve, 0);
  });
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

/** The shared renderer of the pictures: off-screen, on a canvas of its own or an OffscreenCanvas. */
export function makePreviewRenderer(canvas) {
  const renderer = new WebGLRenderer({ antialias: true, alpha: true, ...(canvas ? { canvas } : {}) });
  renderer.outputColorSpace = SRGBColorSpace;
  renderer.toneMapping = ACESFilmicToneMapping;
  // Asking for a program's diagnostics waits for its compiling to end, a long stall with software
  // WebGL; the shaders are three.js's own and the previews' tests draw every kind of item.
  renderer.debug.checkShaderErrors = false;
  return renderer;
}

/**
 * The character models of one thread: `models` (character id -> parsed glTF) and `load(character)`,
 * the one load of that model, shared by everyone who asks; a failed load stays failed until the page
 * reloads. `slot()` resolves when the next blocking step (the parse) may run.
 */
export function createModelStore({ slot = () => Promise.resolve() } = {}) {
  const models = new Map();
  const loads = new Map(); // character id -> the one pending or settled load

  async function fetchModel(character) {
    const reply = await fetch(`./models/${encodeURIComponent(character)}.txt`);
    if (!reply.ok) throw new Error('Model download failed');
    const bytes = await decodeBase64((await reply.text()).trim());
    await slot();
    const gltf = await new GLTFLoader().parseAsync(bytes, '');
    models.set(character, gltf);
    return gltf;
  }

  return {
    models,
    load(character) {
      let load = loads.get(character);
      if (!load) {
        load = fetchModel(character);
        loads.set(character, load);
      }
      return load;
    },
  };
}

/**
 * A preview loader: its own model table, model loads, finished previews and (made on the first
 * request) renderer. `makeRenderer()` makes the renderer; `slot()` resolves when the next blocking
 * step may run. Gives `load(id)`, a promise of the item's picture as a PNG data URL, and `cached(id)`.
 */
export function createPreviewLoader({ makeRenderer = () => makePreviewRenderer(), slot = () => Promise.resolve() } = {}) {
  const store = createModelStore({ slot });
  const models = store.models; // the renderer's `gltfs`
  const previews = new Map(); // item id -> PNG data URL
  const drawing = new Map(); // item id -> the pending request that will draw it
  let thumbnails = null;

  async function draw(id) {
    await slot();
    if (!thumbnails) {
      thumbnails = new ThumbnailRenderer(makeRenderer(), models);
      await slot();
    }
    const characters = previewCharacters(id);
    if (characters.length) {
      await Promise.all(characters.map((c) => store.load(c)));
      await slot();
    }
    await thumbnails.prepare(id, PREVIEW_SIZE);
    await slot();
    const url = await thumbnails.thumbAsync(id, PREVIEW_SIZE);
    previews.set(id, url);
    return url;
  }

  return {
    cached: (id) => previews.get(id),
    load(id) {
      const done = previews.get(id);
      if (done) return Promise.resolve(done);
      let pending = drawing.get(id);
      if (!pending) {
        pending = draw(id).finally(() => drawing.delete(id));
        drawing.set(id, pending);
      }
      return pending;
    },
  };
}

// The page's own loader: one step per frame, slots handed out in the order they are asked for.
let slots = Promise.resolve();
const pageLoader = createPreviewLoader({
  slot() {
    const mine = slots.then(nextFrame);
    slots = mine;
    return mine;
  },
});

/** The item's picture as a PNG data URL, drawn on the page's thread, one step per frame. */
export function loadItemPreview(id) {
  return pageLoader.load(id);
}

/**
 * Fills every image under `root` with a `data-preview` item id with that item's picture (see
 * previews.js); by default drawn on the page's own thread, where a picture drawn before is set at once.
 */
export function bindItemPreviews(root, load = loadItemPreview, options = {}) {
  const cached = load === loadItemPreview ? pageLoader.cached : load.cached;
  bindPreviews(root, load, { cached, ...options });
}
