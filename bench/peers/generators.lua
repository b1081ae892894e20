-- Generators: a pipeline of coroutines and an iterator summed in a loop.
local wrap, yield = coroutine.wrap, coroutine.yield

local function numbers(n)
  return wrap(function()
    local i = 0
    while i < n do
      yield(i)
      i = i + 1
    end
  end)
end

local function keep(src)
  return wrap(function()
    for x in src do
      if x % 3 ~= 0 then yield(x) end
    end
  end)
end

local function squares(src)
  return wrap(function()
    for x in src do
      local m = x % 1000
      yield(m * m)
    end
  end)
end

local function run(n)
  local total = 0
  for v in squares(keep(numbers(n))) do
    total = (total + v) % 1000003
  end
  local low = 0
  for x in wrap(function() for i = 0, n - 1 do yield(i & 7) end end) do
    low = low + x
  end
  return total, low
end

local n = tonumber(arg[1]) or 1000000
print(string.format("total %d low %d", run(n)))
