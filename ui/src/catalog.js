// The fixed table of every cosmetic item of TAVU: character skins (plain or in a style), pickaxes and
// gliders. The game service names items by id only; names, rarities, prices and looks come from here.
//
// Pure data and lookups: no DOM, no three.js, so Node can import this module as well (the reference
// service's build embeds the catalog from it). All tables are frozen and shared read-only.

const deepFreeze = (value) => {
  if (value && typeof value === 'object' && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const member of Object.values(value)) deepFreeze(member);
  }
  return value;
};

/** Rarity words, lowest first; the only order in which rarities are compared. */
export const rarityOrder = deepFreeze(['common', 'uncommon', 'rare', 'epic', 'legendary']);

/** Full price in coins of an item of each rarity. */
export const rarityPrices = deepFreeze({
  common: 400,
  uncommon: 600,
  rare: 900,
  epic: 1400,
  legendary: 2000,
});

/** The rarity one step above each rarity; "legendary" stays itself. */
export const rarityStepUp = deepFreeze({
  common: 'uncommon',
  uncommon: 'rare',
  rare: 'epic',
  epic: 'legendary',
  legendary: 'legendary',
});

/** Display label (Hebrew) and card accent colour of each rarity. */
export const rarityInfo = deepFreeze({
  common: { name: 'רגיל', color: '#a7b0bd' },
  uncommon: { name: 'לא נפוץ', color: '#5fd35f' },
  rare: { name: 'נדיר', color: '#3fa9ff' },
  epic: { name: 'אפי', color: '#b65cff' },
  legendary: { name: 'אגדי', color: '#ffb02e' },
});

/** The 19 playable characters. The id is also the name of the character's model file. */
export const baseCharacters = deepFreeze([
  { id: 'oxu', name: 'אוקסו', rarity: 'common' },
  { id: 'kid', name: 'הילד', rarity: 'common' },
  { id: 'jogger', name: 'הרץ', rarity: 'common' },
  { id: 'mom', name: 'אמא', rarity: 'common' },
  { id: 'gorvu', name: 'גורבו', rarity: 'rare' },
  { id: 'tolb', name: 'טולב', rarity: 'rare' },
  { id: 'nafe', name: 'נאפה', rarity: 'rare' },
  { id: 'pesku', name: 'פסקו', rarity: 'rare' },
  { id: 'bruvo', name: 'ברובו', rarity: 'rare' },
  { id: 'kiltav', name: 'קילטב', rarity: 'rare' },
  { id: 'hipster', name: 'ההיפסטר', rarity: 'epic' },
  { id: 'cop', name: 'השוטר', rarity: 'epic' },
  { id: 'grandpa', name: 'סבא', rarity: 'epic' },
  { id: 'durp', name: 'דורפ', rarity: 'epic' },
  { id: 'yulp', name: 'יולפ', rarity: 'epic' },
  { id: 'bodyguard', name: 'השומר', rarity: 'legendary' },
  { id: 'boss', name: 'הבוס', rarity: 'legendary' },
  { id: 'rival1', name: 'יריב 1', rarity: 'legendary' },
  { id: 'rival2', name: 'יריב 2', rarity: 'legendary' },
]);

/** The character that stands in wherever no skin is named. */
export const defaultCharacter = baseCharacters[0].id;

/**
 * Skin styles. `tint` is a linear colour [r, g, b] mixed in with weight `mix`; `metal` sets metalness;
 * `glow` sets the emissive intensity; `hue` turns the hue (fraction of a turn) and `sat` scales the
 * saturation. Absent fields are simply not present on the row.
 */
