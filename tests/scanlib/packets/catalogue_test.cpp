/*
 * Checks the packet catalogue against its own lookup functions and fixed cases, then the
 * predefined packet sets. Index 0 is the unknown entry. Every entry from 1 on must be found again
 * by its id and version, names must be unique and byte-sorted, and unlisted ids must give unknown.
 * A version above an id's newest entry maps to that newest entry, and ids 65226 and 65535 map
 * every version, 0 included, to their one entry. The packet_set tests rely on one bit per
 * catalogue index, 287 in all.
 */
#include "packets/catalogue.hpp"
#include "packets/packet_set.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string>

using namespace scanlib;

TEST(Catalogue, EveryEntryLooksUpItsOwnIndex)
{
    // Starts at 1 because index 0 is the unknown fallback, not a listed type.
    for (packet_index i = 1; i < packet_catalogue_size; ++i) {
        const auto& e = packet_catalogue[static_cast<std::size_t>(i)];
        // Each entry's own id and version must lead back to it, so no two entries can share an
        // id.version pair.
        EXPECT_EQ(packet_index_of({e.id, e.version}), i) << e.name;
        EXPECT_EQ(packet_name_of({e.id, e.version}), e.name);
    }
}

TEST(Catalogue, NamesAndIdsAreUniqueAndNamesAreInByteOrder)
{
    std::set<std::string_view> names;
    std::set<packet_id> ids;
    for (std::size_t i = 1; i < packet_catalogue.size(); ++i) {
        const auto& e = packet_catalogue[i];
        names.insert(e.name);
        ids.insert({e.id, e.version});
        if (i > 1) {
            // Strict less-than on string_view compares bytes, so names must rise with no repeats;
            // an upper-case name such as IMU_data sorts before every lower-case one.
            EXPECT_LT(packet_catalogue[i - 1].name, e.name);
        }
    }
    // Since the names rise strictly, 286 distinct names means 286 entries after index 0, so the
    // catalogue has 287 rows with the unknown entry.
    EXPECT_EQ(names.size(), 286u);
    EXPECT_EQ(ids.size(), 286u);
    EXPECT_EQ(packet_catalogue[0].name, "unknown");
    // With index 0 taken by unknown and the names sorted from index 1, alert must be the 15th name
    // and header the 87th.
    EXPECT_EQ(catalogue_index::alert, 15);
    EXPECT_EQ(catalogue_index::header, 87);
}

