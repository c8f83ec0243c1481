// Shots and echoes are taken through the general dispatch (the engine reports
// to itself) or past it (a final consumer's common packets). Past it they take
// the plain way while no packet of the general way came since a shot found
// none of the rare ways (a notch gate by counts, synchronised time, the echo
// filter, multiple time around, correction tables for a measured echo, an open
// checksum run): the general way's steps without those ways' tests. Through the
// general dispatch they never do. Whatever way a scan takes, its records and
// calls must be the same to the last bit.

#include "engine_fixture.hpp"

#include "pointcloud/common_packets.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

using namespace engine_test;

namespace {

using words = std::vector<std::uint32_t>;

// A model whose points leave the straight beam, as a bent beam's do.
struct bent_model : probe_model {
    using probe_model::probe_model;
    void point_at_range(vector3& point, double range) const override
    {
        scanmech::point_at_range(point, range);
        point.x += 0.25 * range;
    }
};

enum class model_kind { plain, probe, bent };
enum class notch_kind { none, fixed, by_line };

struct configuration {
    const char* name;
    bool mta = false;
    bool tables = false; // tables that change the echoes' values
    bool filter = false;
    bool later_targets = true;
    bool beams = true;
    bool synced = false;
    bool details = true; // every field of a target and the shots' times read
    model_kind model = model_kind::plain;
    notch_kind notch = notch_kind::none;
    bool channels = false;   // two channel models and line segments that switch between them
    bool stops = false;      // line and frame stops between shots
    bool shot_value = false; // a shot with a value first, which later shots keep
    bool filter_mid_shot = false; // the echo filter from between two echoes of a shot on

    // A range count of 0 in a negative unit, offset by -0, is a range of -0.
    double range_unit = 0.001;
    double delta_rg = 0;
};

// An engine set up as `c` says, which writes down what it reports.
class way_engine : public recording_engine {
public:
    way_engine(const configuration& c, bool neutral_tables)
        : recording_engine(c.synced, {.beams = c.beams,
                                      .later_targets = c.later_targets,
                                      .details = c.details})
    {
        units_of(*this).range_unit = c.range_unit;
        units_of(*this).ampl_unit = 0.01;
        units_of(*this).refl_unit = 0.01;
        atmosphere_of(*this).attenuation = 0.0003;
        auto& corrections = corrections_of(*this);
        corrections.delta_rg = c.delta_rg;
        if (c.tables) {
            corrections.arange = {0, 20, -40, 60, -80};
            corrections.arange_delta = 2.0f;
            corrections.nrange = {0.01f, -0.02f, 0.03f, -0.04f};
            corrections.nrange_delta = 1.5f;
            corrections.refltab = {1.0f, -2.0f, 3.0f};
            corrections.refltab_delta = 2.5f;
        } else if (neutral_tables) {
            // A table of one entry corrects nothing: such an echo takes the
            // general way to the values of the short one.
            corrections.arange = {12345};
            corrections.arange_delta = 1.0f;
            corrections.nrange = {0.5f};
            corrections.nrange_delta = 1.0f;
        }
        if (c.mta) {
            enable_mta(*this, 3);
            mta_of(*this).gate_low = -1.0;
            mta_of(*this).gate_high = 3.0;
        }
        if (c.model == model_kind::probe)
            add_channel(*this, 0.5);
        if (c.model == model_kind::bent) {
            auto model = std::make_shared<bent_model>(*this, 0.5);
            channels_of(*this).models.push_back(model);
            channels_of(*this).channel_models.push_back(model.get());
        }
        if (c.channels) {
            add_channel(*this, 1.5);
            add_channel(*this, 2.5);
        }
        auto& notch = notch_of(*this);
        if (c.notch == notch_kind::fixed) {
            // Ranges 1.4 to 2.1 m up to amplitude 3.5.
            notch.range_low = 1.4f;
            notch.range_high = 2.1f;
            notch.ampl = 3.5f;
        }
        if (c.notch == notch_kind::by_line) {
            // One gate per 256 line counts; the scan's shots fall in entries 27 and 28.
            notch.mode = 1;
            notch.low_table.assign(29, 0);
            notch.high_table.assign(29, 0);
            notch.ampl_table.assign(29, 0);
            notch.low_table[27] = 1400;
            notch.high_table[27] = 2100;
            notch.ampl_table[27] = 350;
            notch.low_table[28] = -1000;
            notch.high_table[28] = 1000;
            notch.ampl_table[28] = 0xFFFF;
        }
    }

