-- Integer loop: a running sum kept below a prime.
local s = 0
for i = 0, 20000000 - 1 do s = (s + i * 7) % 1000003 end
print(s)
