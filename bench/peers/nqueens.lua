-- n-queens: every placement of n queens, counted by recursion over rows.
local function solve(n, row, cols, d1, d2)
  if row == n then return 1 end
  local count = 0
  for c = 0, n - 1 do
    local a = row + c
    local b = row - c + n - 1
    if not cols[c] and not d1[a] and not d2[b] then
      cols[c] = true
      d1[a] = true
      d2[b] = true
      count = count + solve(n, row + 1, cols, d1, d2)
      cols[c] = false
      d1[a] = false
      d2[b] = false
    end
  end
  return count
end

local n = tonumber(arg[1]) or 11
local cols, d1, d2 = {}, {}, {}
for i = 0, n - 1 do cols[i] = false end
for i = 0, 2 * n - 1 do d1[i] = false; d2[i] = false end
print(string.format("%d queens: %d", n, solve(n, 0, cols, d1, d2)))
