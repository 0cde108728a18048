-- freeroam: everybody drives around the city; the mode adds the everyday
-- commands of a server (/help, /players, /pm, /me, /time), keeps chat
-- readable (anti-spam) and gives the server's admins /kick, /ban and
-- /announce.
--
-- Read this file top to bottom: it is written as a first example of a game
-- mode. Everything it uses is described in docs/scripting.md.
--
-- How a mode runs: the server runs main.lua once when it loads the mode.
-- main.lua does not loop or wait; it registers functions (handlers) with
-- on(EVENT, fn) and command(WORD, fn, help), and the server calls them when
-- something happens. Between calls the mode's variables keep their values.

local text = require("text")  -- text.lua in this folder

----------------------------------------------------------------------------
-- Settings. Named once here, read from settings.lua where an owner would
-- change them; the `or` gives the value used when settings.lua lacks it.
----------------------------------------------------------------------------
local spam = settings.spam or {}
local SPAM_LINES = spam.lines or 5               -- chat lines allowed ...
local SPAM_WINDOW_MS = (spam.seconds or 4) * 1000 -- ... within this many ms
local MUTE_MS = (spam.mute_seconds or 30) * 1000 -- how long a spammer is muted
local WELCOME = settings.welcome or "Welcome, %s! Type /help for the commands."

-- Admins by account name, kept lower-case in a set for quick look-ups:
-- ADMINS["alice"] == true.
local ADMINS = {}
for _, name in ipairs(settings.admins or {}) do
  ADMINS[string.lower(name)] = true
end

-- Turns on /register and /login for the whole server. Without this line
-- p.account would always be nil and nobody could prove being an admin.
accounts.use()

----------------------------------------------------------------------------
-- Helpers
----------------------------------------------------------------------------

-- True when `p` has logged in to an account listed as an admin. The player's
-- *name* proves nothing (anyone may type any name); the account does.
local function is_admin(p)
  return p.account ~= nil and ADMINS[string.lower(p.account)] == true
end

-- Checks that `p` may use an admin command; tells the player why not.
local function require_admin(p, word)
  if is_admin(p) then return true end
  if p.account == nil and ADMINS[string.lower(p.name)] then
    p:send("log in first (/login PASSWORD), then use /" .. word)
  else
    p:send("only admins can use /" .. word)
  end
  return false
end

