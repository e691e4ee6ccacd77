// The question "Hangi model aktarılsın?" for a product with Corona and V-Ray
// models when the scene's renderer settles neither; the single transfer and
// the batch transfer ask it. Answers "corona", "vray" or null (given up).
import { askChoice } from './frame.js';

export function askRenderer(name) {
  return askChoice({
    title: 'Hangi model aktarılsın?',
    message: `Sahnenin renderer'ı ${name}. Bu ürünün Corona ve V-Ray modelleri var; hangisini aktaralım?`,
    choices: [
      { label: 'Corona modeli', value: 'corona', primary: true },
      { label: 'V-Ray modeli', value: 'vray', primary: true },
      { label: 'Vazgeç', value: null },
    ],
    dismiss: null,
    focus: 0,
  });
}
