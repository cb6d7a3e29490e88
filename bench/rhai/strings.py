parts = []
for i in range(100000):
    parts.append("item" + str(i))
joined = "".join(p + "," for p in parts)
print(len(joined))
