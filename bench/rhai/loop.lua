local sum = 0
local i = 0
while i < 1000000 do
  sum = sum + (i * 7 + 3) % 11
  i = i + 1
end
print(sum)
