let parts = [];
for i in 0..100000 {
    parts.push("item" + i);
}
let joined = "";
for p in parts {
    joined += p;
    joined += ",";
}
joined.len()
