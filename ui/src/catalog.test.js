import test from 'node:test';
import assert from 'node:assert/strict';
import {
  catalogItems, findItem, shopPrice, featuredPrice, rarityInfo, rarityOrder, rarityPrices,
  baseCharacters, skinStyles, pickaxeDefs, gliderDefs,
} from './catalog.js';

test('the list holds 176 unique items in catalog order', () => {
  const items = catalogItems();
  assert.equal(items.length, 176);
  assert.equal(new Set(items.map((i) => i.id)).size, 176);
  assert.deepEqual(items.slice(0, 9).map((i) => i.id), [
    'skin.oxu', 'skin.oxu.gold', 'skin.oxu.shadow', 'skin.oxu.lava', 'skin.oxu.neon',
    'skin.oxu.arctic', 'skin.oxu.toxic', 'skin.oxu.candy', 'skin.kid',
  ]);
  assert.equal(items.at(-1).id, 'glider.galaxy');
  const byType = (t) => items.filter((i) => i.type === t).length;
  assert.deepEqual([byType('skin'), byType('pickaxe'), byType('glider')], [152, 12, 12]);
  assert.equal(items[152].id, 'pick.default');
  assert.equal(items[164].id, 'glider.default');
  assert.equal(catalogItems(), items, 'every call returns the same list');
  assert.ok(Object.isFrozen(items) && Object.isFrozen(items[0]));
});

test('table sizes', () => {
  assert.deepEqual(
    [baseCharacters.length, skinStyles.length, pickaxeDefs.length, gliderDefs.length],
    [19, 7, 12, 12],
  );
});

test('item cases', () => {
  const cases = [
    // id, type, rarity, price, name, base, style
    ['skin.oxu', 'skin', 'common', 0, 'אוקסו', 'oxu', undefined],
    ['skin.oxu.gold', 'skin', 'legendary', 2000, 'אוקסו זהב', 'oxu', 'gold'],
    ['skin.kid.arctic', 'skin', 'rare', 900, 'הילד קרח', 'kid', 'arctic'],
    ['skin.mom.shadow', 'skin', 'epic', 1400, 'אמא צל', 'mom', 'shadow'],
    ['skin.gorvu', 'skin', 'rare', 900, 'גורבו', 'gorvu', undefined],
    ['skin.gorvu.arctic', 'skin', 'epic', 1400, 'גורבו קרח', 'gorvu', 'arctic'],
    ['skin.gorvu.gold', 'skin', 'legendary', 2000, 'גורבו זהב', 'gorvu', 'gold'],
    ['skin.gorvu.neon', 'skin', 'epic', 1400, 'גורבו ניאון', 'gorvu', 'neon'],
    ['skin.cop', 'skin', 'epic', 1400, 'השוטר', 'cop', undefined],
    ['skin.hipster.candy', 'skin', 'legendary', 2000, 'ההיפסטר סוכריה', 'hipster', 'candy'],
    ['skin.grandpa.lava', 'skin', 'legendary', 2000, 'סבא לבה', 'grandpa', 'lava'],
    ['skin.rival1', 'skin', 'legendary', 2000, 'יריב 1', 'rival1', undefined],
    ['skin.rival2.toxic', 'skin', 'legendary', 2000, 'יריב 2 רעיל', 'rival2', 'toxic'],
    ['pick.default', 'pickaxe', 'common', 0, 'מכוש רגיל', undefined, undefined],
    ['pick.axe', 'pickaxe', 'uncommon', 600, 'גרזן יער', undefined, undefined],
    ['pick.neon', 'pickaxe', 'legendary', 2000, 'מכוש ניאון', undefined, undefined],
    ['glider.default', 'glider', 'common', 0, 'מצנח רגיל', undefined, undefined],
    ['glider.jungle', 'glider', 'rare', 900, "ג'ונגל", undefined, undefined],
    ['glider.galaxy', 'glider', 'legendary', 2000, 'גלקסיה', undefined, undefined],
  ];
  for (const [id, type, rarity, price, name, base, style] of cases) {
    const item = findItem(id);
    assert.ok(item, id);
    assert.deepEqual(
      { id: item.id, type: item.type, rarity: item.rarity, price: item.price, name: item.name, base: item.base, style: item.style },
      { id, type, rarity, price, name, base, style },
      id,
    );
  }
  assert.equal(findItem('pick.ice').def, pickaxeDefs[7]);
  assert.equal(findItem('glider.storm').def.pattern, 'solid');
  assert.equal('def' in findItem('skin.oxu'), false);
});

