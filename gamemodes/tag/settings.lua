-- tag's settings; main.lua reads them through the global `settings`.
-- "reload tag" on the server's console applies an edit (it ends a round
-- that is on).
return {
  tag_distance = 4,        -- world units (about metres): "it" tags whoever comes this close
  immunity_seconds = 3,    -- the one just tagged cannot tag back for this long
  round_seconds = 180,     -- a round's length
  points_per_second = 1,   -- for every player who is not "it"
  -- Where tag bots run around (the stand-in game's start is near here).
  arena = { x = 897, y = -573, z = 13.4, radius = 25 },
}
