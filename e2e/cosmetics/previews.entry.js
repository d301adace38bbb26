// Test page for the item previews: exposes the loader, counts drawings per item id and decodes pictures.
import { ThumbnailRenderer, bindItemPreviews, loadItemPreview } from '../../ui/src/thumbnails.js';

const drawings = {};
const itemObject = ThumbnailRenderer.prototype.itemObject;
ThumbnailRenderer.prototype.itemObject = function countedItemObject(id) {
  drawings[id] = (drawings[id] ?? 0) + 1;
  return itemObject.call(this, id);
};

/** Size, border transparency and coverage of a PNG data URL. */
async function inspect(url) {
  const img = new Image();
  img.src = url;
  await img.decode();
  const canvas = document.createElement('canvas');
  canvas.width = img.naturalWidth;
  canvas.height = img.naturalHeight;
  const ctx = canvas.getContext('2d');
  ctx.drawImage(img, 0, 0);
  const { data, width, height } = ctx.getImageData(0, 0, canvas.width, canvas.height);
  let borderAlpha = 0;
  let opaque = 0;
  let transparent = 0;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const a = data[(y * width + x) * 4 + 3];
      if (x === 0 || y === 0 || x === width - 1 || y === height - 1) borderAlpha = Math.max(borderAlpha, a);
      if (a === 255) opaque++;
      if (a === 0) transparent++;
    }
  }
  return { width, height, borderAlpha, opaque, transparent, type: url.slice(0, 22) };
}

window.previews = { bindItemPreviews, loadItemPreview, drawings, inspect };
window.ready = true;
