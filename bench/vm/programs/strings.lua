-- String building: a string grows by one letter at a time; past 100 letters a substring is
-- searched and the string cut back to its last half.
local s, total = "", 0
for i = 0, 3000000 - 1 do
  s = s .. string.char(65 + (i * 7) % 26)
  if #s > 100 then
    local t = string.sub(s, 20, 20 + 30 - 1)
    total = total + (string.find(t, "HO", 1, true) or 0) + #string.sub(s, 1, 10) + string.byte(t, 5)
    s = string.sub(s, -50)
  end
end
print(total .. " " .. s)
