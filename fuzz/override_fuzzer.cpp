// An arbitrary override text applied to a valid scan (the sample scan) as the
// scan's read connection applies it, and the rewritten stream read packet by
// packet into a consumer that reads every field. A bad override text ends in an
// exception (the scan is then unreadable, which is the override's contract); a
// text without override entries must leave every packet's content as it was.
// Anything else is a finding.

#include "field_reading_consumer.hpp"
#include "fuzz_support.hpp"
#include "input/connection.hpp"
#include "input/rxpmarker.hpp"
#include "json_tree.hpp"
#include "open/create_connection.hpp"
#include "packets/catalogue.hpp"
#include "sample_scan.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

using namespace scanlib;

namespace {

struct packet_content {
    packet_id id;
    std::vector<std::uint32_t> body;
    bool operator==(const packet_content&) const = default;
};

constexpr packet_id context_end_id{21, 1};

// Reads every field of every packet and notes each packet's identity and body
// once; a context_end keeps its first word only, since the rewrite gives it a
// fresh body.
class recorder : public test_support::field_reading_consumer {
public:
    std::vector<packet_content> packets;

    void on_packet(const packet_id& current, const packet_frame& frame) override
    {
        if (current != frame.packet())
            return;
        packet_content p{current, {frame.body, frame.end}};
        if (current == context_end_id && p.body.size() > 1)
            p.body.resize(1);
        packets.push_back(std::move(p));
    }
};

std::vector<packet_content> read_scan(const std::string& scan, const std::string& override_text)
{
    auto connection = create_rconnection("file:" + scan, "", override_text);
    decoder_rxpmarker decoder(connection, 1024, 340, true);
    recorder consumer;
    basic_buffer block;
    for (;;) {
        decoder.get(block);
        if (decoder.past_end)
            break;
        consumer.dispatch(block.begin, block.end);
    }
    return consumer.packets;
}

const std::string& scan_path()
{
    static const std::string path = [] {
        const auto file = fuzz_support::scratch_folder() / "scan.rxp";
        sample_scan::write(file);
        return file.string();
    }();
    return path;
}

// Whether the text parses as JSON with override entries; true when it does
// not parse, as nothing can then be said.
bool may_change_packets(const std::string& text)
{
    try {
        check_json_depth(text);
        std::istringstream in(text);
        boost::property_tree::ptree tree;
        boost::property_tree::read_json(in, tree);
        return !tree.get_child("packets", {}).empty();
    } catch (const std::exception&) {
        return true;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // An empty override text means none.
    if (size == 0)
        return 0;
    static const std::vector<packet_content> original = read_scan(scan_path(), "");
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<packet_content> rewritten;
    try {
        rewritten = read_scan(scan_path(), text);
    } catch (const std::exception&) {
        return 0;
    }
    if (!may_change_packets(text) && rewritten != original)
        fuzz_support::wrong_result("an override without entries changed the packets");
    return 0;
}
