// Throughput of the first stages of an import: a scan file opened through the
// connection factory and cut into packets by the framing decoder.

#include "input/connection.hpp"
#include "input/rxpmarker.hpp"
#include "open/create_connection.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace {

// A scan-like stream: short packets (a shot of 4 body words, then 1..3 echoes of
// 3), with one word in 64 in the escape range so the slow path runs too.
std::filesystem::path make_scan(std::size_t packets)
{
    auto path = std::filesystem::temp_directory_path() / "vost_framing_benchmark.rxp";
    std::vector<char> bytes;
    {
        auto sink = std::make_shared<scanlib::mem_wconnection>(&bytes);
        scanlib::encoder_rxpmarker encoder(sink, 0x20000, 0x10000, true);
        std::mt19937 rng(7);
        scanlib::basic_buffer block;
        encoder.put(block);
        for (std::size_t i = 0; i < packets; ++i) {
            const std::size_t body = (i % 3 == 0) ? 4 : 3;
            block.resize(body + 1);
            block.begin[0] = (i % 3 == 0) ? 0xFFFFFF01u : 0xFFFFFF02u;
            for (std::size_t k = 1; k <= body; ++k) {
                const std::uint32_t r = rng();
                block.begin[k] = (r % 64 == 0) ? 0xFFFFFF00u | (r & 0xFF) : r;
            }
            encoder.put(block);
            if (i % 4096 == 0)
                encoder.flush();
        }
        encoder.finish();
        encoder.flush();
    }
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Decodes the scan file packet by packet; with `runs`, as the import reads it:
// each get followed by get_run, which hands out the packets that follow whole
// in the ring without a call per packet.
void decode(benchmark::State& state, bool runs)
{
    static const auto path = make_scan(1'000'000);
    const auto bytes = std::filesystem::file_size(path);
    std::uint64_t words = 0;
    for (auto _ : state) {
        auto connection = scanlib::create_rconnection("file:" + path.string(), "", "");
        scanlib::decoder_rxpmarker decoder(connection, 1024, 340, true);
        scanlib::basic_buffer block;
        do {
            decoder.get(block);
            words += block.size();
            if (runs && !decoder.at_end)
                decoder.get_run([&words](const std::uint32_t* begin, const std::uint32_t* end) {
                    words += static_cast<std::uint64_t>(end - begin);
                });
        } while (!decoder.past_end);
        benchmark::DoNotOptimize(words);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void decode_file(benchmark::State& state)
{
    decode(state, false);
}
BENCHMARK(decode_file)->Unit(benchmark::kMillisecond);

void decode_file_in_runs(benchmark::State& state)
{
    decode(state, true);
}
BENCHMARK(decode_file_in_runs)->Unit(benchmark::kMillisecond);

} // namespace
