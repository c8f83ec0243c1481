// The counting pass and the import pass over the same bytes must agree: the
// import stores exactly the points counted, or both passes fail with the same
// error. The counting pass takes a lean way of its own through the engine, so
// this is what keeps the two ways one. Each pass reads the bytes in chunks of
// its own size, chosen by the input's first byte, so that the framing meets
// the stream's packets cut anywhere.

#include "VostRxp/Import.hpp"
#include "VostRxp/PointCloud.hpp"
#include "fuzz_support.hpp"
#include "memory_rconnection.hpp"

#include "input/rxpmarker.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

using fuzz_support::describe;
using fuzz_support::outcome;

template <class Pass, class Points, class... Args>
outcome run(const std::vector<char>& bytes, std::size_t chunk, Points&& points, Args&&... args)
{
    outcome result;
    try {
        auto connection = std::make_shared<test_support::memory_rconnection>(
            bytes, std::vector<std::size_t>{chunk});
        // As the passes build theirs.
        scanlib::decoder_rxpmarker decoder(connection, 1024, 340, true);
        Pass pass(std::forward<Args>(args)...);
        VostRxp::dispatchAll(decoder, pass);
        result.points = points(pass);
    } catch (const std::exception& e) {
        result.error = e.what();
    }
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // Chunks of 1 to 16 bytes, or whole reads, for each pass.
    const auto chunk_of = [](unsigned bits) -> std::size_t { return bits == 0 ? 0 : bits; };
    const std::size_t count_chunk = chunk_of(data[0] & 0x0Fu);
    const std::size_t import_chunk = chunk_of(data[0] >> 4);
    const std::vector<char> bytes(data + 1, data + size);

    const outcome counted = run<VostRxp::PointCloudCounter>(
        bytes, count_chunk, [](const VostRxp::PointCloudCounter& c) { return c.numOfPoints(); });
    if (!counted.points) {
        // The import pass must fail the same way, with room for more points
        // than the bytes could hold, so that no shortage of room fails it first.
        const outcome imported = run<VostRxp::PointCloudImporter>(
            bytes, import_chunk,
            [](const VostRxp::PointCloudImporter& i) {
                return static_cast<std::uint64_t>(i.numStored());
            },
            bytes.size());
        if (imported.points || imported.error != counted.error)
            fuzz_support::wrong_result("counting pass: " + describe(counted) +
                                       "; import pass: " + describe(imported));
        return 0;
    }
    const outcome imported = run<VostRxp::PointCloudImporter>(
        bytes, import_chunk,
        [](const VostRxp::PointCloudImporter& i) {
            return static_cast<std::uint64_t>(i.numStored());
        },
        static_cast<std::size_t>(*counted.points));
    if (imported.points != counted.points)
        fuzz_support::wrong_result("counting pass: " + describe(counted) +
                                   "; import pass: " + describe(imported));
    return 0;
}
