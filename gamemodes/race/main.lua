-- race: checkpoint races through the streets, with split times, a finish
-- order and everyone's best time kept across restarts.
--
--   /race            opens entry for ENTRY_MS; whoever types it is entered
--   /race bots N     the same, with N server-driven rivals
--   /join            enters the open race
--   /top             the ten best times ever
--
-- After entry closes comes a countdown (3, 2, 1, GO); then each racer must
-- pass the route's checkpoints in order, LAPS times. The race ends when every
-- racer has finished (or left), or after TIME_LIMIT_MS.
--
-- Everything is told in chat, so any client can race. A racer whose client
-- can show more (p.screen) is also put on the start line and held there
-- through the countdown, sees the countdown big, its next checkpoint on the
-- map and its lap, time and place on its HUD.
--
-- What this mode shows: a small state machine driven by timers (after,
-- every, cancel), areas (area.sphere and the "enter" event), bots
-- (server-driven players that follow a path), stored data (db) and a
-- player's screen (set_position, freeze, announce, hud, mark).

local route = require("route")  -- route.lua in this folder

----------------------------------------------------------------------------
-- Settings (see settings.lua), with the values used when it lacks one.
----------------------------------------------------------------------------
local ENTRY_MS = (settings.entry_seconds or 10) * 1000
local TIME_LIMIT_MS = (settings.time_limit_seconds or 300) * 1000
local DEFAULT_BOTS = settings.bots or 0
local BOT_SPEED = settings.bot_speed or 16  -- world units a second
local BOT_SPEED_SPREAD = 2                  -- each bot is up to this much faster or slower
local MAX_BOTS = 8                          -- so that /race bots 500 cannot fill the server
local COUNTDOWN_FROM = 3                    -- seconds: 3, 2, 1, GO
local TOP_COUNT = 10                        -- lines of /top
local BOT_NAME = "RaceBot"                  -- bots are RaceBot1, RaceBot2, ...
local DEFAULT_RADIUS = route.radius or 8    -- of a checkpoint without its own
local LAPS = settings.laps or 1             -- times round the route
local GRID_SPACING = 4                      -- world units between racers on the start line
local COUNT_SHOWN_MS = 900                  -- each big countdown number, shorter than its second
local HUD_EVERY_MS = 250                    -- HUD updates: a few a second
local CHECKPOINT_MARK = 1                   -- the map marker of a racer's next checkpoint
local HUD_LAP, HUD_TIME, HUD_PLACE = 1, 2, 3  -- the HUD lines this mode uses

----------------------------------------------------------------------------
-- Stored data. The database (DATA/race.sqlite3) belongs to this mode and
-- stays open across reloads. Values always go in as `?` parameters, never
-- pasted into the SQL text: a player's name is outside input.
----------------------------------------------------------------------------
db:exec("CREATE TABLE IF NOT EXISTS best(name TEXT PRIMARY KEY, ms INTEGER, at INTEGER)")

-- Stores `ms` for `name` unless the stored time is better. Returns the old
-- best (nil when there was none).
local function store_time(name, ms)
  local old = db:first("SELECT ms FROM best WHERE name = ?", name)
  -- An "upsert": insert, or on a name already there update it, but only
  -- when the new time is lower.
  db:exec([[INSERT INTO best(name, ms, at) VALUES(?, ?, ?)
            ON CONFLICT(name) DO UPDATE SET ms = excluded.ms, at = excluded.at
            WHERE excluded.ms < best.ms]], name, ms, os.time())
  return old and old.ms
end

----------------------------------------------------------------------------
-- Helpers
----------------------------------------------------------------------------

