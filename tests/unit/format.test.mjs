// The one notation every screen writes sizes, dimensions and dates in.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  sizeText, bytesText, dimText, dimsText, dateText, parseDayText, localDay, localStamp,
} from '../../src/app/frame/format.js';
import { bpTarih, sizeText as helpersSize } from '../../src/app/frame/helpers.js';
import { inZone } from './zone.mjs';

test('sizes, dimensions and dates are written the Turkish way', () => {
  const cases = [
    // [what, value, text]
    [sizeText, 0.76, '778,2 KB'],
    [sizeText, 12.25, '12,3 MB'],
    [bytesText, 1258291, '1,2 MB'],
    [bytesText, 0, '0 KB'],
    [bytesText, 2048 * 1048576, '2.048 MB'],
    [bytesText, -1, null],
    [bytesText, '100', null],
    [dimText, 82.5, '82,5'],
    [dimText, 1234.567, '1.234,57'],
    [dimText, '80', '80'],
    [dimText, null, '?'],
    [dimText, 'abc', '?'],
    [dateText, '2026-12-15', '15.12.2026'],
    [dateText, '2026-01-05', '05.01.2026'],
    [dateText, '2026-12-15T12:00:00Z', '15.12.2026'],
    [dateText, '2026-02-30', ''],
    [dateText, 'dün', ''],
    [dateText, null, ''],
  ];
  for (const [fn, value, text] of cases) assert.equal(fn(value), text, `${fn.name}(${JSON.stringify(value)})`);
  assert.equal(dimsText(82.5, 80, 78), '82,5×80×78');
  assert.equal(dimsText(82.5, null, 78, { sep: ' × ' }), '82,5 × ? × 78');
  // The frame's older names write the same.
  assert.equal(bpTarih('2026-12-15'), '15.12.2026');
  assert.equal(helpersSize, sizeText);
});

test('a day typed as day.month.year reads as the calendar date, an impossible one as nothing', () => {
  const cases = [
    ['15.12.2026', '2026-12-15'],
    [' 5.1.2027 ', '2027-01-05'],
    ['29/02/2028', '2028-02-29'],
    ['01-03-2026', '2026-03-01'],
    ['', ''],
    ['   ', ''],
    ['29.02.2027', null],
    ['31.04.2026', null],
    ['12/15/2026', null],
    ['2026-12-15', null],
    ['15.12.26', null],
    ['gg.aa.yyyy', null],
  ];
  for (const [text, day] of cases) assert.equal(parseDayText(text), day, JSON.stringify(text));
  // What the field reads back is what it shows.
  assert.equal(dateText(parseDayText('5.1.2027')), '05.01.2027');
});

// The page runs in the user's time zone; a time stamp's day (and the time
// a file writes) is the one where the user is, as on the screens.
test('a time stamp\'s day and time where the user is', () => {
  const cases = [
    // [zone, value, day, stamp]
    ['Europe/Istanbul', '2026-12-15T21:25:00Z', '2026-12-16', '2026-12-16T00:25:00+03:00'],
    ['Europe/Istanbul', '2026-12-15T21:25:00.123456+00:00', '2026-12-16', '2026-12-16T00:25:00+03:00'],
    ['Europe/Istanbul', Date.parse('2026-12-15T20:59:59.999Z'), '2026-12-15', null],
    ['America/New_York', '2026-12-16T03:00:00Z', '2026-12-15', '2026-12-15T22:00:00-05:00'],
    ['Asia/Kolkata', '2026-12-15T21:25:00Z', '2026-12-16', '2026-12-16T02:55:00+05:30'],
    ['UTC', '2026-12-15T21:25:00Z', '2026-12-15', '2026-12-15T21:25:00+00:00'],
    // A day without a time is that day anywhere; what is no time stays as it is.
    ['America/New_York', '2026-12-15', '2026-12-15', '2026-12-15'],
    ['UTC', 'dün', '', 'dün'],
    ['UTC', null, '', null],
  ];
  for (const [tz, value, day, stamp] of cases) {
    inZone(tz, () => {
      assert.equal(localDay(value), day, `${tz} ${value}`);
      if (typeof value !== 'number') assert.equal(localStamp(value), stamp, `${tz} ${value}`);
    });
  }
});
