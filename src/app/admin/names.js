// Whether two names are one for a reader, as the back end decides it for the
// names it keeps apart (brands, collections, option groups and values,
// variants): the page's one rule (frame/helpers.js), which the project
// screens use for brand names too.
export { sameName } from '../frame/helpers.js';
