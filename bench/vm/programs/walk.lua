-- Call-heavy walk: depth first over the binary tree of nodes 1..N (children 2n, 2n + 1) with an
-- explicit stack, a few small functions called per node.
local stack = {}
local function weight(n) return (n * 31 + 7) % 101 end
local function left(n) return n + n end
local function right(n) return n + n + 1 end
local function inside(n) return n <= 300000 end
local function add(a, b) return (a + b) % 1000003 end

local total = 0
for round = 0, 7 do
  stack[1] = 1
  local sp = 1
  while sp > 0 do
    local n = stack[sp]
    sp = sp - 1
    total = add(total, weight(n))
    if inside(right(n)) then
      sp = sp + 1
      stack[sp] = right(n)
    end
    if inside(left(n)) then
      sp = sp + 1
      stack[sp] = left(n)
    end
  end
end
print(total)
