-- Word counting: generated words tallied in a table.
local SYLLABLES = {'ka', 'lo', 'mi', 'ne', 'ru', 'so', 'ti', 'va'}

local function run(n)
  local counts = {}
  local seed = 42
  for i = 1, n do
    seed = (seed * 1309 + 13849) % 65536
    local w = SYLLABLES[(seed & 7) + 1] .. SYLLABLES[((seed >> 3) & 7) + 1]
    if seed & 64 ~= 0 then
      w = w .. SYLLABLES[((seed >> 7) & 7) + 1]
    end
    counts[w] = (counts[w] or 0) + 1
  end
  local distinct, top, letters = 0, 0, 0
  for w, c in pairs(counts) do
    distinct = distinct + 1
    if c > top then top = c end
    letters = letters + #w * c
  end
  return distinct, top, letters
end

local n = tonumber(arg[1]) or 2000000
print(string.format("distinct %d top %d letters %d", run(n)))