    // Targets that are only counted have no records: their kind and place in
    // the shot are all there is to compare.
    void on_target(echo_kind kind) override
    {
        if (reads.beams)
            return recording_engine::on_target(kind);
        reports.push_back({kind, target_count - 1, target{}});
        calls.push_back("target " + std::to_string(static_cast<int>(kind)));
    }
};

// The same engine as a final class, which takes the common packets past the
// general dispatch.
class common_way_engine final : public way_engine {
public:
    using way_engine::way_engine;
};

configuration without_details(configuration c)
{
    c.details = false;
    return c;
}

// A final consumer that reads only a target's position and reflectance, and
// otherwise as `c` says. Its records start out filled with a pattern, so a
// field the engine leaves alone shows as the pattern, and any field it reads
// late as a wrong value.
class points_only_engine final : public way_engine {
public:
    points_only_engine(const configuration& c, bool neutral_tables)
        : way_engine(without_details(c), neutral_tables)
    {
        target pattern;
        std::memset(static_cast<void*>(&pattern), 0x5A, sizeof pattern);
        targets.assign(8, pattern);
    }
};

// A packet of type I under the one-word header of `code`.
template <packet_index I, class Fill>
words coded(std::uint32_t code, Fill fill)
{
    packet<I> p;
    fill(p.body());
    words w = {0xFFFFFF00u | code};
    w.insert(w.end(), p.words.begin() + 2, p.words.end());
    return w;
}

// The built-in echo filter, in a packet of the general way: a reference with
// an amplitude drops every earlier target.
words echo_filter()
{
    packet<catalogue_index::dyntrig> p(2);
    using v = decltype(p)::view;
    v::put_first_class_amplitude(p.body(), 0.0f);
    v::put_class_width(p.body(), 1.0e-9f);
    v::put_threshold_before(p.body(), 1, 1.0e30f);
    return p.words;
}

// Shots (code 1) with none to three echoes each (code 2): ranges about zero and
// either side of it, amplitudes with and without a walk, all flags; packets of
// the general way between them as `c` asks.
std::vector<words> scan(const configuration& c)
{
    packet<catalogue_index::header> header(2);
    using header_view = decltype(header)::view;
    const packet_index coded_types[] = {catalogue_index::laser_shot_2angles, catalogue_index::echo};
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& type = packet_catalogue[coded_types[i]];
        header_view::put_packet_id(header.body(), i, static_cast<std::uint16_t>(type.id));
        header_view::put_packet_version(header.body(), i, static_cast<std::uint16_t>(type.version));
    }
    std::vector<words> packets = {header.words};

