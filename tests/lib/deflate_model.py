# Plain, slow model of the compressor's choices (match finder, block encoder, length-limited
# codes), written from the description of the encoder and not from its C++ code; the tests
# compare the compressor with it byte for byte.
#
#   deflate_model.py stream IN OUT   compress file IN into file OUT
#   deflate_model.py lengths         read "n limit f0 f1 ..." lines, print the code lengths and
#                                    the depth of the unlimited tree
import sys

LBASE = [3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99,
         115, 131, 163, 195, 227, 258]
LEXT = [0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0]
DBASE = [1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025,
         1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577]
DEXT = [0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12,
        12, 13, 13]
ORDER = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15]
FIXED = [8] * 144 + [9] * 112 + [7] * 24 + [8] * 8
CL_EXTRA = {16: 2, 17: 3, 18: 7}
RING = 32512


def length_code(length):
    if length == 258:
        return 28
    return max(c for c in range(28) if LBASE[c] <= length)


def distance_code(dist):
    return max(c for c in range(30) if DBASE[c] <= dist)


class BITS:
    def __init__(self):
        self.out = bytearray()
        self.byte = 0
        self.mask = 1

    def bit(self, b):
        if b:
            self.byte |= self.mask
        self.mask <<= 1
        if self.mask == 256:
            self.out.append(self.byte)
            self.byte, self.mask = 0, 1

    def number(self, v, n):  # least significant bit first
        assert 1 <= n <= 15 and 0 <= v < (1 << n)
        for i in range(n):
            self.bit((v >> i) & 1)

    def code(self, v, n):  # most significant bit first
        assert 1 <= n <= 15 and 0 <= v < (1 << n)
        for i in range(n - 1, -1, -1):
            self.bit((v >> i) & 1)

    def pad(self):
        if self.mask != 1:
            self.out.append(self.byte)
            self.byte, self.mask = 0, 1

    def raw(self, data):
        self.pad()
        self.out += data


