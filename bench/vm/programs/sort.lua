-- Bubble sort of 3000 pseudo-random numbers, then a checksum of the order.
local a = {}
local n, x, sum = 3000, 12345, 0
for i = 0, n - 1 do
  x = (x * 1103 + 12345) % 65536
  a[i + 1] = x
end
for i = 0, n - 2 do
  for j = 0, n - 2 - i do
    if a[j + 1] > a[j + 2] then
      a[j + 1], a[j + 2] = a[j + 2], a[j + 1]
    end
  end
end
for i = 0, n - 1 do sum = (sum + a[i + 1] * (i % 7 + 1)) % 1000003 end
print(sum)