    struct echo_fields {
        std::int32_t t;
        std::uint16_t a;
        std::int16_t r;
        std::uint16_t flags;
        std::int16_t dev;
    };
    const std::vector<std::vector<echo_fields>> shots = {
        {{1500, 300, 120, 0, 0}},
        {{0, 0, 0, 5, -3}, {2000, 9, -40, 1, 7}},
        {{-700, 65535, 32767, 4, 1}, {2500, 1, -32768, 0xFFFF, -32768}, {8000, 5, 10, 0, 2}},
        {},
        {{900, 3, 55, 0, 0}, {901, 2, 56, 0, 0}},
        {{3, 7, 0, 1, 0}, {-2, 8, 1, 4, 0}, {0, 1, -1, 5, 0}},
    };
    if (c.shot_value) {
        packet<catalogue_index::laser_shot_2angles_rad> p;
        using v = decltype(p)::view;
        v::put_counter(p.body(), 990);
        v::put_line_count(p.body(), 6930);
        v::put_frame_count(p.body(), 2970);
        v::put_shot_value(p.body(), 7);
        packets.push_back(p.words);
    }
    std::uint32_t counter = 1000;
    std::size_t shot_index = 0;
    for (const auto& echoes : shots) {
        // After the echoes of the shot before: a line segment of another
        // channel, or the end of a line or a frame.
        if (c.channels && shot_index == 2)
            packets.push_back(packet<catalogue_index::line_start_segment_2>().words);
        if (c.channels && shot_index == 5)
            packets.push_back(packet<catalogue_index::line_start_segment_1>().words);
        if (c.stops && shot_index == 3) {
            packets.push_back(packet<catalogue_index::line_stop>().words);
            // No shot is open: the echo leaves no trace.
            packets.push_back(coded<catalogue_index::echo>(2, [](std::uint32_t* body) {
                packet_view_t<catalogue_index::echo>::put_amplitude(body, 400);
            }));
        }
        if (c.stops && shot_index == 4)
            packets.push_back(packet<catalogue_index::frame_stop>().words);
        ++shot_index;
        counter += 10;
        packets.push_back(coded<catalogue_index::laser_shot_2angles>(1, [&](std::uint32_t* body) {
            using v = packet_view_t<catalogue_index::laser_shot_2angles>;
            v::put_counter(body, counter);
            v::put_line_count(body, counter * 7);
            v::put_frame_count(body, counter * 3);
        }));
        for (std::size_t k = 0; k < echoes.size(); ++k) {
            // The targets kept so far are filtered when the shot ends.
            if (c.filter_mid_shot && shot_index == 3 && k == 1)
                packets.push_back(echo_filter());
            const echo_fields& e = echoes[k];
            packets.push_back(coded<catalogue_index::echo>(2, [&](std::uint32_t* body) {
                using v = packet_view_t<catalogue_index::echo>;
                v::put_range_count(body, e.t);
                v::put_amplitude(body, e.a);
                v::put_reflectance(body, e.r);
                v::put_flags(body, e.flags);
                v::put_deviation(body, e.dev);
            }));
        }
    }
    packets.push_back(packet<catalogue_index::frame_stop>().words);
    return packets;
}

struct run {
    std::vector<report> reports;
    std::vector<std::string> calls;
    std::size_t common_packets = 0; // taken past the general dispatch
};

template <class Engine>
run run_of(const configuration& c, bool neutral_tables)
{
    Engine engine(c, neutral_tables);
    std::vector<words> packets = scan(c);
    if (c.filter)
        packets.insert(packets.begin() + 1, echo_filter());
    run out;
    for (const words& p : packets) {
        const std::uint32_t* begin = p.data();
        const std::uint32_t* end = begin + p.size();
        if constexpr (std::is_final_v<Engine>) {
            if (engine.deliver_common(engine, begin, end,
                                      pointcloud::find_common_packet(engine, *begin))) {
                ++out.common_packets;
                continue;
            }
        }
        engine.dispatch(begin, end);
    }
    out.reports = engine.reports;
    out.calls = engine.calls;
    return out;
}

template <class T>
bool same_bits(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// What is compared of every reported target: all of it, or what a consumer
// that reads only positions and reflectance sees (of the first target of
// every shot alone, when it keeps no later ones).
enum class compared { every_field, points, first_points };

void expect_same(const run& got, const run& expected, compared what = compared::every_field)
{
    EXPECT_EQ(got.calls, expected.calls);
    ASSERT_EQ(got.reports.size(), expected.reports.size());
    for (std::size_t i = 0; i < got.reports.size(); ++i) {
        SCOPED_TRACE("report " + std::to_string(i));
        const report& g = got.reports[i];
        const report& e = expected.reports[i];
        EXPECT_EQ(g.kind, e.kind);
        EXPECT_EQ(g.index, e.index);
        if (what == compared::first_points && g.index != 0)
            continue;
#define EXPECT_SAME_FIELD(f) EXPECT_TRUE(same_bits(g.t.f, e.t.f)) << #f << ": " << g.t.f << " vs " << e.t.f
        EXPECT_SAME_FIELD(x);
        EXPECT_SAME_FIELD(y);
        EXPECT_SAME_FIELD(z);
        EXPECT_SAME_FIELD(reflectance);
        if (what != compared::every_field)
            continue;
        EXPECT_SAME_FIELD(echo_range);
        EXPECT_SAME_FIELD(mta_zone);
        EXPECT_SAME_FIELD(time);
        EXPECT_SAME_FIELD(systime);
        EXPECT_SAME_FIELD(amplitude);
        EXPECT_SAME_FIELD(deviation);
        EXPECT_SAME_FIELD(shot_value);
        EXPECT_SAME_FIELD(sw_echo);
        EXPECT_SAME_FIELD(echo_flag0);
        EXPECT_SAME_FIELD(echo_flag2);
        EXPECT_SAME_FIELD(time_synced);
        EXPECT_SAME_FIELD(facet_index);
        EXPECT_SAME_FIELD(channel);
        EXPECT_SAME_FIELD(lineend);
#undef EXPECT_SAME_FIELD
    }
}

} // namespace

