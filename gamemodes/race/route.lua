-- The race's route, loaded by main.lua with `require("route")`.
--
-- Coordinates are world units (about a metre each), x and y on the ground,
-- z up. To make your own route, drive it once and note your position at
-- each corner (a mode can print p.x, p.y, p.z from a "move" handler, or
-- use /where from this mode), then list the points here in driving order.
--
-- A checkpoint counts when a racer's position comes inside its sphere, and
-- only the racer's next checkpoint counts: cutting across to a later one
-- does nothing. Keep the spheres apart so that one never overlaps the next,
-- and keep the first one away from the start, or a racer waiting inside it
-- would never "enter" it.
return {
  name = "Harbour loop",

  -- Where racers gather before the start; bots are placed around it.
  start = { x = 897, y = -573, z = 13.4 },

  -- The radius of a checkpoint without its own `radius`.
  radius = 8,

  -- In order; the last one is the finish line.
  checkpoints = {
    { x = 930, y = -560, z = 13.4 },
    { x = 965, y = -530, z = 13.4 },
    { x = 960, y = -480, z = 13.4 },
    { x = 915, y = -470, z = 13.4 },
    { x = 880, y = -510, z = 13.4 },
    { x = 885, y = -590, z = 13.4, radius = 10 },  -- finish
  },
}
