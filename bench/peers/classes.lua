-- Objects: method calls, attribute updates and overriding in a small class family.
local Vec = {}
Vec.__index = Vec
function Vec.new(x, y) return setmetatable({x = x, y = y}, Vec) end
function Vec:add(o) return Vec.new(self.x + o.x, self.y + o.y) end
function Vec:dot(o) return self.x * o.x + self.y * o.y end

local Particle = {}
Particle.__index = Particle
function Particle.new(x, y, dx, dy)
  return setmetatable({pos = Vec.new(x, y), vel = Vec.new(dx, dy), hits = 0}, Particle)
end
function Particle:weight() return 1 end
function Particle:step(limit)
  self.pos = self.pos:add(self.vel)
  if self.pos.x > limit or self.pos.x < -limit then
    self.vel = Vec.new(-self.vel.x, self.vel.y)
    self.hits = self.hits + 1
  end
  if self.pos.y > limit or self.pos.y < -limit then
    self.vel = Vec.new(self.vel.x, -self.vel.y)
    self.hits = self.hits + 1
  end
end

local Heavy = setmetatable({}, {__index = Particle})
Heavy.__index = Heavy
function Heavy.new(x, y, dx, dy) return setmetatable(Particle.new(x, y, dx, dy), Heavy) end
function Heavy:weight() return 3 end

local Tally = {}
Tally.__index = Tally
function Tally.new() return setmetatable({total = 0, calls = 0}, Tally) end
function Tally:add(k)
  self.total = (self.total + k) % 1000003
  self.calls = self.calls + 1
end

local function run(n)
  local parts = {}
  for i = 0, 19 do
    if i % 3 == 0 then
      parts[#parts + 1] = Heavy.new(i, -i, 1 + i % 4, 2 - i % 5)
    else
      parts[#parts + 1] = Particle.new(-i, i, 3 - i % 7, 1 + i % 3)
    end
  end
  local tally = Tally.new()
  for s = 1, n do
    for _, p in ipairs(parts) do
      p:step(100)
      tally:add(p.pos:dot(p.vel) * p:weight())
    end
  end
  local hits = 0
  for _, p in ipairs(parts) do hits = hits + p.hits end
  return tally.total, tally.calls, hits
end

local n = tonumber(arg[1]) or 20000
print(string.format("total %d calls %d hits %d", run(n)))
