-- Small text helpers, kept in their own file to show `require`:
-- main.lua loads this with `local text = require("text")`. A mode can only
-- require its own files (`require("lib.util")` would read lib/util.lua inside
-- this folder); nothing outside the mode's folder is reachable.
local text = {}

-- A chat line reaches the game as "FROM: TEXT" in at most 127 characters, so
-- a mode keeps its own lines well below that. Counted in characters, not
-- bytes: the game shows one character per byte of its own code page, where
-- a Cyrillic letter that takes two bytes in UTF-8 takes one.
text.LINE_WIDTH = 100

-- The length of `s` in characters (bytes when `s` is not valid UTF-8).
function text.length(s)
  return utf8.len(s) or #s
end

-- Packs `items` (strings) into as few lines as fit LINE_WIDTH, each line
-- starting with `first` (the first line) or `next_prefix` (the others),
-- items separated by ", ". Returns an array of lines.
function text.pack(items, first, next_prefix)
  local lines = {}
  local line = first
  local empty = true
  for _, item in ipairs(items) do
    local piece = (empty and "" or ", ") .. item
    if not empty and text.length(line .. piece) > text.LINE_WIDTH then
      lines[#lines + 1] = line
      line, empty = next_prefix, true
      piece = item
    end
    line = line .. piece
    empty = false
  end
  lines[#lines + 1] = line
  return lines
end

-- Sends every line of `lines` to player `p`.
function text.send_lines(p, lines)
  for _, line in ipairs(lines) do
    p:send(line)
  end
end

-- "alice" and "ALICE" are the same account and the same player name.
function text.same(a, b)
  return a ~= nil and b ~= nil and string.lower(a) == string.lower(b)
end

-- `s` without blanks at either end ("" for nil).
function text.trim(s)
  return string.match(s or "", "^%s*(.-)%s*$")
end

-- Splits "NAME the rest of the line" into "NAME" and "the rest of the line";
-- either is nil when missing.
function text.first_word(rest)
  local word, tail = string.match(rest or "", "^%s*(%S+)%s*(.-)%s*$")
  if tail == "" then tail = nil end
  return word, tail
end

return text