-- Finds the one player `name` means, or tells `asker` why there is none.
-- find_player() answers nil both when nobody matches and when several names
-- start with `name`; counting the matches tells the two apart.
local function target_for(asker, name)
  if name == nil then return nil end
  local found = find_player(name)
  if found then return found end
  local matches = {}
  local prefix = string.lower(name)
  for _, p in ipairs(players()) do
    if string.sub(string.lower(p.name), 1, #prefix) == prefix then
      matches[#matches + 1] = p.name
    end
  end
  if #matches > 1 then
    text.send_lines(asker, text.pack(matches, "several players match '" .. name .. "': ", "  "))
  else
    asker:send("no player matches '" .. name .. "'")
  end
  return nil
end

-- Anti-spam. Each player's recent chat times live in p.data, the table a
-- mode may fill for each player; it is the mode's own and is dropped when
-- the player leaves, so nothing needs cleaning up.
--
-- Returns true when `p` may speak now; otherwise tells the player and
-- returns false.
local function may_speak(p)
  local t = now()  -- the server's clock in ms (not the wall clock)
  local data = p.data
  if data.muted_until and t < data.muted_until then
    local left = math.ceil((data.muted_until - t) / 1000)
    p:send("you are muted for " .. left .. " more seconds (too many lines)")
    return false
  end
  -- Keep only the times inside the window, then add this line.
  local recent = {}
  for _, when in ipairs(data.recent or {}) do
    if t - when < SPAM_WINDOW_MS then recent[#recent + 1] = when end
  end
  recent[#recent + 1] = t
  data.recent = recent
  if #recent > SPAM_LINES then
    data.muted_until = t + MUTE_MS
    data.recent = {}
    p:send("too many lines: you are muted for " .. (MUTE_MS // 1000) .. " seconds")
    print(p.name .. " muted for spamming")  -- a line on the server's console
    return false
  end
  return true
end

----------------------------------------------------------------------------
-- Events
----------------------------------------------------------------------------

-- `join` fires when a player has named itself (and, after a reload, once
-- for every player already present, so per-player set-up belongs here).
on("join", function(p)
  if p.bot then return end  -- server-controlled characters read no chat
  p:send(string.format(WELCOME, p.name))
  if ADMINS[string.lower(p.name)] and not p.account then
    p:send("this name is an admin account: /login PASSWORD to use it")
  end
end)

-- `login` fires after a successful /login or /register.
on("login", function(p, account)
  if is_admin(p) then
    p:send("logged in as " .. account .. " (admin): /kick, /ban and /announce are yours")
  end
end)

-- `chat` sees every line that does not begin with '/'. Returning false
-- stops the line: nobody sees it. Returning nothing lets it through.
on("chat", function(p, line)
  if not may_speak(p) then return false end
end)

----------------------------------------------------------------------------
-- Commands for everyone. command(WORD, fn, help): fn(p, args, rest) gets
-- the words after /WORD in `args` and the raw text after it in `rest`.
----------------------------------------------------------------------------

command("help", function(p)
  -- commands() lists the commands of every mode the server runs, so /help
  -- also shows the race's and tag's commands when they are loaded.
  local list = commands()
  table.sort(list, function(a, b) return a.name < b.name end)
  for _, c in ipairs(list) do
    -- A help text that begins with the arguments ("NAME TEXT - a private
    -- message") follows the word directly; other texts after a dash:
    -- "/pm NAME TEXT - a private message", "/time - the server's time".
    local help = c.help or ""
    local line = "/" .. c.name
    if string.match(help, "^[%u%[]") then
      line = line .. " " .. help
    elseif help ~= "" then
      line = line .. " - " .. help
    end
    p:send(line)
  end
end, "lists the commands")

command("players", function(p)
  local names = {}
  for _, other in ipairs(players()) do
    if other.name ~= "" then names[#names + 1] = other.name end
  end
  local first = #names .. "/" .. max_players() .. " players: "
  text.send_lines(p, text.pack(names, first, "  "))
end, "lists who is here")

command("pm", function(p, args, rest)
  local name, message = text.first_word(rest)
  if message == nil then
    p:send("usage: /pm NAME TEXT")
    return
  end
  local target = target_for(p, name)
  if target == nil or not may_speak(p) then return end
  -- The second argument of send() is the name shown before the line.
  target:send(message, "PM from " .. p.name)
  p:send(message, "PM to " .. target.name)
end, "NAME TEXT - a private message")

command("me", function(p, args, rest)
  rest = text.trim(rest)
  if rest == "" then
    p:send("usage: /me TEXT, e.g. /me waves")
    return
  end
  if not may_speak(p) then return end
  broadcast("* " .. p.name .. " " .. rest)
end, "TEXT - says what you do")

command("time", function(p)
  -- os.date formats the server machine's clock; "!" asks for UTC.
  p:send("server time: " .. os.date("%Y-%m-%d %H:%M:%S") .. " (" .. os.date("!%H:%M") .. " UTC)")
end, "the server's time")

----------------------------------------------------------------------------
-- Admin commands. Each checks the right first: a command is open to every
-- player, so the check is the mode's job.
----------------------------------------------------------------------------

-- /kick and /ban share everything but the final call.
local function moderate(word, verb, act)
  return function(p, args, rest)
    if not require_admin(p, word) then return end
    local name, reason = text.first_word(rest)
    if name == nil then
      p:send("usage: /" .. word .. " NAME [REASON]")
      return
    end
    local target = target_for(p, name)
    if target == nil then return end
    if target.id == p.id then
      p:send("you cannot /" .. word .. " yourself")
      return
    end
    reason = reason or ("by " .. p.name)
    local target_name = target.name
    act(target, reason)
    -- log() writes to the moderation log (and the console): who did what.
    log(p.name .. " (account " .. p.account .. ") " .. verb .. " " .. target_name .. ": " .. reason)
    broadcast(target_name .. " was " .. verb .. " (" .. reason .. ")")
  end
end

command("kick", moderate("kick", "kicked", function(target, reason) target:kick(reason) end),
  "NAME [REASON] - admins only")
command("ban", moderate("ban", "banned", function(target, reason) target:ban(reason) end),
  "NAME [REASON] - admins only")

command("announce", function(p, args, rest)
  if not require_admin(p, "announce") then return end
  rest = text.trim(rest)
  if rest == "" then
    p:send("usage: /announce TEXT")
    return
  end
  broadcast(rest, "Announcement")
  log(p.name .. " announced: " .. rest)
end, "TEXT - admins only")

print("freeroam loaded; admins: " .. #(settings.admins or {}))
