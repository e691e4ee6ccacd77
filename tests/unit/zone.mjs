// Runs `fn` with the process in the time zone `tz` (as the page runs in the
// user's), and puts the zone back afterwards.
export function inZone(tz, fn) {
  const zone = process.env.TZ;
  process.env.TZ = tz;
  try {
    return fn();
  } finally {
    if (zone === undefined) delete process.env.TZ;
    else process.env.TZ = zone;
  }
}