export const skinStyles = deepFreeze([
  { id: 'gold', name: 'זהב', rarity: 'legendary', tint: [1, 0.78, 0.28], mix: 0.7, metal: 0.75 },
  { id: 'shadow', name: 'צל', rarity: 'epic', tint: [0.2, 0.13, 0.36], mix: 0.72 },
  { id: 'lava', name: 'לבה', rarity: 'epic', tint: [1, 0.32, 0.08], mix: 0.6, glow: 0.35 },
  { id: 'neon', name: 'ניאון', rarity: 'epic', glow: 0.2, hue: 0.45, sat: 1.7 },
  { id: 'arctic', name: 'קרח', rarity: 'rare', tint: [0.75, 0.9, 1], mix: 0.6 },
  { id: 'toxic', name: 'רעיל', rarity: 'rare', tint: [0.45, 1, 0.25], mix: 0.55 },
  { id: 'candy', name: 'סוכריה', rarity: 'rare', hue: 0.82, sat: 1.35 },
]);

/** Pickaxes: `head` kind, colours `c` = [handle, head, accent] (sRGB hex), optional head `glow`. */
export const pickaxeDefs = deepFreeze([
  { id: 'default', name: 'מכוש רגיל', rarity: 'common', head: 'pick', c: ['#8a6a45', '#c9d2dc', '#2f7dd8'] },
  { id: 'axe', name: 'גרזן יער', rarity: 'uncommon', head: 'axe', c: ['#6b4a2e', '#b8c2cc', '#3c8a3c'] },
  { id: 'hammer', name: 'פטיש בנאי', rarity: 'uncommon', head: 'hammer', c: ['#3a3f47', '#f2b331', '#24272c'] },
  { id: 'pan', name: 'מחבת של אמא', rarity: 'rare', head: 'pan', c: ['#2b2b2b', '#3a3a3a', '#d24b3a'] },
  { id: 'wrench', name: 'מפתח שוודי', rarity: 'rare', head: 'wrench', c: ['#c0392b', '#9aa3ad', '#24272c'] },
  { id: 'candy', name: 'מקל סוכריה', rarity: 'rare', head: 'candy', c: ['#ffffff', '#ff4f6d', '#ffffff'] },
  { id: 'scythe', name: 'חרמש לילה', rarity: 'epic', head: 'scythe', c: ['#1d1730', '#b65cff', '#e2d6ff'] },
  { id: 'ice', name: 'מכוש קרח', rarity: 'epic', head: 'pick', c: ['#9fd4ff', '#e8f7ff', '#3fa9ff'], glow: '#7fd0ff' },
  { id: 'lava', name: 'מכוש לבה', rarity: 'epic', head: 'axe', c: ['#2a1410', '#ff5a1f', '#ffd27a'], glow: '#ff5a1f' },
  { id: 'sword', name: 'חרב שמש', rarity: 'legendary', head: 'sword', c: ['#5a3a12', '#ffd54a', '#ffffff'], glow: '#ffd54a' },
  { id: 'gold', name: 'מכוש זהב', rarity: 'legendary', head: 'pick', c: ['#b8860b', '#ffcf3a', '#fff1a8'], glow: '#ffcf3a' },
  { id: 'neon', name: 'מכוש ניאון', rarity: 'legendary', head: 'hammer', c: ['#111111', '#39ff9f', '#ff3df2'], glow: '#39ff9f' },
]);

