-- race's settings; main.lua reads them through the global `settings`.
-- "reload race" on the server's console applies an edit (a race that is on
-- is ended by the reload).
return {
  entry_seconds = 10,        -- how long /join is open after /race
  time_limit_seconds = 300,  -- a race ends after this long even if some never finish
  bots = 0,                  -- rivals driven by the server in every race (/race bots N overrides)
  bot_speed = 16,            -- the bots' speed, world units a second (about m/s)
  laps = 1,                  -- times round the route
}
