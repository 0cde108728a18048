-- tag: one player is "it" and tags another by getting close; everyone who
-- is not "it" scores a point a second. Scores add up across rounds.
--
--   /tag          starts a round with everybody here (at least 2 players)
--   /tag bots N   adds N server-driven players first (they run about, and
--                 chase when they are "it")
--   /score        the stored top scores (and yours in the running round)
--
-- What this mode shows: an area that follows a player (area.around), a
-- repeating timer (every) next to one-off timers (after), handling players
-- who come and go in the middle of a round, and adding up stored scores.

----------------------------------------------------------------------------
-- Settings (see settings.lua), with the values used when it lacks one.
----------------------------------------------------------------------------
local TAG_DISTANCE = settings.tag_distance or 4                  -- world units
local IMMUNITY_MS = (settings.immunity_seconds or 3) * 1000       -- no tag-backs for this long
local ROUND_MS = (settings.round_seconds or 180) * 1000           -- a round's length
local POINTS_PER_SECOND = settings.points_per_second or 1
local ARENA = settings.arena or { x = 897, y = -573, z = 13.4, radius = 25 }
local WARNINGS_MS = { 60000, 10000 }  -- "1 minute left", "10 seconds left" (time left, ms)
local TICK_MS = 1000                  -- points, bots and late tags are handled this often
local MAX_BOTS = 8
local BOT_WANDER_SPEED = 3.5          -- world units a second; a walker does about 4
local BOT_CHASE_SPEED = 4.5           -- a bot that is "it" is a little faster
local BOT_NAME = "TagBot"
local TOP_COUNT = 10

db:exec([[CREATE TABLE IF NOT EXISTS scores(
            name TEXT PRIMARY KEY, points INTEGER NOT NULL, rounds INTEGER NOT NULL)]])

----------------------------------------------------------------------------
-- The state. `round` is nil between rounds; during one a table:
--   players   by id: { player =, points = } - everyone in the round
--   it        the player who is "it"
--   it_area   area.around(it, TAG_DISTANCE)
--   immune    by id: the server time (ms) until which that player cannot be tagged
--   bots      the bots this mode added, by id
--   ends_ms   when the round ends, on the server's clock
--   timers    every timer id, cancelled when the round ends
----------------------------------------------------------------------------
local round = nil

-- The one place this mode creates a server-driven player.
local function new_bot(name)
  return add_bot(name)
end

