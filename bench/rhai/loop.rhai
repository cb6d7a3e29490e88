let sum = 0;
let i = 0;
while i < 1000000 {
    sum += (i * 7 + 3) % 11;
    i += 1;
}
sum