TEST(PointcloudEchoWays, EveryWayMakesTheSameRecords)
{
    const configuration rows[] = {
        {.name = "plain"},
        {.name = "first targets only", .later_targets = false},
        {.name = "ranges of -0", .range_unit = -0.001, .delta_rg = -0.0},
        {.name = "first targets only, ranges of -0", .later_targets = false,
         .range_unit = -0.001, .delta_rg = -0.0},
        {.name = "a channel model", .later_targets = false, .model = model_kind::probe},
        {.name = "a bent beam", .model = model_kind::bent},
        {.name = "a bent beam, first targets only", .later_targets = false,
         .model = model_kind::bent},
        {.name = "echo filter", .filter = true},
        {.name = "echo filter, first targets only", .filter = true, .later_targets = false},
        {.name = "echo filter from mid-shot", .filter_mid_shot = true},
        {.name = "echo filter from mid-shot, first targets only, no details",
         .later_targets = false, .details = false, .filter_mid_shot = true},
        {.name = "echo filter from mid-shot, counted only", .beams = false,
         .filter_mid_shot = true},
        {.name = "tables", .tables = true},
        {.name = "tables, first targets only", .tables = true, .later_targets = false},
        {.name = "tables, first targets only, no details", .tables = true,
         .later_targets = false, .details = false},
        {.name = "tables, counted only", .tables = true, .beams = false},
        {.name = "multiple time around", .mta = true},
        {.name = "multiple time around, counted only", .mta = true, .beams = false},
        {.name = "multiple time around, tables, filter", .mta = true, .tables = true,
         .filter = true, .later_targets = false},
        {.name = "synchronised time", .synced = true},
        {.name = "synchronised time, first targets only", .later_targets = false, .synced = true},
        // As the import passes take them: the importer, then the counter.
        {.name = "first targets only, no details", .later_targets = false, .details = false},
        {.name = "counted only", .later_targets = false, .beams = false, .details = false},
        {.name = "counted only, echo filter", .filter = true, .beams = false},
        {.name = "counted only, synchronised time", .beams = false, .synced = true},
        {.name = "counted only, stops, shot values", .beams = false, .stops = true,
         .shot_value = true},
        {.name = "fixed notch gate", .notch = notch_kind::fixed},
        {.name = "fixed notch gate, counted only", .beams = false, .notch = notch_kind::fixed},
        {.name = "notch gate by line count", .notch = notch_kind::by_line},
        {.name = "notch gate by line count, counted only", .beams = false,
         .notch = notch_kind::by_line},
        {.name = "channels", .later_targets = false, .channels = true},
        {.name = "line and frame stops", .stops = true},
        {.name = "shot values", .shot_value = true},
        {.name = "shot values, stops, channels, first targets only", .later_targets = false,
         .channels = true, .stops = true, .shot_value = true},
        {.name = "shot values, echo filter", .filter = true, .shot_value = true},
        {.name = "shot values, synchronised time", .synced = true, .shot_value = true},
    };
    for (const configuration& c : rows) {
        SCOPED_TRACE(c.name);
        const run general = run_of<way_engine>(c, false);
        const run common = run_of<common_way_engine>(c, false);
        // Every shot and echo packet past the dispatch: 6 shots, 11 echoes,
        // and one more echo with the stops.
        EXPECT_EQ(common.common_packets, c.stops ? 18u : 17u);
        expect_same(common, general);
        if (c.beams) {
            // The echo filter, where on, runs over the records it leaves.
            SCOPED_TRACE("points only");
            expect_same(run_of<points_only_engine>(c, false), general,
                        c.later_targets ? compared::points : compared::first_points);
        }
        if (!c.tables && !c.mta) {
            // Tables that correct nothing send the echoes the general way.
            SCOPED_TRACE("neutral tables");
            expect_same(general, run_of<way_engine>(c, true));
            expect_same(common, run_of<common_way_engine>(c, true));
        }
        if (!c.synced) {
            EXPECT_FALSE(general.reports.empty());
        }
    }
}
