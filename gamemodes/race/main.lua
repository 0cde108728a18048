-- race: checkpoint races through the streets, with split times, a finish
-- order and everyone's best time kept across restarts.
--
--   /race            opens entry for ENTRY_MS; whoever types it is entered
--   /race bots N     the same, with N server-driven rivals
--   /join            enters the open race
--   /top             the ten best times ever
--
-- After entry closes comes a countdown (3, 2, 1, GO); then each racer must
-- pass the route's checkpoints in order. The race ends when every racer has
-- finished (or left), or after TIME_LIMIT_MS.
--
-- What this mode shows: a small state machine driven by timers (after,
-- cancel), areas (area.sphere and the "enter" event), bots (server-driven
-- players that follow a path) and stored data (db).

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
--   racers       by player id: { player =, next = checkpoint index, finished_ms = }
--   finishers    racers in finish order
--   areas        the checkpoints' areas; checkpoint_of[area.id] = index
--   timers       every timer id, so that ending the race cancels them all
----------------------------------------------------------------------------
local race = nil

local function add_timer(ms, fn)
  race.timers[#race.timers + 1] = after(ms, fn)
end

-- Ends the race: results to everybody, then everything the race made is
-- removed. Safe to call at any phase.
local function end_race(why)
  local r = race
  if r == nil then return end
  race = nil  -- first: removing bots below fires "leave", which must see no race
  for _, id in ipairs(r.timers) do cancel(id) end
  for _, a in ipairs(r.areas) do a:remove() end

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
  if index < count then
    racer.next = index + 1
    if not p.bot then  -- bots read no chat
      p:send("checkpoint " .. index .. "/" .. count .. ": " .. clock_text(elapsed))
    end
    return
  end
  -- The finish line.
  racer.finished_ms = elapsed
  racer.next = nil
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

-- The route as a bot's path: { {x, y, z}, ... }.
local function bot_path()
  local path = {}
  for _, cp in ipairs(route.checkpoints) do
    path[#path + 1] = { cp.x, cp.y, cp.z }
  end
  return path
end

-- GO: every entrant and bot becomes a racer; bots start driving.
local function go()
  race.phase = "racing"
  race.started_ms = now()
  race.racers, race.finishers = {}, {}
  for id, p in pairs(race.entrants) do
    race.racers[id] = { player = p, next = 1 }
  end
  local path = bot_path()
  for id, bot in pairs(race.bots) do
    race.racers[id] = { player = bot, next = 1 }
    local speed = BOT_SPEED + (math.random() * 2 - 1) * BOT_SPEED_SPREAD
    bot:follow(path, speed)
  end
  broadcast("GO!")
  add_timer(TIME_LIMIT_MS, function() end_race("the time limit was reached") end)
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
  for step = 0, COUNTDOWN_FROM - 1 do
    add_timer(step * 1000, function() broadcast("Race starts in " .. (COUNTDOWN_FROM - step) .. "...") end)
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