def heapsort(freq):
    a = [None] + list(range(len(freq)))
    n = len(freq)

    def sift(k, size):
        while 2 * k <= size:
            j = 2 * k
            if j < size and freq[a[j]] < freq[a[j + 1]]:
                j += 1
            if not freq[a[k]] < freq[a[j]]:
                break
            a[k], a[j] = a[j], a[k]
            k = j

    for k in range(n // 2, 0, -1):
        sift(k, n)
    for size in range(n, 1, -1):
        a[1], a[size] = a[size], a[1]
        sift(1, size - 1)
    return a[1:]


def tree_depths(freq):
    """Depths of the merged tree (0 outside it) and the symbols in sorted order."""
    n = len(freq)
    order = heapsort(freq)
    first = 0
    while first < n and freq[order[first]] == 0:
        first += 1
    if n - first < 2:
        first = n - 2
    entries = [(freq[s], s) for s in order[first:]]  # (weight, symbol or (left, right))
    while len(entries) > 1:
        a, b = entries.pop(0), entries.pop(0)
        node = (a[0] + b[0], (a, b))
        k = 0
        while k < len(entries) and entries[k][0] < node[0]:
            k += 1
        entries.insert(k, node)
    depth = [0] * n
    stack = [(entries[0], 0)]
    while stack:
        (weight, what), d = stack.pop()
        if isinstance(what, tuple):
            stack += [(what[0], d + 1), (what[1], d + 1)]
        else:
            depth[what] = d
    return depth, order, first


def code_lengths(freq, limit):
    depth, order, first = tree_depths(freq)
    deepest = max(depth)
    if deepest <= limit:
        return depth, deepest
    count = [0] * (deepest + 1)
    for s in order[first:]:
        count[depth[s]] += 1
    overflow = 0
    for d in range(deepest, limit, -1):
        assert count[d] % 2 == 0
        count[d - 1] += count[d] // 2
        overflow += count[d] // 2
        count[d] = 0
    lev = limit - 1
    for _ in range(overflow):
        while count[lev] == 0:
            lev -= 1
            assert lev >= 1
        count[lev] -= 1
        count[lev + 1] += 2
        if lev < limit - 1:
            lev += 1
    lengths = [0] * len(freq)
    d = limit
    for s in order:
        if freq[s] == 0:
            continue
        while count[d] == 0:
            d -= 1
        lengths[s] = d
        count[d] -= 1
    return lengths, deepest


def canonical(lengths):
    count = [0] * 16
    for n in lengths:
        count[n] += 1
    count[0] = 0
    next_code, code = [0] * 16, 0
    for bits in range(1, 16):
        code = (code + count[bits - 1]) << 1
        next_code[bits] = code
    codes = [0] * len(lengths)
    for s, n in enumerate(lengths):
        if n:
            codes[s] = next_code[n]
            next_code[n] += 1
    return codes


def run_length(seq):
    out = []  # (code-length symbol, extra value)
    i = 0
    while i < len(seq):
        v, run = seq[i], 1
        while i + run < len(seq) and seq[i + run] == v:
            run += 1
        i += run
        if v == 0:
            while run >= 11:
                k = min(run, 138)
                out.append((18, k - 11))
                run -= k
            if run >= 3:
                out.append((17, run - 3))
                run = 0
        else:
            out.append((v, 0))
            run -= 1
            while run >= 3:
                k = min(run, 6)
                out.append((16, k - 3))
                run -= k
        out += [(v, 0)] * run
    return out


def encode_block(bits, symbols, raw, final):
    lf, df = [0] * 286, [0] * 30
    for s in symbols:
        if len(s) == 1:
            lf[s[0]] += 1
        else:
            lf[257 + length_code(s[0])] += 1
            df[distance_code(s[1])] += 1
    lf[256] += 1
    ll, dl = code_lengths(lf, 15)[0], code_lengths(df, 15)[0]
    hlit = max([k + 1 for k in range(286) if ll[k]] + [257])
    hdist = max([k + 1 for k in range(30) if dl[k]] + [1])
    rle = run_length(ll[:hlit] + dl[:hdist])
    cf = [0] * 19
    for s, _ in rle:
        cf[s] += 1
    cl = code_lengths(cf, 7)[0]
    hclen = max([k + 1 for k in range(19) if cl[ORDER[k]]] + [4])

    def extra(s):
        return LEXT[s - 257] if s >= 257 else 0

    dynamic = 17 + 3 * hclen + sum(cf[s] * (cl[s] + CL_EXTRA.get(s, 0)) for s in range(19))
    dynamic += sum(lf[s] * (ll[s] + extra(s)) for s in range(286))
    dynamic += sum(df[s] * (dl[s] + DEXT[s]) for s in range(30))
    fixed = 3 + sum(lf[s] * (FIXED[s] + extra(s)) for s in range(286))
    fixed += sum(df[s] * (5 + DEXT[s]) for s in range(30))
    stored = 8 * len(raw) + 35
    kind, estimate = (2, dynamic) if dynamic < fixed else (1, fixed)
    if estimate >= stored:
        kind = 0
    bits.number(final, 1)
    bits.number(kind, 2)
    if kind == 0:
        n = len(raw)
        bits.raw(bytes([n & 255, n >> 8, ~n & 255, (~n >> 8) & 255]) + bytes(raw))
        return
    if kind == 1:
        ll, dl = FIXED, [5] * 30
    else:
        bits.number(hlit - 257, 5)
        bits.number(hdist - 1, 5)
        bits.number(hclen - 4, 4)
        for k in range(hclen):
            bits.number(cl[ORDER[k]], 3)
        cc = canonical(cl)
        for s, e in rle:
            bits.code(cc[s], cl[s])
            if s >= 16:
                bits.number(e, CL_EXTRA[s])
    lc, dc = canonical(ll), canonical(dl)
    for s in symbols:
        if len(s) == 1:
            bits.code(lc[s[0]], ll[s[0]])
            continue
        length, dist = s
        c = length_code(length)
        bits.code(lc[257 + c], ll[257 + c])
        if LEXT[c]:
            bits.number(length - LBASE[c], LEXT[c])
        c = distance_code(dist)
        bits.code(dc[c], dl[c])
        if DEXT[c]:
            bits.number(dist - DBASE[c], DEXT[c])
    bits.code(lc[256], ll[256])


def deflate(data):
    window = bytearray(65536 + 2)
    heads = [-1] * 32768
    next_entry = [-1] * RING
    referrer = [None] * RING  # ('head', hash) or ('next', ring index)
    fill = pos = 32768
    ring = source = 0
    ended = False
    bits = BITS()

    def hash_at(p):
        return window[p] ^ ((window[p + 1] ^ (window[p + 2] << 3)) << 4)

    while True:
        while fill < 65536 and not ended:
            piece = data[source:source + min(65536 - fill, 32768)]
            source += len(piece)
            ended = not piece
            window[fill:fill + len(piece)] = piece
            fill += len(piece)
        limit = min(fill, 65280)
        start, symbols = pos, []
        while pos < limit:
            longest = min(258, fill - pos)
            best, best_dist = 0, 0
            cand, examined = heads[hash_at(pos)], 0
            while cand != -1 and examined < 20:
                examined += 1
                dist = (ring - cand) % RING or RING
                if window[pos - dist + best] == window[pos + best]:
                    n = 0
                    while n < longest and window[pos - dist + n] == window[pos + n]:
                        n += 1
                    if n > best:
                        best, best_dist = n, dist
                        if n >= longest:
                            break
                cand = next_entry[cand]
            if best >= 3:
                symbols.append((best, best_dist))
                covered = best
            else:
                symbols.append((window[pos],))
                covered = 1
            for q in range(pos, pos + covered):
                if referrer[ring] is not None:
                    kind, at = referrer[ring]
                    if kind == 'head':
                        heads[at] = -1
                    else:
                        next_entry[at] = -1
                h = hash_at(q)
                old = heads[h]
                next_entry[ring] = old
                if old != -1:
                    referrer[old] = ('next', ring)
                heads[h] = ring
                referrer[ring] = ('head', h)
                ring = 0 if ring == RING - 1 else ring + 1
            pos += covered
        final = 1 if limit == fill else 0
        encode_block(bits, symbols, window[start:pos], final)
        if final:
            bits.pad()
            return bytes(bits.out)
        window[0:32768] = window[32768:65536]
        fill -= 32768
        pos -= 32768


def main():
    if sys.argv[1] == 'stream':
        with open(sys.argv[2], 'rb') as f:
            data = f.read()
        with open(sys.argv[3], 'wb') as f:
            f.write(deflate(data))
        return
    for line in sys.stdin:
        fields = [int(x) for x in line.split()]
        n, limit, freq = fields[0], fields[1], fields[2:]
        assert len(freq) == n
        lengths, deepest = code_lengths(freq, limit)
        print(deepest, ' '.join(map(str, lengths)))


if __name__ == '__main__':
    main()
