#include "packets/basic_packets.hpp"
#include "packets/direct_dispatch.hpp"
#include "input/connection.hpp"
#include "rxp_writer.hpp"
#include "input/rxpmarker.hpp"
#include "open/create_connection.hpp"
#include "packets/views.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

using namespace scanlib;

namespace {

std::string text(const packet_id& id)
{
    return std::to_string(id.id) + "." + std::to_string(id.version);
}

// Writes down every call it receives.
class recorder : public basic_packets {
public:
    std::vector<std::string> calls;
    std::size_t codes_seen_by_on_header = 0;
    packet_index stop_after = -1; // clears more_versions in this type's handler

    void on_packet(const packet_id& current, const packet_frame& frame) override
    {
        EXPECT_EQ(current, current_id);
        calls.push_back("on_packet " + text(current) + " of " + text(frame.packet()));
    }

    void on_unknown(std::uint32_t id, std::uint32_t version, const std::uint32_t*& body,
                    const std::uint32_t*& end) override
    {
        calls.push_back("on_unknown " + text({id, version}) + " words " +
                        std::to_string(end - body));
        body = end = nullptr; // the caller's pointers are not ours to change
    }

#define SCANLIB_PACKET(index, name, id, version, layout, max_elements, run)                    \
    void on_##name(const packet_view_t<catalogue_index::name>&) override                       \
    {                                                                                          \
        typed(index, "on_" #name);                                                             \
    }
#include "packets/catalogue.def"

private:
    void typed(packet_index index, const char* name)
    {
        calls.push_back(name);
        if (index == catalogue_index::header)
            codes_seen_by_on_header = id_codes.by_code.size();
        if (index == stop_after)
            more_versions = false;
    }
};

std::vector<std::uint32_t> explicit_packet(packet_id id, std::size_t body_words)
{
    std::vector<std::uint32_t> p{0xFFFFFFFFu, id.id << 16 | id.version};
    p.resize(2 + body_words);
    return p;
}

// A header packet (explicit form) whose id list is `ids`.
std::vector<std::uint32_t> header_packet(const std::vector<packet_id>& ids, std::uint32_t version = 0)
{
    auto p = explicit_packet({1, version}, 12);
    for (const packet_id& id : ids)
        p.push_back(id.id << 16 | id.version);
    return p;
}

std::vector<std::string> run(recorder& r, const std::vector<std::uint32_t>& packet)
{
    r.calls.clear();
    EXPECT_FALSE(r.dispatch(packet.data(), packet.data() + packet.size()));
    return r.calls;
}

using calls = std::vector<std::string>;

} // namespace

TEST(Dispatch, DeliversEveryOlderTypeNewestFirst)
{
    struct row {
        packet_id id;
        calls expected;
        std::uint32_t last_version; // current_id's version after the walk
    };
    const row rows[] = {
        {{6, 2},
         {"on_packet 6.2 of 6.2", "on_inclination_device_4axes_offset", "on_packet 6.1 of 6.2",
          "on_inclination_device_4axes", "on_packet 6.0 of 6.2", "on_inclination_device"},
         0},
        // Versions 5..2 all name the newest type: one step, under the packet's own version.
        {{6, 5},
         {"on_packet 6.5 of 6.5", "on_inclination_device_4axes_offset", "on_packet 6.1 of 6.5",
          "on_inclination_device_4axes", "on_packet 6.0 of 6.5", "on_inclination_device"},
         0},
        {{10007, 2},
         {"on_packet 10007.2 of 10007.2", "on_hk_bat_2", "on_packet 10007.1 of 10007.2",
          "on_hk_bat_1", "on_packet 10007.0 of 10007.2", "on_hk_pwr_1"},
         0},
        {{21, 1},
         {"on_packet 21.1 of 21.1", "on_context_end", "on_packet 21.0 of 21.1", "on_generic_end"},
         0},
        {{65535, 7}, {"on_packet 65535.7 of 65535.7", "on_void_data"}, 7},
        {{65226, 0}, {"on_packet 65226.0 of 65226.0", "on_datagram_separator"}, 0},
        {{65226, 5}, {"on_packet 65226.5 of 65226.5", "on_datagram_separator"}, 5},
        {{116, 3}, {"on_packet 116.3 of 116.3", "on_unknown 116.3 words 40"}, 3},
    };
    for (const row& r : rows) {
        recorder consumer;
        EXPECT_EQ(run(consumer, explicit_packet(r.id, 40)), r.expected) << text(r.id);
        EXPECT_EQ(consumer.current_id, (packet_id{r.id.id, r.last_version})) << text(r.id);
    }
}

TEST(Dispatch, SpecialHeaderKindsAndLongWalks)
{
    recorder consumer;
    EXPECT_EQ(run(consumer, {0xFFFFFFFEu}), (calls{"on_packet 65535.65535 of 65535.65535",
                                                    "on_void_data"}));
    EXPECT_EQ(run(consumer, {0xFFFFFFFDu, 0, 0}),
              (calls{"on_packet 50.0 of 50.0", "on_crc32_check"}));

    // datagram_separator's every version names the one type: a single step.
    EXPECT_EQ(run(consumer, explicit_packet({65226, 60926}, 1)),
              (calls{"on_packet 65226.60926 of 65226.60926", "on_datagram_separator"}));

    // A code with no table entry is id 0 with the code as its version.
    EXPECT_EQ(run(consumer, {0xFFFFFF02u, 9}),
              (calls{"on_packet 0.2 of 0.2", "on_unknown 0.2 words 1"}));

    // A lone explicit start escape has no id word: nothing past it is read.
    const std::vector<std::uint32_t> lone{0xFFFFFFFFu};
    EXPECT_EQ(run(consumer, lone), (calls{"on_packet 0.0 of 0.0", "on_unknown 0.0 words 0"}));
}

TEST(Dispatch, EveryCatalogueTypeReachesItsOwnHandler)
{
    recorder consumer;
    for (packet_index i = 1; i < packet_catalogue_size; ++i) {
        const auto& e = packet_catalogue[static_cast<std::size_t>(i)];
        if (e.id == 1)
            continue; // header loads codes
        std::size_t types = 0; // the id's entries up to this one: one step each
        for (const auto& other : packet_catalogue)
            types += other.id == e.id && other.version <= e.version;
        const calls c = run(consumer, explicit_packet({e.id, e.version}, 2048));
        ASSERT_GE(c.size(), 2u) << e.name;
        EXPECT_EQ(c[1], "on_" + std::string(e.name));
        EXPECT_EQ(c.size(), 2u * types) << e.name;
    }
}

TEST(Dispatch, HeaderLoadsItsCodesBeforeItsHandler)
{
    recorder consumer;
    EXPECT_EQ(run(consumer, header_packet({{10, 2}, {1, 0}, {11, 0}})),
              (calls{"on_packet 1.0 of 1.0", "on_header"}));
    EXPECT_EQ(consumer.codes_seen_by_on_header, 3u);
    EXPECT_EQ(run(consumer, {0xFFFFFF01u, 0, 0, 0, 0, 0}),
              (calls{"on_packet 10.2 of 10.2", "on_laser_shot_2angles", "on_packet 10.1 of 10.2",
                     "on_laser_shot_1angle", "on_packet 10.0 of 10.2", "on_laser_shot"}));
    EXPECT_EQ(run(consumer, {0xFFFFFF03u, 0, 0}),
              (calls{"on_packet 11.0 of 11.0", "on_laser_echo"}));

    // A header of version 1 is still the one header type: delivered, and loaded, once.
    EXPECT_EQ(run(consumer, header_packet({{11, 1}}, 1)),
              (calls{"on_packet 1.1 of 1.1", "on_header"}));
    EXPECT_EQ(consumer.id_codes.by_code[0], (packet_id{11, 1}));
}

TEST(Dispatch, UnwantedStepsCallNothingButStillMoveTheWalk)
{
    recorder consumer;
    consumer.wanted.reset(catalogue_index::inclination_device_4axes_offset);
    consumer.wanted.reset(catalogue_index::inclination_device_4axes);
    EXPECT_EQ(run(consumer, explicit_packet({6, 2}, 8)),
              (calls{"on_packet 6.0 of 6.2", "on_inclination_device"}));
    EXPECT_EQ(consumer.current_id, (packet_id{6, 0}));

    consumer.wanted.reset(catalogue_index::void_data);
    EXPECT_EQ(run(consumer, explicit_packet({65535, 3}, 0)), calls{});
    EXPECT_EQ(consumer.current_id, (packet_id{65535, 3})); // the walk ended at once

    // Without header in the set no codes are loaded.
    consumer.wanted.reset(catalogue_index::header);
    EXPECT_EQ(run(consumer, header_packet({{10, 2}})), calls{});
    EXPECT_TRUE(consumer.id_codes.by_code.empty());
    EXPECT_EQ(run(consumer, {0xFFFFFF01u}),
              (calls{"on_packet 0.1 of 0.1", "on_unknown 0.1 words 0"}));

    // An unwanted newest type is still a single step of the walk.
    recorder older_only;
    older_only.wanted.reset(catalogue_index::inclination_device_4axes_offset);
    EXPECT_EQ(run(older_only, explicit_packet({6, 9}, 40)),
              (calls{"on_packet 6.1 of 6.9", "on_inclination_device_4axes", "on_packet 6.0 of 6.9",
                     "on_inclination_device"}));
}

TEST(Dispatch, AHugeVersionCostsOneStepPerType)
{
    // A crafted stream: a thousand packets at version 65535, of known and unknown ids.
    // Each reaches the handlers once per type of its id, however high its version.
    std::size_t expected = 0;
    std::size_t expected_unknown = 0;
    std::vector<std::vector<std::uint32_t>> packets;
    for (std::uint32_t i = 0; i < 1000; ++i) {
        const std::uint32_t ids[] = {6, 10007, 116, 1, 65226, 10};
        const std::uint32_t id = ids[i % std::size(ids)];
        packets.push_back(explicit_packet({id, 65535}, id == 1 ? 12 : 64));
        expected += id == 6 || id == 10 || id == 10007 ? 3 : 1;
        expected_unknown += id == 116;
    }
    struct counter : basic_packets {
        std::size_t on_packet_calls = 0;
        std::size_t unknown_calls = 0;
        void on_packet(const packet_id&, const packet_frame&) override { ++on_packet_calls; }
        void on_unknown(std::uint32_t, std::uint32_t, const std::uint32_t*&,
                        const std::uint32_t*&) override
        {
            ++unknown_calls;
        }
    } consumer;
    for (const auto& p : packets)
        consumer.dispatch(p.data(), p.data() + p.size());
    EXPECT_EQ(consumer.on_packet_calls, expected);
    EXPECT_EQ(consumer.unknown_calls, expected_unknown);
}

TEST(Dispatch, AHandlerCanEndTheVersionWalk)
{
    recorder consumer;
    consumer.stop_after = catalogue_index::hk_bat_1;
    EXPECT_EQ(run(consumer, explicit_packet({10007, 2}, 40)),
              (calls{"on_packet 10007.2 of 10007.2", "on_hk_bat_2",
                     "on_packet 10007.1 of 10007.2", "on_hk_bat_1"}));
    // The next packet walks in full again.
    consumer.stop_after = -1;
    EXPECT_EQ(run(consumer, explicit_packet({21, 1}, 1)).size(), 4u);
}

TEST(Dispatch, AHandlerThatDispatchesAPacketOfItsOwnLeavesTheWalkWhole)
{
    // (116, 44), an unknown type, is kept in the same slot of the type cache as
    // (10, 2): dispatching it from a handler of (10, 2) refills that slot.
    struct nesting : recorder {
        std::vector<std::uint32_t> inner = explicit_packet({116, 44}, 3);
        void on_laser_shot_2angles(const packet_view_t<catalogue_index::laser_shot_2angles>& v) override
        {
            recorder::on_laser_shot_2angles(v);
            dispatch(inner.data(), inner.data() + inner.size());
        }
    } consumer;
    EXPECT_EQ(run(consumer, explicit_packet({10, 2}, 8)),
              (calls{"on_packet 10.2 of 10.2", "on_laser_shot_2angles",
                     "on_packet 116.44 of 116.44", "on_unknown 116.44 words 3",
                     "on_packet 10.1 of 10.2", "on_laser_shot_1angle", "on_packet 10.0 of 10.2",
                     "on_laser_shot"}));
    EXPECT_EQ(consumer.current_id, (packet_id{10, 0}));
}

namespace {

// The recorder as a class that nothing derives from, whose handlers dispatch
// calls directly.
class direct_recorder final : public recorder {
public:
    direct_recorder() { deliver_directly(*this); }
    direct_recorder(const direct_recorder&) = default;
};

// The calls of one packet, and the failure that ended them.
calls run_catching(recorder& r, const std::vector<std::uint32_t>& packet)
{
    r.calls.clear();
    try {
        r.dispatch(packet.data(), packet.data() + packet.size());
    } catch (const std::range_error& e) {
        r.calls.push_back(std::string("throws ") + e.what());
    }
    r.calls.push_back("then at " + text(r.current_id));
    return r.calls;
}

} // namespace

TEST(Dispatch, AFinalConsumerCalledDirectlySeesWhatAVirtualOneSees)
{
    const std::vector<std::vector<std::uint32_t>> stream = {
        header_packet({{10, 2}, {42, 0}}),
        {0xFFFFFF01u, 1, 2, 3, 4, 5},  // a coded shot: three versions
        {0xFFFFFF02u, 1, 2, 3},        // a coded echo
        explicit_packet({6, 9}, 40),   // a version above the newest known one
        explicit_packet({116, 44}, 3), // an unknown type
        {0xFFFFFFFEu, 7},              // void_data
        {0xFFFFFFFDu, 7},              // crc32_check
        {0xFFFFFF07u, 1},              // a code without an entry
        explicit_packet({61, 0}, 3),   // a body short of its fixed part
        header_packet({{11, 0}}, 1),   // a later header changes the codes
        {0xFFFFFF01u, 1, 2},
    };
    struct row {
        const char* what;
        packet_index stop_after;
        packet_index unwanted;
    };
    const row rows[] = {
        {"every step", -1, -1},
        {"a handler ends the walk", catalogue_index::laser_shot_1angle, -1},
        {"an unwanted step", -1, catalogue_index::laser_shot_1angle},
        {"the header unwanted", -1, catalogue_index::header},
    };
    for (const row& r : rows) {
        recorder virtual_calls;
        direct_recorder direct_calls;
        for (recorder* consumer : {&virtual_calls, static_cast<recorder*>(&direct_calls)}) {
            consumer->stop_after = r.stop_after;
            if (r.unwanted >= 0)
                consumer->wanted.reset(static_cast<std::size_t>(r.unwanted));
        }
        for (const auto& packet : stream)
            EXPECT_EQ(run_catching(direct_calls, packet), run_catching(virtual_calls, packet))
                << r.what << ", packet " << (&packet - stream.data());
    }
}

TEST(Dispatch, EveryTypesWalkRunsDownTheVersionsOfItsId)
{
    // Worked out here from the catalogue's rows alone: the id's entry of the
    // packet's version (its newest for a version above), then the entries of each
    // lower version down to 0; an id with a single entry is one step.
    const auto expected_calls = [](std::uint32_t id, std::uint32_t version) {
        std::vector<const packet_catalogue_entry*> entries; // by version
        for (const auto& e : packet_catalogue)
            if (&e != &packet_catalogue[0] && e.id == id)
                entries.push_back(&e);
        std::sort(entries.begin(), entries.end(),
                  [](const auto* a, const auto* b) { return a->version < b->version; });
        const std::string own = text({id, version});
        if (entries.size() == 1)
            return calls{"on_packet " + own + " of " + own, "on_" + std::string(entries[0]->name)};
        calls c;
        std::uint32_t v = std::min<std::uint32_t>(version, entries.back()->version);
        for (std::uint32_t step = 0;; ++step, --v) {
            c.push_back("on_packet " + text({id, step == 0 ? version : v}) + " of " + own);
            c.push_back("on_" + std::string(entries[v]->name));
            if (v == 0)
                break;
        }
        return c;
    };
    recorder virtual_calls;
    direct_recorder direct_calls;
    for (packet_index i = 1; i < packet_catalogue_size; ++i) {
        const auto& e = packet_catalogue[static_cast<std::size_t>(i)];
        if (e.id == 1)
            continue; // header loads codes
        // A header holds 16 bits of version.
        const std::uint32_t above = std::min<std::uint32_t>(e.version + 1, 0xFFFF);
        for (const std::uint32_t version : {e.version, above, std::uint32_t{0xFFFF}}) {
            const auto packet = explicit_packet({e.id, version}, 2048);
            const calls expected = expected_calls(e.id, version);
            EXPECT_EQ(run(virtual_calls, packet), expected) << e.name << " version " << version;
            EXPECT_EQ(run(direct_calls, packet), expected) << e.name << " version " << version;
        }
    }
}

TEST(Dispatch, ACopyOfADirectConsumerReceivesItsOwnCalls)
{
    const auto packet = explicit_packet({10, 2}, 8);
    direct_recorder original;
    direct_recorder copy = original;
    EXPECT_EQ(run(copy, packet),
              (calls{"on_packet 10.2 of 10.2", "on_laser_shot_2angles", "on_packet 10.1 of 10.2",
                     "on_laser_shot_1angle", "on_packet 10.0 of 10.2", "on_laser_shot"}));
    EXPECT_TRUE(original.calls.empty());

    direct_recorder assigned;
    assigned = original;
    run(assigned, packet);
    EXPECT_EQ(assigned.calls.size(), 6u);
    EXPECT_TRUE(original.calls.empty());
}

TEST(Dispatch, ABodyShortOfItsFixedPartNeverReachesItsHandler)
{
    struct row {
        const char* what;
        packet_id id;
        std::size_t body_words;
        calls before_throw;
    };
    const row rows[] = {
        // IMU_data: fixed fields up to bit 128.
        {"short fixed", {61, 0}, 3, {"on_packet 61.0 of 61.0"}},
        {"empty fixed", {61, 0}, 0, {"on_packet 61.0 of 61.0"}},
        // header: 12 text words before its id list.
        {"short sequence", {1, 0}, 11, {"on_packet 1.0 of 1.0"}},
        {"short newest version", {10, 2}, 2, {"on_packet 10.2 of 10.2"}},
    };
    for (const row& r : rows) {
        recorder consumer;
        const auto packet = explicit_packet(r.id, r.body_words);
        try {
            consumer.dispatch(packet.data(), packet.data() + packet.size());
            ADD_FAILURE() << r.what << ": no exception";
        } catch (const std::range_error& e) {
            EXPECT_STREQ(e.what(), "Missing data for sequence.") << r.what;
        }
        EXPECT_EQ(consumer.calls, r.before_throw) << r.what;
        EXPECT_TRUE(consumer.id_codes.by_code.empty());
    }

    // A fixed body of exactly its fixed part is delivered.
    recorder consumer;
    EXPECT_EQ(run(consumer, explicit_packet({61, 0}, 4)),
              (calls{"on_packet 61.0 of 61.0", "on_IMU_data"}));
}

TEST(Dispatch, ABaseConsumerAcceptsEverything)
{
    basic_packets consumer;
    EXPECT_EQ(consumer.current_id, (packet_id{0, 0}));
    EXPECT_EQ(consumer.wanted, all_packets);
    const auto header = header_packet({{10, 2}});
    EXPECT_FALSE(consumer.dispatch(header.data(), header.data() + header.size()));
    EXPECT_EQ(consumer.id_codes.by_code.size(), 1u);
    const std::uint32_t shot[] = {0xFFFFFF01u, 1, 2, 3, 4, 5, 6};
    EXPECT_FALSE(consumer.dispatch(std::begin(shot), std::end(shot)));
    EXPECT_EQ(consumer.current_id, (packet_id{10, 0}));
}

namespace {

// Also writes down the fields of shots and echoes.
class field_recorder : public recorder {
public:
    void on_laser_shot_2angles(const packet_view_t<catalogue_index::laser_shot_2angles>& v) override
    {
        recorder::on_laser_shot_2angles(v);
        calls.push_back("shot " + std::to_string(v.counter()) + " " +
                        std::to_string(v.line_count()) + " " + std::to_string(v.frame_count()));
    }
    void on_echo(const packet_view_t<catalogue_index::echo>& v) override
    {
        recorder::on_echo(v);
        calls.push_back("echo " + std::to_string(v.range_count()) + " " +
                        std::to_string(v.amplitude()));
    }
};

} // namespace

TEST(Dispatch, AScanFileReadEndToEnd)
{
    using test_support::rxp_packet;
    rxp_packet header{0xFFFFFFFFu, 0x00010000u};
    header.resize(14, 0x20202020u);
    header.push_back(10u << 16 | 2); // code 1: laser_shot_2angles
    header.push_back(42u << 16 | 0); // code 2: echo
    const std::vector<rxp_packet> packets = {
        header,
        {0xFFFFFF01u, 100, 0xFFFFFF10u, 7},       // a body word that travels escaped
        {0xFFFFFF02u, 0xFFFFFFFEu, 0x00030005u, 0}, // range -2, amplitude 5
        {0xFFFFFF01u, 101, 8, 9},
    };
    const test_support::temp_folder folder;
    test_support::write_rxp_file(folder.file("scan.rxp"), packets);

    auto connection = create_rconnection("file:" + folder.file("scan.rxp"), "", "");
    decoder_rxpmarker decoder(connection, 1024, 340, true);
    field_recorder consumer;
    basic_buffer block;
    // Every packet, the last one too (it comes with at_end), until the decoder is past
    // its end.
    for (decoder.get(block); !decoder.past_end; decoder.get(block))
        if (!block.empty())
            consumer.dispatch(block.begin, block.end);

    const calls shot_versions = {"on_laser_shot_1angle", "on_packet 10.0 of 10.2", "on_laser_shot"};
    calls expected = {"on_packet 1.0 of 1.0", "on_header",
                      "on_packet 10.2 of 10.2", "on_laser_shot_2angles",
                      "shot 100 4294967056 7", "on_packet 10.1 of 10.2"};
    expected.insert(expected.end(), shot_versions.begin(), shot_versions.end());
    expected.insert(expected.end(), {"on_packet 42.0 of 42.0", "on_echo", "echo -2 5",
                                     "on_packet 10.2 of 10.2", "on_laser_shot_2angles",
                                     "shot 101 8 9", "on_packet 10.1 of 10.2"});
    expected.insert(expected.end(), shot_versions.begin(), shot_versions.end());
    EXPECT_EQ(consumer.calls, expected);
}
