// Size and place of the hover preview (src/app/library/peek-layout.js).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { peekLayout, peekCap } from '../../src/app/library/peek-layout.js';

const rect = (left, top, width, height) => ({ left, top, right: left + width, bottom: top + height });
const card = rect(500, 300, 100, 100); // centre (550, 350)

test('the cap follows the window, never below 160', () => {
  for (const [width, height, cap] of [
    [1360, 860, 600],
    [520, 900, 480],  // width less 40
    [1360, 500, 423], // height less 40 and the bar
    [150, 150, 160],
  ]) assert.equal(peekCap(width, height), cap, `${width}×${height}`);
});

test('the preview shrinks until no other card lies entirely under it', () => {
  const cases = [
    {
      name: 'nothing under it: the cap, centred on the card',
      card, others: [rect(1000, 300, 100, 100)], width: 1360, height: 860,
      want: { side: 600, left: 250, top: 32, width: 600, height: 637 },
    },
    {
      name: 'a card only partly under it does not count',
      card, others: [rect(800, 300, 100, 100)], width: 1360, height: 860,
      want: { side: 600 },
    },
    {
      // Its right edge is 160 px from the centre: the side must drop below 320.
      name: 'a neighbour entirely under it: down in steps of 12',
      card, others: [rect(610, 300, 100, 100)], width: 1360, height: 860,
      want: { side: 312, left: 394, top: 176, width: 312, height: 349 },
    },
    {
      name: 'a card too close to avoid: stops at 240',
      card, others: [rect(560, 300, 100, 100)], width: 1360, height: 860,
      want: { side: 240 },
    },
    {
      // Cap 533: 533 − 24 × 12 = 245, the next step would be below 240.
      name: 'the last step not below 240 when the cap is not a multiple of the step',
      card, others: [rect(560, 300, 100, 100)], width: 1360, height: 610,
      want: { side: 245 },
    },
    {
      // Cap 223 (height 300): below 240 the preview never shrinks.
      name: 'a window smaller than 240 keeps the cap',
      card: rect(100, 100, 100, 100), others: [rect(160, 100, 60, 60)], width: 400, height: 300,
      want: { side: 223, width: 223, height: 260, left: 39, top: 20 },
    },
    {
      // Centred at side 600 the box would end at x = 350; moved to the margin
      // it reaches x = 614 and covers the card at 400–500, until 14 + S < 500.
      name: 'the box moved inside the window is the one checked',
      card: rect(0, 200, 100, 100), others: [rect(400, 200, 100, 100)], width: 1360, height: 860,
      want: { side: 480, left: 14, top: 14 },
    },
  ];
  for (const c of cases) {
    const box = peekLayout({ card: c.card, others: c.others, width: c.width, height: c.height });
    for (const [key, value] of Object.entries(c.want)) assert.equal(box[key], value, `${c.name}: ${key}`);
    assert.equal(box.height, box.side + 37, c.name);
  }
});

test('the preview keeps a 14 px margin to every window edge', () => {
  const width = 1360;
  const height = 860;
  for (const c of [rect(0, 0, 100, 100), rect(1260, 760, 100, 100), rect(1300, 0, 60, 60), rect(0, 800, 60, 60)]) {
    const box = peekLayout({ card: c, others: [], width, height });
    assert.ok(box.left >= 14 && box.top >= 14, JSON.stringify(box));
    assert.ok(box.right <= width - 14 && box.bottom <= height - 14, JSON.stringify(box));
  }
});
