// The item-preview worker: draws pictures with its own WebGL renderer on an OffscreenCanvas, so that
// making the renderer, compiling shaders, posing characters and encoding PNGs never hold up the page.
// Messages in: { id } (an item id). Out: { id, url } (a PNG data URL), { id, error } (that item
// failed, for example its model is missing), or { fatal: true } when no renderer can be made here
// (the page then draws on its own thread).

import { createPreviewLoader, makePreviewRenderer, PREVIEW_SIZE } from './thumbnails.js';

let fatal = false;
const loader = createPreviewLoader({
  makeRenderer() {
    try {
      return makePreviewRenderer(new OffscreenCanvas(PREVIEW_SIZE, PREVIEW_SIZE));
    } catch (e) {
      fatal = true;
      throw e;
    }
  },
});

self.addEventListener('message', async (ev) => {
  const { id } = ev.data ?? {};
  try {
    const url = await loader.load(id);
    self.postMessage({ id, url });
  } catch (e) {
    self.postMessage(fatal ? { fatal: true } : { id, error: String(e?.message ?? e) });
  }
});
