-- Sorting: pairs in their own order, by a key, and strings.
local function checksum(items)
  local c = 0
  for _, t in ipairs(items) do
    c = (c * 31 + t[1] + t[2]) % 1000003
  end
  return c
end

local function run(n)
  local items = {}
  for i = 0, n - 1 do
    items[#items + 1] = {(i * 7919) % 1009, (i * 3137) % 100003}
  end
  local a = table.move(items, 1, #items, 1, {})
  table.sort(a, function(x, y)
    if x[1] ~= y[1] then return x[1] < y[1] end
    return x[2] < y[2]
  end)
  local b = table.move(items, 1, #items, 1, {})
  table.sort(b, function(x, y) return x[2] < y[2] end)
  local words = {}
  for _, t in ipairs(items) do words[#words + 1] = tostring(t[2]) end
  table.sort(words)
  local c = 0
  for i = 1, 1000 do
    c = (c * 7 + #words[i]) % 1000003
  end
  return checksum(a), checksum(b), c, words[1], words[#words]
end

local n = tonumber(arg[1]) or 60000
print(string.format("tuples %d key %d words %d %s %s", run(n)))
