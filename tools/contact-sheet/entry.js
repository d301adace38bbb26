// Page side of the contact sheet: draws the requested items' thumbnails into one labelled grid.
import { loadItemPreview } from '../../ui/src/thumbnails.js';
import { findItem, rarityInfo } from '../../ui/src/catalog.js';

// Cells look like the shop's cards: a dark gradient tinted by the item's rarity colour.
function mix(hexA, hexB, t) {
  const a = hexA.match(/\w\w/g).map((x) => parseInt(x, 16));
  const b = hexB.match(/\w\w/g).map((x) => parseInt(x, 16));
  return `rgb(${a.map((v, i) => Math.round(v * t + b[i] * (1 - t))).join(',')})`;
}

function loadImage(url) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('image decode failed'));
    img.src = url;
  });
}

window.makeSheet = async ({ ids, cols, cell, background }) => {
  const label = 16;
  const rows = Math.ceil(ids.length / cols);
  const canvas = document.createElement('canvas');
  canvas.width = cols * cell;
  canvas.height = rows * (cell + label);
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = background === 'card' ? '#0f0a24' : background;
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  const failures = [];
  for (let i = 0; i < ids.length; i++) {
    const x = (i % cols) * cell;
    const y = Math.floor(i / cols) * (cell + label);
    const item = findItem(ids[i]);
    if (item && background === 'card') {
      const g = ctx.createLinearGradient(x, y, x + cell * 0.35, y + cell);
      g.addColorStop(0, mix(rarityInfo[item.rarity].color, '#1a1240', 0.3));
      g.addColorStop(0.75, '#160f36');
      g.addColorStop(1, '#160f36');
      ctx.fillStyle = g;
      ctx.fillRect(x, y, cell, cell + label);
    }
    ctx.strokeStyle = 'rgba(255,255,255,0.12)';
    ctx.strokeRect(x + 0.5, y + 0.5, cell - 1, cell + label - 1);
    try {
      const img = await loadImage(await loadItemPreview(ids[i]));
      ctx.drawImage(img, x, y, cell, cell);
    } catch (err) {
      failures.push(`${ids[i]}: ${err.message}`);
      ctx.fillStyle = '#c0392b';
      ctx.fillRect(x + 8, y + 8, cell - 16, cell - 16);
    }
    ctx.fillStyle = '#d8dde6';
    ctx.font = '11px monospace';
    ctx.fillText(ids[i], x + 4, y + cell + 12, cell - 8);
  }
  return { png: canvas.toDataURL('image/png'), failures };
};
window.sheetReady = true;
