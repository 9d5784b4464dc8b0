-- Collatz search: the start below 100000 with the longest chain (values stay below 2^31).
local best, at = 0, 0
for n = 1, 99999 do
  local x, steps = n, 0
  while x ~= 1 do
    if x % 2 == 0 then x = x // 2 else x = 3 * x + 1 end
    steps = steps + 1
  end
  if steps > best then best, at = steps, n end
end
print(at .. " " .. best)