/** Gliders: canopy `shape`, colours `c` = [base, pattern] (sRGB hex), `pattern` painted on the canopy. */
export const gliderDefs = deepFreeze([
  { id: 'default', name: 'מצנח רגיל', rarity: 'common', shape: 'dome', c: ['#3fa9ff', '#ffffff'], pattern: 'stripes' },
  { id: 'sunset', name: 'שקיעה', rarity: 'uncommon', shape: 'dome', c: ['#ff7a45', '#ffd166'], pattern: 'stripes' },
  { id: 'check', name: 'משבצות', rarity: 'uncommon', shape: 'dome', c: ['#111111', '#ffffff'], pattern: 'checker' },
  { id: 'umbrella', name: 'מטרייה', rarity: 'rare', shape: 'umbrella', c: ['#e63946', '#f1faee'], pattern: 'stripes' },
  { id: 'jungle', name: "ג'ונגל", rarity: 'rare', shape: 'wing', c: ['#2d6a4f', '#95d5b2'], pattern: 'stripes' },
  { id: 'ocean', name: 'אוקיינוס', rarity: 'rare', shape: 'dome', c: ['#0077b6', '#90e0ef'], pattern: 'checker' },
  { id: 'royal', name: 'מלכותי', rarity: 'epic', shape: 'wing', c: ['#5a189a', '#ffd60a'], pattern: 'stripes' },
  { id: 'storm', name: 'סערה', rarity: 'epic', shape: 'dome', c: ['#3c096c', '#c77dff'], pattern: 'solid' },
  { id: 'flag', name: 'כחול לבן', rarity: 'epic', shape: 'dome', c: ['#0038b8', '#ffffff'], pattern: 'stripes' },
  { id: 'dragon', name: 'דרקון', rarity: 'legendary', shape: 'wing', c: ['#9d0208', '#ffba08'], pattern: 'checker' },
  { id: 'gold', name: 'מצנח זהב', rarity: 'legendary', shape: 'umbrella', c: ['#ffcf3a', '#b8860b'], pattern: 'stripes' },
  { id: 'galaxy', name: 'גלקסיה', rarity: 'legendary', shape: 'wing', c: ['#10002b', '#e0aaff'], pattern: 'checker' },
]);

/** The later of two rarities in `rarityOrder`. */
function higherRarity(a, b) {
  return rarityOrder.indexOf(a) >= rarityOrder.indexOf(b) ? a : b;
}

function buildItems() {
  const items = [];
  for (const ch of baseCharacters) {
    items.push({
      id: `skin.${ch.id}`,
      type: 'skin',
      base: ch.id,
      name: ch.name,
      rarity: ch.rarity,
      price: ch.rarity === 'common' ? 0 : rarityPrices[ch.rarity],
    });
    for (const st of skinStyles) {
      const rarity = higherRarity(rarityStepUp[ch.rarity], st.rarity);
      items.push({
        id: `skin.${ch.id}.${st.id}`,
        type: 'skin',
        base: ch.id,
        style: st.id,
        name: `${ch.name} ${st.name}`,
        rarity,
        price: rarityPrices[rarity],
      });
    }
  }
  for (const def of pickaxeDefs) {
    items.push({
      id: `pick.${def.id}`,
      type: 'pickaxe',
      name: def.name,
      rarity: def.rarity,
      price: def.id === 'default' ? 0 : rarityPrices[def.rarity],
      def,
    });
  }
  for (const def of gliderDefs) {
    items.push({
      id: `glider.${def.id}`,
      type: 'glider',
      name: def.name,
      rarity: def.rarity,
      price: def.id === 'default' ? 0 : rarityPrices[def.rarity],
      def,
    });
  }
  return deepFreeze(items);
}

let itemList = null;
let itemIndex = null;

/** Every item (176) in catalog order; the same frozen list on every call. */
export function catalogItems() {
  if (!itemList) itemList = buildItems();
  return itemList;
}

/** The item with exactly this id (case-sensitive), or null. */
export function findItem(id) {
  if (!itemIndex) {
    itemIndex = new Map();
    for (const item of catalogItems()) itemIndex.set(item.id, item);
  }
  return itemIndex.get(id) ?? null;
}

/** Featured price: the multiple of 50 nearest to 80 % of the full price (a half rounds up). */
export function featuredPrice(price) {
  // price * 0.8 / 50 written as price * 2 / 125, so an exact half is not lost to 0.8's binary rounding.
  return Math.round((price * 2) / 125) * 50;
}

/**
 * Price shown in the shop for an item: null when the catalog lacks the id; the featured price when the
 * day's shop record lists the id under `featured`; otherwise the full price. `shop` may be null.
 */
export function shopPrice(id, shop) {
  const item = findItem(id);
  if (!item) return null;
  const featured = shop && Array.isArray(shop.featured) ? shop.featured : null;
  if (featured && featured.includes(id)) return featuredPrice(item.price);
  return item.price;
}
