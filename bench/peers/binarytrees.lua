-- binary-trees: many short-lived trees of pairs and one long-lived tree.
local function make(d)
  if d == 0 then return {false, false} end
  d = d - 1
  return {make(d), make(d)}
end

local function check(t)
  local l, r = t[1], t[2]
  if not l then return 1 end
  return 1 + check(l) + check(r)
end

local n = tonumber(arg[1]) or 13
local min_depth = 4
local max_depth = math.max(min_depth + 2, n)
local stretch = max_depth + 1
print(string.format("stretch tree of depth %d\t check: %d", stretch, check(make(stretch))))
local long_lived = make(max_depth)
for d = min_depth, max_depth, 2 do
  local iterations = 1 << (max_depth - d + min_depth)
  local chk = 0
  for i = 1, iterations do
    chk = chk + check(make(d))
  end
  print(string.format("%d\t trees of depth %d\t check: %d", iterations, d, chk))
end
print(string.format("long lived tree of depth %d\t check: %d", max_depth, check(long_lived)))
