// Whether the picture search of the assistant is offered. It stays off in
// this release: the panel is built whole but closed and inert, and nothing in
// the shipped page turns it on.
export const VISUAL_SEARCH_AVAILABLE = false;
