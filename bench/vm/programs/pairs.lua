-- A function call per pair: the sum of f(i, j) over all pairs below 1500.
local function f(x, y) return math.fmod(x * y + x - y, 1009) end
local s = 0
for i = 0, 1499 do
  for j = 0, 1499 do s = (s + f(i, j)) % 1000003 end
end
print(math.tointeger(s) or s)
