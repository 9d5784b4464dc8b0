-- String reversal with mid$: a 200-letter string reversed letter by letter, 20000 times, each
-- result checked against the first letters of the one before.
local s, same = "", 0
for i = 0, 199 do s = s .. string.char(65 + (i * 11) % 26) end
for round = 0, 19999 do
  local r = ""
  for i = #s, 1, -1 do r = r .. string.sub(s, i, i) end
  if string.sub(r, 1, 5) == string.sub(s, 1, 5) then same = same + 1 end
  s = r
end
print(same .. " " .. string.sub(s, 1, 20))
