-- Strings: building, joining, splitting, replacing and counting.
local function run(n)
  local total, longest, sevens = 0, 0, 0
  for k = 0, 9 do
    local parts = {}
    for i = 0, n - 1 do
      parts[#parts + 1] = tostring(i * 7 + k)
    end
    local s = table.concat(parts, ',')
    local fields = {}
    for f in string.gmatch(s, '[^,]+') do fields[#fields + 1] = f end
    for _, f in ipairs(fields) do total = total + #f end
    local r, c = string.gsub(s, '7', 'seven')
    local _, m = string.gsub(r, 'seven', '')
    sevens = sevens + m
    local u = string.upper(r)
    if #u > longest then longest = #u end
  end
  return total, longest, sevens
end

local n = tonumber(arg[1]) or 30000
print(string.format("total %d longest %d sevens %d", run(n)))
