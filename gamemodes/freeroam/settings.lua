-- freeroam's settings: the part of the mode a server owner changes.
--
-- This file is run once when the mode loads (and again on every reload) and
-- returns one table; main.lua reads it through the global `settings`.
-- A reload ("reload freeroam" on the server's console, or SIGHUP) picks up an
-- edit without restarting the server.
return {
  -- Accounts (not player names) that may use /kick, /ban and /announce.
  -- A player proves an account with /register PASSWORD once and
  -- /login PASSWORD afterwards; anyone can *call* themselves alice, only the
  -- owner of the account "alice" can log in as it.
  admins = { "alice" },

  -- The line every player gets on joining; %s is replaced by the name.
  welcome = "Welcome to freeroam, %s! Type /help for the commands.",

  -- Anti-spam: more than `lines` chat lines within `seconds` mutes the
  -- player for `mute_seconds`.
  spam = { lines = 5, seconds = 4, mute_seconds = 30 },
}