test('styled rarities follow the step-up table', () => {
  const expected = {
    common: { gold: 'legendary', shadow: 'epic', lava: 'epic', neon: 'epic', arctic: 'rare', toxic: 'rare', candy: 'rare' },
    rare: { gold: 'legendary', shadow: 'epic', lava: 'epic', neon: 'epic', arctic: 'epic', toxic: 'epic', candy: 'epic' },
    epic: Object.fromEntries(skinStyles.map((s) => [s.id, 'legendary'])),
    legendary: Object.fromEntries(skinStyles.map((s) => [s.id, 'legendary'])),
  };
  for (const ch of baseCharacters) {
    for (const st of skinStyles) {
      const item = findItem(`skin.${ch.id}.${st.id}`);
      assert.equal(item.rarity, expected[ch.rarity][st.id], item.id);
      assert.equal(item.price, rarityPrices[item.rarity], item.id);
      assert.ok(item.price > 0);
    }
  }
});

test('findItem misses give null', () => {
  for (const id of ['pickaxe.axe', 'skin.oxu.', 'skin.', 'skin', '', 'SKIN.OXU', 'skin.oxu.gold.x', 'glider.Galaxy',
    '__proto__', 'constructor', undefined, null, 42]) {
    assert.equal(findItem(id), null, String(id));
  }
});

test('shop prices', () => {
  const cases = [
    ['skin.cop', { featured: [], daily: ['skin.cop'] }, 1400],
    ['skin.cop', { featured: ['skin.cop'], daily: [] }, 1100],
    ['skin.cop', { featured: ['skin.cop'], daily: ['skin.cop'] }, 1100],
    ['skin.cop', null, 1400],
    ['skin.cop', undefined, 1400],
    ['skin.cop', {}, 1400],
    ['pick.default', { featured: ['pick.default'] }, 0],
    ['pick.axe', { featured: ['pick.axe'] }, 500],
    ['skin.gorvu', { featured: ['skin.gorvu'] }, 700],
    ['skin.oxu.gold', { featured: ['skin.oxu.gold'] }, 1600],
    ['skin.nope', { featured: ['skin.nope'] }, null],
    ['skin.nope', null, null],
  ];
  for (const [id, shop, price] of cases) assert.equal(shopPrice(id, shop), price, `${id} ${JSON.stringify(shop)}`);
});

test('featured price is the nearest multiple of 50 to 80 %', () => {
  const cases = [[400, 300], [600, 500], [900, 700], [1400, 1100], [2000, 1600], [0, 0],
    [125, 100], [1, 0], [31, 0], [32, 50], [93, 50], [94, 100]];
  for (const [full, featured] of cases) assert.equal(featuredPrice(full), featured, String(full));
  // The half case: 80 % of 31.25 is 25, exactly half of 50, and goes up.
  assert.equal(featuredPrice(31.25), 50);
});

test('rarity display info', () => {
  assert.deepEqual(rarityOrder, ['common', 'uncommon', 'rare', 'epic', 'legendary']);
  assert.deepEqual(rarityOrder.map((r) => [rarityInfo[r].name, rarityInfo[r].color]), [
    ['רגיל', '#a7b0bd'], ['לא נפוץ', '#5fd35f'], ['נדיר', '#3fa9ff'], ['אפי', '#b65cff'], ['אגדי', '#ffb02e'],
  ]);
});
