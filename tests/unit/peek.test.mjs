// Size and place of the hover preview (src/app/library/peek-layout.js).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { peekLayout, peekCap } from '../../src/app/library/peek-layout.js';

const rect = (left, top, width, height) => ({ left, top, right: left + width, bottom: top + height });
const card = rect(500, 300, 100, 100); // centre (550, 350)
const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

test('the cap follows the window, never below 160', () => {
  for (const [width, height, cap] of [
    [1360, 860, 600],
    [520, 900, 480],  // width less 40
    [1360, 500, 423], // height less 40 and the bar
    [150, 150, 160],
  ]) assert.equal(peekCap(width, height), cap, `${width}×${height}`);
});

test('the preview goes beside the card, where it hides the fewest other cards', () => {
  const cases = [
    {
      // Right: 736 px of room, the cap; left only 476.
      name: 'nothing in the way: the larger side, level with the card',
      card, others: [], width: 1360, height: 860,
      want: { side: 600, left: 610, top: 32, width: 600, height: 637 },
    },
    {
      name: 'a card only partly under it does not count',
      card, others: [rect(1150, 300, 100, 100)], width: 1360, height: 860,
      want: { side: 600, left: 610 },
    },
    {
      // On the right the neighbour stays under it down to 240: the left
      // side, with nothing under it, is taken at its whole room.
      name: 'a side that would hide a neighbour gives way to one that hides none',
      card, others: [rect(620, 300, 100, 100)], width: 1360, height: 860,
      want: { side: 476, left: 14, right: 490 },
    },
    {
      // Neighbours on both sides: below, 399 px of room and nothing under it.
      name: 'neighbours left and right: below the card',
      card, others: [rect(620, 300, 100, 100), rect(380, 300, 100, 100)], width: 1360, height: 860,
      want: { side: 399, top: 410, left: 351 },
    },
    {
      // Right: from 600 down in steps of 12 until the card at 1100–1200 is
      // no longer entirely under it (610 + S < 1200).
      name: 'shrinks in steps of 12 until no other card lies entirely under it',
      card, others: [rect(1100, 300, 100, 100), rect(380, 300, 100, 100), rect(500, 420, 100, 100), rect(500, 180, 100, 100)],
      width: 1360, height: 860,
      want: { side: 588, left: 610 },
    },
    {
      // Each side keeps a neighbour under it at its least: right 240 (600 −
      // 30 × 12), left 248 (476 − 19 × 12), below 243; above has no room.
      name: 'every side hides a card: the largest of those that hide the fewest',
      card, others: [rect(620, 300, 100, 100), rect(380, 300, 100, 100), rect(500, 420, 100, 100), rect(500, 180, 100, 100)],
      width: 1360, height: 860,
      want: { side: 248, right: 490 },
    },
    {
      // Cap 223 (height 300), no side with room for it: centred on the card.
      name: 'a window without room beside the card: centred on it',
      card: rect(100, 100, 100, 100), others: [rect(160, 100, 60, 60)], width: 400, height: 300,
      want: { side: 223, width: 223, height: 260, left: 39, top: 20 },
    },
  ];
  for (const c of cases) {
    const box = peekLayout({ card: c.card, others: c.others, width: c.width, height: c.height });
    for (const [key, value] of Object.entries(c.want)) assert.equal(box[key], value, `${c.name}: ${key}`);
    assert.equal(box.height, box.side + 37, c.name);
  }
});

test('the preview never lies over the card it shows and keeps 14 px to every window edge', () => {
  const width = 1366;
  const height = 768;
  const cards = [rect(0, 0, 100, 100), rect(1266, 668, 100, 100), rect(1300, 0, 60, 60), rect(0, 700, 60, 60),
    rect(600, 300, 200, 260), rect(268, 120, 180, 240), rect(1000, 500, 180, 240)];
  for (const c of cards) {
    const box = peekLayout({ card: c, others: [], width, height });
    assert.ok(!overlaps(box, c), `over the card: ${JSON.stringify({ c, box })}`);
    assert.ok(box.left >= 14 && box.top >= 14, JSON.stringify(box));
    assert.ok(box.right <= width - 14 && box.bottom <= height - 14, JSON.stringify(box));
    assert.ok(box.side >= 240, JSON.stringify(box));
  }
});
