// The Turkish texts of refused form fields (src/app/frame/field-message.js).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { validityText } from '../../src/app/frame/field-message.js';

const qty = { type: 'number', tag: 'INPUT', min: '1', max: '999', step: '1' };

test('each failed check of a field reads as a Turkish sentence', () => {
  const cases = [
    // A quantity field: every refusal names the range.
    [{ rangeUnderflow: true }, qty, '1 ile 999 arasında bir tam sayı girin.'],
    [{ rangeOverflow: true }, qty, '1 ile 999 arasında bir tam sayı girin.'],
    [{ stepMismatch: true }, qty, '1 ile 999 arasında bir tam sayı girin.'],
    [{ valueMissing: true }, qty, '1 ile 999 arasında bir tam sayı girin.'],
    [{ badInput: true }, qty, '1 ile 999 arasında bir tam sayı girin.'],
    [{ rangeUnderflow: true }, { type: 'number', min: '0', step: 'any' }, 'En az 0 olan bir sayı girin.'],
    [{ rangeOverflow: true }, { type: 'number', max: '10000' }, 'En çok 10.000 olan bir tam sayı girin.'],
    // Texts, lists, boxes.
    [{ valueMissing: true }, { type: 'text' }, 'Bu alanı doldurun.'],
    [{ valueMissing: true }, { type: 'select-one', tag: 'SELECT' }, 'Bir seçenek seçin.'],
    [{ valueMissing: true }, { type: 'checkbox' }, 'Devam etmek için bu kutuyu işaretleyin.'],
    [{ valueMissing: true }, { type: 'file' }, 'Bir dosya seçin.'],
    [{ tooShort: true }, { type: 'text', minLength: '3', length: 2 }, 'En az 3 karakter girin (şu an 2).'],
    [{ tooShort: true }, { type: 'textarea', tag: 'TEXTAREA', minLength: '10' }, 'En az 10 karakter girin.'],
    [{ tooLong: true }, { type: 'text', maxLength: '120' }, 'En çok 120 karakter girin.'],
    [{ typeMismatch: true }, { type: 'email' }, 'Geçerli bir e-posta girin.'],
    [{ typeMismatch: true }, { type: 'url' }, 'Geçerli bir adres girin (https://…).'],
    // The page's own message wins.
    [{ customError: true }, { type: 'text', custom: 'Proje adını girin.' }, 'Proje adını girin.'],
    [{ valid: true }, { type: 'text' }, null],
  ];
  for (const [validity, field, text] of cases) {
    assert.equal(validityText(validity, field), text, JSON.stringify([validity, field]));
  }
});