-- 83456 ms -> "1:23.456"
local function clock_text(ms)
  return string.format("%d:%06.3f", ms // 60000, (ms % 60000) / 1000)
end

-- 12345 ms -> "0:12.3" (the HUD's clock, which changes a few times a second)
local function short_clock_text(ms)
  return string.format("%d:%04.1f", ms // 60000, (ms % 60000) // 100 / 10)
end

-- 1 -> "1st", 2 -> "2nd", 11 -> "11th", 23 -> "23rd"
local function ordinal(n)
  local tens, last = n % 100, n % 10
  if tens >= 11 and tens <= 13 then return n .. "th" end
  return n .. (({ "st", "nd", "rd" })[last] or "th")
end

-- The one place this mode creates a server-driven player: add_bot(name)
-- gives the bot's player table, or nil and why (a full server).
local function new_bot(name)
  return add_bot(name)
end

----------------------------------------------------------------------------
-- The state. `race` is nil when no race is on; otherwise a table:
--   phase        "entry", "countdown" or "racing"
--   entrants     players who joined, by id (entry and countdown)
--   bots_wanted  how many bots to add at the countdown
--   bots         the bots added, by id
--   racers       by player id: { player =, next = checkpoint index, lap =,
--                passed = checkpoints passed in all, passed_ms = when the last
--                was, finished_ms =, shown = { HUD line = text sent } }
--   finishers    racers in finish order
--   areas        the checkpoints' areas; checkpoint_of[area.id] = index
--   timers       every timer id, so that ending the race cancels them all
----------------------------------------------------------------------------
local race = nil

local function add_timer(ms, fn)
  race.timers[#race.timers + 1] = after(ms, fn)
end

----------------------------------------------------------------------------
-- The screen. Each call does nothing for a client that cannot show it
-- (p.screen false) but announce and hud, which would tell it in chat; those
-- this mode makes only for racers who can, since the chat says it all
-- already.
----------------------------------------------------------------------------

-- Heading in degrees from one point towards another (0 faces +y, turning
-- towards -x as it grows, as the game has it).
local function heading_towards(from, to)
  return math.deg(math.atan(-(to.x - from.x), to.y - from.y))
end

-- The k-th racer's place on the start line: a row behind the start (the
-- bots line up ahead of it), facing the first checkpoint.
local function put_on_grid(p, k)
  local s = route.start
  local spot = { x = s.x - GRID_SPACING * (k - 1), y = s.y, z = s.z }
  p:set_position(spot.x, spot.y, spot.z, heading_towards(spot, route.checkpoints[1]))
end

local function announce(players, text, ms)
  for _, p in pairs(players) do
    if p.screen then p:announce(text, ms) end
  end
end

-- Sets the racer's HUD lines that changed since it was last shown.
local function show(racer, line, text)
  if racer.shown[line] == text then return end
  racer.shown[line] = text
  racer.player:hud(line, text)
end

-- The racer's place now: finishers in order, then the others by how far
-- they got and, at the same checkpoint, who got there first.
local function place_of(racer)
  if racer.finished_ms then
    for place, other in ipairs(race.finishers) do
      if other == racer then return place end
    end
  end
  local ahead = #race.finishers
  for _, other in pairs(race.racers) do
    if other ~= racer and not other.finished_ms and (other.passed > racer.passed or
        (other.passed == racer.passed and other.passed_ms < racer.passed_ms)) then
      ahead = ahead + 1
    end
  end
  return ahead + 1
end

local function update_hud()
  local count = 0
  for _ in pairs(race.racers) do count = count + 1 end
  local elapsed = now() - race.started_ms
  for _, racer in pairs(race.racers) do
    if racer.player.screen then
      show(racer, HUD_LAP, "Lap " .. racer.lap .. "/" .. LAPS)
      show(racer, HUD_TIME, short_clock_text(racer.finished_ms or elapsed))
      show(racer, HUD_PLACE, "Place " .. place_of(racer) .. "/" .. count)
    end
  end
end

-- Marks the racer's next checkpoint on its map (none after the finish).
local function mark_next(racer)
  local cp = racer.next and route.checkpoints[racer.next]
  if cp then
    racer.player:mark(CHECKPOINT_MARK, cp.x, cp.y, cp.z)
  else
    racer.player:unmark(CHECKPOINT_MARK)
  end
end

-- Takes back everything the race put on a player's screen.
local function clear_screen(p)
  for _, line in ipairs({ HUD_LAP, HUD_TIME, HUD_PLACE }) do p:hud(line, nil) end
  p:unmark(CHECKPOINT_MARK)
  p:freeze(false)
end

-- Ends the race: results to everybody, then everything the race made is
-- removed. Safe to call at any phase.
local function end_race(why)
  local r = race
  if r == nil then return end
  race = nil  -- first: removing bots below fires "leave", which must see no race
  for _, id in ipairs(r.timers) do cancel(id) end
  for _, a in ipairs(r.areas) do a:remove() end
  for _, p in pairs(r.entrants) do clear_screen(p) end

  if r.phase == "racing" then
    broadcast("Race over: " .. why)
    for place, racer in ipairs(r.finishers) do
      broadcast(ordinal(place) .. " " .. racer.player.name .. "  " .. clock_text(racer.finished_ms))
    end
    for _, racer in pairs(r.racers) do
      if not racer.finished_ms then
        broadcast("did not finish: " .. racer.player.name)
      end
    end
  else
    broadcast("Race called off: " .. why)
  end
  for _, bot in pairs(r.bots) do bot:remove() end
end

-- A racer entered checkpoint `index`.
local function reach(racer, index)
  local p = racer.player
  local elapsed = now() - race.started_ms
  local count = #route.checkpoints
  racer.passed, racer.passed_ms = racer.passed + 1, elapsed
  if index < count or racer.lap < LAPS then
    local text
    if index < count then
      racer.next = index + 1
      text = "checkpoint " .. index .. "/" .. count
    else
      racer.next, racer.lap = 1, racer.lap + 1
      text = "lap " .. racer.lap .. "/" .. LAPS
    end
    if not p.bot then  -- bots read no chat
      p:send(text .. ": " .. clock_text(elapsed))
      mark_next(racer)
    end
    return
  end
  -- The finish line.
  racer.finished_ms = elapsed
  racer.next = nil
  if not p.bot then mark_next(racer) end
  race.finishers[#race.finishers + 1] = racer
  local place = #race.finishers
  broadcast(p.name .. " finished " .. ordinal(place) .. " in " .. clock_text(elapsed))
  if not p.bot then
    local old = store_time(p.name, elapsed)
    if old == nil or elapsed < old then
      p:send("your best time: " .. clock_text(elapsed))
    else
      p:send("your best stays " .. clock_text(old))
    end
  end
end

-- True when no racer is still on the route.
local function all_done()
  for _, racer in pairs(race.racers) do
    if not racer.finished_ms then return false end
  end
  return true
end

-- Makes the route's checkpoint spheres; remembers which index each is.
local function make_checkpoints()
  race.areas, race.checkpoint_of = {}, {}
  for index, cp in ipairs(route.checkpoints) do
    local a = area.sphere(cp.x, cp.y, cp.z, cp.radius or DEFAULT_RADIUS)
    race.areas[#race.areas + 1] = a
    race.checkpoint_of[a.id] = index
  end
end

-- The route as a bot's path, every lap: { {x, y, z}, ... }.
local function bot_path()
  local path = {}
  for _ = 1, LAPS do
    for _, cp in ipairs(route.checkpoints) do
      path[#path + 1] = { cp.x, cp.y, cp.z }
    end
  end
  return path
end

local function new_racer(p)
  return { player = p, next = 1, lap = 1, passed = 0, passed_ms = 0, shown = {} }
end

-- GO: every entrant and bot becomes a racer; bots start driving.
local function go()
  race.phase = "racing"
  race.started_ms = now()
  race.racers, race.finishers = {}, {}
  for id, p in pairs(race.entrants) do
    race.racers[id] = new_racer(p)
  end
  local path = bot_path()
  for id, bot in pairs(race.bots) do
    race.racers[id] = new_racer(bot)
    local speed = BOT_SPEED + (math.random() * 2 - 1) * BOT_SPEED_SPREAD
    bot:follow(path, speed)
  end
  broadcast("GO!")
  announce(race.entrants, "GO", COUNT_SHOWN_MS)
  for id, p in pairs(race.entrants) do
    p:freeze(false)
    mark_next(race.racers[id])
  end
  update_hud()
  race.timers[#race.timers + 1] = every(HUD_EVERY_MS, update_hud)
  add_timer(TIME_LIMIT_MS, function() end_race("the time limit was reached") end)
end

-- Every entrant on the start line, held there until GO.
local function line_up()
  local ids = {}
  for id in pairs(race.entrants) do ids[#ids + 1] = id end
  table.sort(ids)  -- the same grid for the same entrants
  for k, id in ipairs(ids) do
    local p = race.entrants[id]
    put_on_grid(p, k)
    p:freeze(true)
  end
end

-- Adds the bots beside the start line, in a row.
local function place_bots()
  for k = 1, race.bots_wanted do
    local bot, why = new_bot(BOT_NAME .. k)
    if bot == nil then
      broadcast("no room for more bots: " .. tostring(why))
      break
    end
    race.bots[bot.id] = bot
    bot:move_to(route.start.x + 4 * k, route.start.y, route.start.z, false)  -- false: in a car
  end
end

-- Entry closed: count down, or call the race off when nobody joined.
local function start_countdown()
  if next(race.entrants) == nil then
    end_race("nobody joined")
    return
  end
  race.phase = "countdown"
  place_bots()
  line_up()
  for step = 0, COUNTDOWN_FROM - 1 do
    add_timer(step * 1000, function()
      broadcast("Race starts in " .. (COUNTDOWN_FROM - step) .. "...")
      announce(race.entrants, tostring(COUNTDOWN_FROM - step), COUNT_SHOWN_MS)
    end)
  end
  add_timer(COUNTDOWN_FROM * 1000, function()
    if next(race.entrants) == nil then
      end_race("every racer left")
    else
      go()
    end
  end)
end

-- Takes `p` out of the race (the player left the server).
local function drop(p)
  if race == nil then return end
  if race.entrants[p.id] then clear_screen(p) end
  race.entrants[p.id] = nil
  race.bots[p.id] = nil
  if race.phase ~= "racing" or race.racers[p.id] == nil then return end
  race.racers[p.id] = nil
  local humans = 0
  for _, racer in pairs(race.racers) do
    if not racer.player.bot then humans = humans + 1 end
  end
  if humans == 0 then
    end_race("every racer left")
  elseif all_done() then
    end_race("everyone finished")
  end
end

----------------------------------------------------------------------------
-- Events
----------------------------------------------------------------------------

-- `enter` fires when a player's position comes inside one of this mode's
-- areas (bots' steps included).
on("enter", function(p, a)
  if race == nil or race.phase ~= "racing" then return end
  local racer = race.racers[p.id]
  local index = race.checkpoint_of[a.id]
  if racer == nil or index == nil or index ~= racer.next then return end
  reach(racer, index)
  if all_done() then end_race("everyone finished") end
end)

on("leave", function(p, reason)
  drop(p)
end)

-- Before a reload (and at shutdown) the mode's state is thrown away; the
-- bots it made would stay on the server, so the race is ended first.
on("stop", function()
  end_race("the race mode is restarting")
end)

----------------------------------------------------------------------------
-- Commands
----------------------------------------------------------------------------

command("race", function(p, args)
  if race ~= nil then
    if race.phase == "entry" then
      p:send("a race is open: /join to enter")
    else
      p:send("a race is on; wait for it to end")
    end
    return
  end
  local bots = DEFAULT_BOTS
  if args[1] == "bots" then
    bots = math.tointeger(tonumber(args[2] or ""))
    if bots == nil or bots < 0 or bots > MAX_BOTS then
      p:send("usage: /race bots N (N from 0 to " .. MAX_BOTS .. ")")
      return
    end
  elseif args[1] ~= nil then
    p:send("usage: /race or /race bots N")
    return
  end
  race = {
    phase = "entry", entrants = { [p.id] = p }, bots_wanted = math.min(bots, MAX_BOTS),
    bots = {}, racers = {}, finishers = {}, areas = {}, checkpoint_of = {}, timers = {},
  }
  make_checkpoints()
  local s = route.start
  broadcast(p.name .. " opens a race on " .. (route.name or "the route") .. ": type /join within " ..
    (ENTRY_MS // 1000) .. " s")
  broadcast(string.format("start near %.0f, %.0f; %d checkpoints", s.x, s.y, #route.checkpoints))
  add_timer(ENTRY_MS, start_countdown)
end, "[bots N] - opens a race, /join enters it")

command("join", function(p)
  if race == nil then
    p:send("no race is open; /race opens one")
  elseif race.phase ~= "entry" then
    p:send("too late: this race has closed its entry")
  elseif race.entrants[p.id] then
    p:send("you are in already")
  else
    race.entrants[p.id] = p
    broadcast(p.name .. " joins the race")
  end
end, "enters the open race")

command("top", function(p)
  local rows = db:rows("SELECT name, ms FROM best ORDER BY ms ASC, at ASC LIMIT ?", TOP_COUNT)
  if #rows == 0 then
    p:send("no times yet: /race")
    return
  end
  p:send("best times:")
  for place, row in ipairs(rows) do
    p:send(place .. ". " .. row.name .. "  " .. clock_text(row.ms))
  end
end, "the ten best times")

command("where", function(p)
  -- Handy for writing route.lua: your position as the server has it.
  if not p.has_position then
    p:send("the server has no position of yours yet")
  else
    p:send(string.format("you are at x = %.1f, y = %.1f, z = %.1f", p.x, p.y, p.z))
  end
end, "your position (for route.lua)")
