// Deflate and inflate throughput beside zlib's (raw streams, level 6) on the same inputs, with
// the ratio of each pair printed after the runs.
#include "tests/lib/pack_corpus.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

namespace {

// The first call builds all three inputs, whichever is asked for, and later calls return the same
// objects. Callers fetch their input before the timing loop, so generation is not measured. Any
// index other than 0 or 1 selects the random bytes.
const BYTES &input(int which) {
    static const BYTES text = english_text(1 << 20, 21);
    static const BYTES mixed = mixed_megabyte();
    static const BYTES noise = random_bytes(1 << 20, 22);
    return which == 0 ? text : which == 1 ? mixed : noise;
}

// The order must match the indices of input(), and INPUTS must equal the number of names, since
// main indexes this array up to INPUTS - 1.
const char *const INPUT_NAMES[] = {"text", "mixed", "random"};
constexpr int INPUTS = 3;

// Output into a buffer that is kept between iterations.
struct MEMORY_IO {
    // Both buffers are borrowed. Bytes of out beyond used are left over from earlier rounds and
    // mean nothing.
    const BYTES *in;
    size_t at;
    BYTES *out;
    size_t used;
};

int memory_read(void *context, uint8_t *buffer, int maximum) {
    MEMORY_IO *m = (MEMORY_IO *)context;
    // at never passes the input's size, so the subtraction cannot wrap. With 70000 bytes and a
    // maximum of 32768, the calls return 32768, 32768, 4464 and then 0 at the end.
    const size_t n = std::min((size_t)maximum, m->in->size() - m->at);
    memcpy(buffer, m->in->data() + m->at, n);
    m->at += n;
    return (int)n;
}

int memory_write(void *context, const uint8_t *bytes, int count) {
    MEMORY_IO *m = (MEMORY_IO *)context;
    // The buffer only grows, so once it is large enough later rounds copy without allocating.
    if (m->used + count > m->out->size()) m->out->resize(m->used + count);
    memcpy(m->out->data() + m->used, bytes, count);
    m->used += count;
    return count;
}

void deflate_ours(benchmark::State &state) {
    const BYTES &in = input((int)state.range(0));
    // Twice the input leaves room for data that does not shrink, which keeps resizing out of the
    // timed loop.
    BYTES out(in.size() * 2);
    for (auto _ : state) {
        // A fresh MEMORY_IO rewinds both positions while out keeps its storage.
        MEMORY_IO m{&in, 0, &out, 0};
        if (deflate(&m, memory_read, memory_write) != 0) state.SkipWithError("deflate failed");
        benchmark::DoNotOptimize(m.used);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in.size());
}

void deflate_zlib(benchmark::State &state) {
    const BYTES &in = input((int)state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(zlib_deflate(in, 6).size());
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in.size());
}

// Both decoders read zlib's level-6 stream of the input; throughput counts the decoded bytes.
void inflate_ours(benchmark::State &state) {
    const BYTES &in = input((int)state.range(0));
    // Compressed ahead of the loop, so only decoding is timed.
    const BYTES stream = zlib_deflate(in, 6);
    BYTES out(in.size());
    for (auto _ : state) {
        MEMORY_IO m{&stream, 0, &out, 0};
        // Four arguments select the project's inflate rather than zlib's. As memory_write would
        // let out grow, the length check is what catches output of the wrong size.
        if (inflate(&m, memory_read, memory_write, nullptr) != 0 || m.used != in.size())
            state.SkipWithError("inflate failed");
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in.size());
}

void inflate_zlib(benchmark::State &state) {
    const BYTES &in = input((int)state.range(0));
    const BYTES stream = zlib_deflate(in, 6);
    BYTES out(in.size());
    for (auto _ : state) {
        z_stream z;
        // Zeroed fields make zlib use its default allocator. The window value -15 means a raw
        // stream with a 32 KB window and no header or checksum. Setup and teardown are part of
        // each timed round.
        memset(&z, 0, sizeof(z));
        inflateInit2(&z, -15);
        z.next_in = (Bytef *)stream.data();
        z.avail_in = (uInt)stream.size();
        z.next_out = out.data();
        z.avail_out = (uInt)out.size();
        // All input and the full output space are given at once, so a single Z_FINISH call must
        // reach the end of the stream.
        if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("zlib inflate failed");
        inflateEnd(&z);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in.size());
}

// zlib driven the way ours is: input handed over 32768 bytes at a time and output taken from
// a 32768-byte buffer into the destination. Shows what the piece interface itself costs.
void inflate_zlib_pieces(benchmark::State &state) {
    const BYTES &in = input((int)state.range(0));
    const BYTES stream = zlib_deflate(in, 6);
    BYTES out(in.size());
    static uint8_t piece[32768];
    for (auto _ : state) {
        z_stream z;
        memset(&z, 0, sizeof(z));
        inflateInit2(&z, -15);
        size_t at = 0, used = 0;
        int r = Z_OK;
        // Runs while zlib reports progress. A truncated stream ends it too: with no input left and
        // nothing to write, inflate returns Z_BUF_ERROR.
        while (r == Z_OK) {
            // The next piece is handed over only when the last is used up, and avail_in starts at
            // zero, so the first pass loads one. at counts the bytes handed over, not those
            // decoded.
            if (z.avail_in == 0 && at < stream.size()) {
                z.next_in = (Bytef *)stream.data() + at;
                z.avail_in = (uInt)std::min((size_t)32768, stream.size() - at);
                at += z.avail_in;
            }
            z.next_out = piece;
            z.avail_out = sizeof(piece);
            r = inflate(&z, Z_NO_FLUSH);
            // What this call produced: with 30000 bytes of the piece still free, n is 2768.
            const size_t n = sizeof(piece) - z.avail_out;
            if (used + n > out.size()) break;
            memcpy(out.data() + used, piece, n);
            used += n;
        }
        if (r != Z_STREAM_END || used != in.size()) state.SkipWithError("zlib inflate failed");
        inflateEnd(&z);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in.size());
}

// DenseRange appends the input index to the name, as in deflate_ours/0. main looks results up by
// these names, so renaming a function means changing the strings there.
BENCHMARK(deflate_ours)->DenseRange(0, INPUTS - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(deflate_zlib)->DenseRange(0, INPUTS - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(inflate_ours)->DenseRange(0, INPUTS - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(inflate_zlib)->DenseRange(0, INPUTS - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(inflate_zlib_pieces)->DenseRange(0, INPUTS - 1)->Unit(benchmark::kMillisecond);

// Console output as usual, and each run's bytes per second kept for the ratios.
class RATIO_REPORTER : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> speed;
    // The base class still prints the table. Runs without a byte rate are left out, and a later
    // run of the same name replaces the earlier figure.
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            auto it = r.counters.find("bytes_per_second");
            if (it != r.counters.end()) speed[r.benchmark_name()] = it->second;
        }
    }
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    RATIO_REPORTER reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int which = 0; which < INPUTS; which++) {
        for (const char *op : {"deflate", "inflate"}) {
            char ours_name[32], zlib_name[32];
            snprintf(ours_name, sizeof(ours_name), "%s_ours/%d", op, which);
            snprintf(zlib_name, sizeof(zlib_name), "%s_zlib/%d", op, which);
            // Indexing the map yields 0 for a benchmark that did not run, for instance one
            // filtered out on the command line, and the test below then skips its ratio.
            const double ours = reporter.speed[ours_name];
            const double zlib = reporter.speed[zlib_name];
            if (ours > 0 && zlib > 0)
                printf("%s %-5s: ours %7.1f MB/s, zlib %7.1f MB/s, ratio %.2f\n", op,
                       INPUT_NAMES[which], ours / 1e6, zlib / 1e6, ours / zlib);
        }
        char ours_name[32], pieces_name[32];
        snprintf(ours_name, sizeof(ours_name), "inflate_ours/%d", which);
        snprintf(pieces_name, sizeof(pieces_name), "inflate_zlib_pieces/%d", which);
        const double ours = reporter.speed[ours_name], pieces = reporter.speed[pieces_name];
        if (ours > 0 && pieces > 0)
            printf("inflate %-5s: ours %7.1f MB/s, zlib fed in 32 KB pieces %7.1f MB/s, ratio "
                   "%.2f\n",
                   INPUT_NAMES[which], ours / 1e6, pieces / 1e6, ours / pieces);
    }
    benchmark::Shutdown();
    return 0;
}
