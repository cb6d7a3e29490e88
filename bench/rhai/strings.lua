local parts = {}
for i = 0, 99999 do
  parts[#parts + 1] = "item" .. i
end
local pieces = {}
for _, p in ipairs(parts) do
  pieces[#pieces + 1] = p
  pieces[#pieces + 1] = ","
end
print(#table.concat(pieces))