TEST(Catalogue, LookupOfVersionsAndIds)
{
    struct lookup {
        packet_id id;
        packet_index expected;
    };
    namespace ci = catalogue_index;
    // Versions above an id's newest entry fall to that entry: 1.3 and 1.4000000000 still give
    // header, and 10003.2 gives hk_bat like 10003.1.
    const lookup cases[] = {
        {{0, 0}, ci::unknown},
        {{1, 0}, ci::header},
        {{1, 3}, ci::header},
        {{1, 4000000000u}, ci::header},
        {{10003, 0}, ci::hk_pwr},
        {{10003, 1}, ci::hk_bat},
        {{10003, 2}, ci::hk_bat},
        {{10007, 0}, ci::hk_pwr_1},
        {{10007, 2}, ci::hk_bat_2},
        {{6, 7}, ci::inclination_device_4axes_offset},
        {{10, 2}, ci::laser_shot_2angles},
        {{2, 5}, ci::units_4},
        {{5, 7}, ci::scan_rect_fov_1},
        {{21, 0}, ci::generic_end},
        {{21, 1}, ci::context_end},
        {{10001, 9}, ci::hk_rng_9},
        {{10001, 65535}, ci::hk_rng_9},
        {{50, 0}, ci::crc32_check},
        {{50, 1}, ci::crc32_check},
        {{172, 0}, ci::imu_magn_data},
        {{50012, 0}, ci::laser_shot_6angles_hr},
        {{59998, 0}, ci::ublox_lea5t_rxm_sfrb},
        // The two ids whose single entry carries a version of its own.
        {{65226, 0}, ci::datagram_separator},
        {{65226, 60926}, ci::datagram_separator},
        {{65226, 65535}, ci::datagram_separator},
        {{65226, 4294967295u}, ci::datagram_separator},
        {{65535, 0}, ci::void_data},
        {{65535, 65535}, ci::void_data},
        // Ids the catalogue does not list, including the holes of its dense blocks.
        {{9, 0}, ci::unknown},
        {{116, 0}, ci::unknown},
        {{170, 0}, ci::unknown},
        {{173, 0}, ci::unknown},
        {{9999, 0}, ci::unknown},
        {{10023, 0}, ci::unknown},
        {{50009, 0}, ci::unknown},
        {{50013, 0}, ci::unknown},
        {{65225, 0}, ci::unknown},
        {{65227, 60926}, ci::unknown},
        {{65536, 0}, ci::unknown},
        {{65536 + 1, 0}, ci::unknown},
        {{4294967295u, 0}, ci::unknown},
        {{4294967295u, 4294967295u}, ci::unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(packet_index_of(c.id), c.expected) << c.id.id << "." << c.id.version;
    EXPECT_EQ(packet_name_of({0, 0}), "unknown");
    EXPECT_EQ(packet_name_of({116, 3}), "unknown");
    EXPECT_EQ(packet_name_of({5, 7}), "scan_rect_fov_1");
}

TEST(Catalogue, AVersionAboveTheNewestMapsToTheNewest)
{
    std::map<packet_id, packet_index> entries;
    std::map<std::uint32_t, packet_index> newest;
    for (packet_index i = 1; i < packet_catalogue_size; ++i) {
        const auto& e = packet_catalogue[static_cast<std::size_t>(i)];
        // entries maps each listed id.version to its index; newest keeps, per id, the index of the
        // entry with the highest version.
        entries[{e.id, e.version}] = i;
        auto [it, inserted] = newest.try_emplace(e.id, i);
        if (!inserted && packet_catalogue[static_cast<std::size_t>(it->second)].version < e.version)
            it->second = i;
    }
    for (const auto& [id, i] : entries) {
        // One version past each entry must find its own entry if it has one, and otherwise stay on
        // the entry below. For example, 21.1 is context_end, and the unlisted 21.2 must give
        // context_end too.
        const packet_id next{id.id, id.version + 1};
        const auto found = entries.find(next);
        EXPECT_EQ(packet_index_of(next), found != entries.end() ? found->second : i)
            << packet_catalogue[static_cast<std::size_t>(i)].name;
        // For every listed id, the top 32-bit version lands on that id's newest entry.
        EXPECT_EQ(packet_index_of({id.id, 0xFFFFFFFFu}), newest[id.id]);
    }
}

TEST(PacketSet, PredefinedSets)
{
    // Index 286 is the last catalogue index, so all_packets covers 0 through 286, the unknown
    // entry included: 287 bits.
    EXPECT_TRUE(all_packets.test(0));
    EXPECT_TRUE(all_packets.test(286));
    EXPECT_EQ(all_packets.count(), 287u);
    EXPECT_TRUE(no_packets.none());

    namespace ci = catalogue_index;
    const std::set<std::string_view> expected{
        "echo_gap_data",
        "laser_shot",
        "laser_shot_1angle",
        "laser_shot_2angles",
        "laser_shot_2angles_hr",
        "laser_shot_2angles_rad",
        "laser_shot_3angles",
        "laser_shot_6angles",
        "laser_shot_6angles_hr",
        "laser_shot_rad",
        "laser_shot_utctime_origin_direction",
        "line_start_dn",
        "line_start_segment_1",
        "line_start_segment_2",
        "line_start_segment_3",
        "line_start_segment_4",
        "line_start_segment_5",
        "line_start_up",
        "meas_start",
        "packed_key_laser_shot_2angles",
        "packed_key_laser_shot_2angles_hr",
        "packed_key_laser_shot_2angles_hr_mta",
        "packed_key_laser_shot_2angles_rad",
        "packed_shot_echos_hr",
        "packed_shot_echos_sbl_hr",
        "sbl_dg_header",
        "sbl_dg_header_hr",
    };
    std::set<std::string_view> members;
    for (std::size_t i = 0; i < shot_start_packets.size(); ++i)
        if (shot_start_packets.test(i))
            members.insert(packet_catalogue[i].name);
    EXPECT_EQ(members, expected);
    EXPECT_TRUE(shot_start_packets.test(155));
    EXPECT_TRUE(shot_start_packets.test(176));
    // line_start is not a shot start, unlike line_start_up and line_start_dn in the list above.
    EXPECT_FALSE(shot_start_packets.test(ci::line_start));
    EXPECT_FALSE(shot_start_packets.test(0));
}

TEST(PacketSet, CopiesAreIndependentAndPositionsAreChecked)
{
    packet_set wanted = all_packets;
    wanted.reset(catalogue_index::header);
    EXPECT_FALSE(wanted.test(catalogue_index::header));
    EXPECT_TRUE(all_packets.test(catalogue_index::header));

    packet_set crc = no_packets;
    crc.set(static_cast<std::size_t>(packet_index_of({10, 2})));
    EXPECT_TRUE(crc.test(catalogue_index::laser_shot_2angles));
    EXPECT_EQ(crc.count(), 1u);
    EXPECT_TRUE(no_packets.none());
    // Position 287 is one past the last index, 286, and is refused with out_of_range.
    EXPECT_THROW(crc.set(287), std::out_of_range);
}
