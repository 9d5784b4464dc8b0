-- Sieve of Eratosthenes written with while loops, over 1000000 flags, three times.
local flag = {}
local round, count = 0, 0
while round < 3 do
  local i = 0
  while i <= 1000000 do
    flag[i] = 0
    i = i + 1
  end
  count = 0
  i = 2
  while i <= 1000000 do
    if flag[i] == 0 then
      count = count + 1
      local j = i + i
      while j <= 1000000 do
        flag[j] = 1
        j = j + i
      end
    end
    i = i + 1
  end
  round = round + 1
end
print(count)
