-- Sieve of Eratosthenes over an array of a million flags, five times.
local flag = {}
local count = 0
for round = 0, 4 do
  for i = 0, 1000000 do flag[i] = 0 end
  count = 0
  for i = 2, 1000000 do
    if flag[i] == 0 then
      count = count + 1
      for j = i + i, 1000000, i do flag[j] = 1 end
    end
  end
end
print(count)
