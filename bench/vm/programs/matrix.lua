-- Matrix multiply on flat arrays: c = a x b for 64 x 64 integer matrices, forty times, the
-- products kept small by a modulus.
local a, b, c = {}, {}, {}
local n, total = 64, 0
for i = 0, 4095 do a[i], b[i], c[i] = 0, 0, 0 end
for i = 0, n * n - 1 do
  a[i] = (i * 7 + 3) % 101
  b[i] = (i * 13 + 5) % 103
end
for round = 0, 39 do
  for i = 0, n - 1 do
    for j = 0, n - 1 do
      local s = 0
      for k = 0, n - 1 do s = s + a[i * n + k] * b[k * n + j] end
      c[i * n + j] = s % 1000003
    end
  end
  for i = 0, n * n - 1 do a[i] = (c[i] + round) % 101 end
end
for i = 0, n * n - 1 do total = (total + c[i]) % 1000003 end
print(total)