-- Everyone in the round as an array (handy for math.random and sorting).
local function members()
  local list = {}
  for _, entry in pairs(round.players) do list[#list + 1] = entry end
  table.sort(list, function(a, b) return a.player.id < b.player.id end)
  return list
end

local function distance(a, b)
  local dx, dy, dz = a.x - b.x, a.y - b.y, a.z - b.z
  return math.sqrt(dx * dx + dy * dy + dz * dz)
end

-- A loop around the arena with a random start, for a bot to run on.
local function wander_path()
  local path = {}
  local turn = math.random() * 2 * math.pi
  for k = 0, 7 do
    local angle = turn + k * math.pi / 4
    local r = ARENA.radius * (0.5 + math.random() * 0.5)
    path[#path + 1] = { ARENA.x + r * math.cos(angle), ARENA.y + r * math.sin(angle), ARENA.z }
  end
  return path
end

local function immune(p)
  local until_ms = round.immune[p.id]
  return until_ms ~= nil and now() < until_ms
end

-- What a bot does depends on whether it is "it": chase the nearest player
-- who can be tagged, or run its loop.
local function steer_bot(bot)
  if round.it.id ~= bot.id then
    if not bot.data.wandering then
      bot:follow(wander_path(), BOT_WANDER_SPEED, true)  -- true: loop for ever
      bot.data.wandering = true
    end
    return
  end
  local nearest, best = nil, math.huge
  bot = player(bot.id) or bot  -- the newest position (see tick)
  for _, entry in pairs(round.players) do
    local p = player(entry.player.id)
    if p and p.id ~= bot.id and p.has_position and not immune(p) then
      local d = distance(bot, p)
      if d < best then nearest, best = p, d end
    end
  end
  bot.data.wandering = false
  if nearest then
    bot:follow({ { nearest.x, nearest.y, nearest.z } }, BOT_CHASE_SPEED)
  end
end

-- Makes `p` "it". `previous` (nil at the start of a round) gets IMMUNITY_MS
-- in which `p` cannot tag it straight back.
local function make_it(p, previous)
  if round.it_area then round.it_area:remove() end
  round.it = p
  -- The area follows `p` wherever it goes; "enter" fires when someone else
  -- comes within TAG_DISTANCE. `p` itself is never inside its own area.
  round.it_area = area.around(p, TAG_DISTANCE)
  if previous then
    round.immune[previous.id] = now() + IMMUNITY_MS
    broadcast(previous.name .. " tagged " .. p.name .. ": " .. p.name .. " is it!")
  else
    broadcast(p.name .. " is it!")
  end
  if not p.bot then
    p:send("you are it: get within " .. TAG_DISTANCE .. " m of someone to tag them")
  end
  for _, bot in pairs(round.bots) do steer_bot(bot) end
end

-- A random member other than `except` (nil when there is none).
local function random_member(except)
  local choices = {}
  for _, entry in ipairs(members()) do
    if entry.player ~= except then choices[#choices + 1] = entry.player end
  end
  if #choices == 0 then return nil end
  return choices[math.random(#choices)]
end

-- Adds this round's points to the stored totals (people only, not bots).
local function store_scores(list)
  for _, entry in ipairs(list) do
    if not entry.player.bot then
      -- Insert the name, or add to the row already there. The values go in
      -- as `?` parameters; a name never becomes part of the SQL text.
      db:exec([[INSERT INTO scores(name, points, rounds) VALUES(?, ?, 1)
                ON CONFLICT(name) DO UPDATE SET points = points + excluded.points,
                                                rounds = rounds + 1]],
        entry.player.name, entry.points)
    end
  end
end

local function end_round(why)
  local r = round
  if r == nil then return end
  round = nil  -- first: removing bots fires "leave", which must see no round
  for _, id in ipairs(r.timers) do cancel(id) end
  if r.it_area then r.it_area:remove() end

  local list = {}
  for _, entry in pairs(r.players) do list[#list + 1] = entry end
  table.sort(list, function(a, b) return a.points > b.points end)
  broadcast("Tag round over (" .. why .. "). Scores:")
  for place, entry in ipairs(list) do
    broadcast(place .. ". " .. entry.player.name .. "  " .. entry.points)
  end
  store_scores(list)
  for _, bot in pairs(r.bots) do bot:remove() end
end

-- Every TICK_MS: points for everyone not "it", a tag the "enter" event
-- cannot give (someone still close when an immunity ran out), and the bots'
-- steering (the one they chase moves).
local function tick()
  for _, entry in pairs(round.players) do
    if entry.player.id ~= round.it.id then
      entry.points = entry.points + POINTS_PER_SECOND
    end
  end
  -- "enter" only fires when someone comes close; whoever was already close
  -- when the immunity ran out is found by distance here. A timer is not an
  -- event about a player, so player(id) is asked for the newest positions.
  local it = player(round.it.id)
  for _, entry in ipairs(members()) do
    local p = player(entry.player.id)
    if p and it and p.id ~= it.id and p.has_position and it.has_position and not immune(p)
        and distance(p, it) <= TAG_DISTANCE then
      make_it(p, it)
      break
    end
  end
  for _, bot in pairs(round.bots) do steer_bot(bot) end
end

local function add_timer(t)
  round.timers[#round.timers + 1] = t
end

local function start_round(bot_count)
  round = { players = {}, immune = {}, bots = {}, timers = {} }
  for _, p in ipairs(players()) do
    -- Every person here, but not other modes' bots (a race's rivals).
    if p.name ~= "" and not p.bot then round.players[p.id] = { player = p, points = 0 } end
  end
  for k = 1, bot_count do
    local bot, why = new_bot(BOT_NAME .. k)
    if bot == nil then
      broadcast("no room for more bots: " .. tostring(why))
      break
    end
    -- Spread round the arena's edge, so that nobody starts within reach.
    local angle = 2 * math.pi * k / bot_count
    bot:move_to(ARENA.x + ARENA.radius * math.cos(angle), ARENA.y + ARENA.radius * math.sin(angle), ARENA.z,
      true)  -- true: on foot
    round.bots[bot.id] = bot
    round.players[bot.id] = { player = bot, points = 0 }
  end
  if #members() < 2 then
    local bots = round.bots
    round = nil
    for _, bot in pairs(bots) do bot:remove() end
    return false
  end

  round.ends_ms = now() + ROUND_MS
  broadcast("Tag! " .. #members() .. " players, " .. (ROUND_MS // 1000) ..
    " s. Keep away from whoever is it: a point a second.")
  make_it(random_member(nil), nil)
  add_timer(every(TICK_MS, tick))
  for _, left in ipairs(WARNINGS_MS) do
    if left < ROUND_MS then
      local text = left >= 60000 and (left // 60000) .. " minute left" or (left // 1000) .. " seconds left"
      add_timer(after(ROUND_MS - left, function() broadcast("Tag: " .. text) end))
    end
  end
  add_timer(after(ROUND_MS, function() end_round("time is up") end))
  return true
end

----------------------------------------------------------------------------
-- Events
----------------------------------------------------------------------------

on("enter", function(p, a)
  if round == nil or a.id ~= round.it_area.id then return end
  if round.players[p.id] == nil or immune(p) then return end
  make_it(p, round.it)
end)

-- Someone arriving during a round plays along from now on.
on("join", function(p)
  if round == nil or p.bot then return end
  round.players[p.id] = { player = p, points = 0 }
  p:send("a round of tag is on: " .. round.it.name .. " is it; stay away!")
end)

on("leave", function(p)
  if round == nil or round.players[p.id] == nil then return end
  -- Points earned so far are kept: leaving early costs the rest of the
  -- round, not what was already won.
  store_scores({ round.players[p.id] })
  round.players[p.id] = nil
  round.bots[p.id] = nil
  if #members() < 2 then
    end_round("not enough players left")
  elseif round.it.id == p.id then
    -- "it" left: somebody else takes over, with no immunity to hand out.
    make_it(random_member(nil), nil)
  end
end)

-- A reload throws the state away; end the round so its bots do not stay.
on("stop", function()
  end_round("the tag mode is restarting")
end)

----------------------------------------------------------------------------
-- Commands
----------------------------------------------------------------------------

command("tag", function(p, args)
  if round ~= nil then
    local left = math.max(0, round.ends_ms - now()) // 1000
    p:send("a round is on: " .. round.it.name .. " is it, " .. left .. " s left")
    return
  end
  local bots = 0
  if args[1] == "bots" then
    bots = math.tointeger(tonumber(args[2] or ""))
    if bots == nil or bots < 1 or bots > MAX_BOTS then
      p:send("usage: /tag bots N (N from 1 to " .. MAX_BOTS .. ")")
      return
    end
  elseif args[1] ~= nil then
    p:send("usage: /tag or /tag bots N")
    return
  end
  if not start_round(bots) then
    p:send("tag needs at least 2 players; try /tag bots 2")
  end
end, "[bots N] - starts a round of tag")

command("score", function(p)
  local rows = db:rows("SELECT name, points, rounds FROM scores ORDER BY points DESC, name LIMIT ?", TOP_COUNT)
  if #rows == 0 then
    p:send("no scores yet: /tag starts a round")
  else
    p:send("tag, all time:")
    for place, row in ipairs(rows) do
      local rounds = row.rounds == 1 and "1 round" or row.rounds .. " rounds"
      p:send(place .. ". " .. row.name .. "  " .. row.points .. " points in " .. rounds)
    end
  end
  if round ~= nil and round.players[p.id] then
    p:send("this round you have " .. round.players[p.id].points .. " points")
  end
end, "the best tag players")
