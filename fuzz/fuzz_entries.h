// The input surfaces of the console as single-call entry points: the libFuzzer targets and the
// regression corpus test feed bytes through the same routines. Each gives 0, or a non-zero code
// when an oracle check failed (the fuzz target then reports a crash).
#pragma once
#include <cstddef>
#include <cstdint>

// Raw DEFLATE stream through inflate, compared with zlib's raw inflate where zlib accepts it.
int fuzz_inflate(const uint8_t *data, size_t size);
// The bytes as a .run file: load_application, then a bounded run of the machine.
int fuzz_loader(const uint8_t *data, size_t size);
// The bytes as a .run file (and as its listing) through disassemble_application, which must
// accept exactly the files load_application accepts.
int fuzz_disassembler(const uint8_t *data, size_t size);
// The bytes as the body of an application image under a valid header and checksum (zone sizes
// from the first four bytes), so that every input reaches the machine.
int fuzz_machine(const uint8_t *data, size_t size);
// Wall-clock bound of one machine run (default 2000 ms, well inside the fuzzer's per-input
// bound); the replay of the corpora takes less, the slow inputs being the ones the bound stops.
void fuzz_set_run_time_limit(int milliseconds);
// The bytes as an application source, compiled by compile_application in a scratch folder; a
// successful compilation is loaded and run for a bounded number of instructions.
int fuzz_compiler(const uint8_t *data, size_t size);

// Picture decoders, in the order open_picture tries them.
enum FUZZ_DECODER { FUZZ_TIFF, FUZZ_GIF, FUZZ_BMP, FUZZ_JPEG, FUZZ_PNG, FUZZ_PCX, FUZZ_ANY };
// The bytes as a picture file opened by one decoder's opener (FUZZ_ANY: open_picture), every
// picture read through read_picture and next_picture in pieces, then closed.
int fuzz_picture(int decoder, const uint8_t *data, size_t size);
// The bytes as a WAV file: read_wave_file, resample_wave and write_wave_text.
int fuzz_wave(const uint8_t *data, size_t size);

// The bytes as a script of `run --input`: parse_input_script, and for a good script its
// events written back with format_input_line and read again.
int fuzz_input_script(const uint8_t *data, size_t size);

// Frame sequences made from the bytes through the GIF recorder, the file read back by the picture
// reader's GIF decoder and compared with what was recorded.
int fuzz_gif_record(const uint8_t *data, size_t size);

// A file in this process's scratch folder holding the bytes (rewritten on every call); the
// folder is made on first use and removed at exit. Null when it cannot be written.
const char *fuzz_scratch_file(const char *name, const uint8_t *data, size_t size);
// The scratch folder itself.
const char *fuzz_scratch_folder();
