// Escaping for text that is placed into markup. Every text that comes from a
// launcher or service reply, or that a player typed, goes through `esc` before
// it becomes part of an HTML string. Text set through textContent needs none.

const ENTITIES = {
  '&': '&amp;',
  '<': '&lt;',
  '>': '&gt;',
  '"': '&quot;',
  "'": '&#39;',
};

export function esc(value) {
  if (value === undefined || value === null) return '';
  return String(value).replace(/[&<>"']/g, (c) => ENTITIES[c]);
}
