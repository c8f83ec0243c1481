/*
 * Builds raw packets word by word, feeds them to an engine through dispatch, and subclasses the
 * engine to log what it reports. A test creates a recording_engine, sends shot, echo and stop
 * helpers in stream order, then inspects reports, calls and the other logs. packet<I> sizes a
 * zeroed buffer from the view's bit counts, and each helper fills fields with the view's put_
 * functions before sending. probe_model, add_channel and enable_mta use the engine's _of accessors
 * to preset channels and the emission ring before any packets arrive.
 */
#pragma once

// Packets for the point-cloud engine's tests, and an engine that writes down what
// it reports.

#include "pointcloud/pointcloud.hpp"
#include "engine_access.hpp"
#include "packets/views.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace engine_test {

using namespace scanlib;

// One packet of catalogue type I in the explicit header form, body zeroed, with
// room for `elements` sequence elements. Fields are written with the view's put_fN.
template <packet_index I>
struct packet {
    using view = packet_view_t<I>;
    // Two header words followed by the body; helpers write body fields in place before the packet
    // is sent.
    std::vector<std::uint32_t> words;

    explicit packet(std::size_t elements = 0)
    {
        // Body bits are rounded up to whole 32-bit words, and two header words are added; e.g. 40
        // fixed bits and no elements give (40 + 31) / 32 = 2 body words, 4 in all.
        const std::size_t bits = view::fixed_bits + elements * view::element_bits;
        words.assign(2 + (bits + 31) / 32, 0);
        words[0] = 0xFFFFFFFFu;
        // Packs the catalogue id into the upper half of the word and the version into the lower 16
        // bits.
        words[1] = packet_catalogue[I].id << 16 | packet_catalogue[I].version;
    }
    // Fields start after the two header words, and every put_ function indexes from here.
    std::uint32_t* body() { return words.data() + 2; }
    void to(basic_packets& consumer) const
    {
        // Hands the whole buffer, header included, to dispatch as a begin/end range, so the engine
        // parses it as it would a packet from a stream.
        consumer.dispatch(words.data(), words.data() + words.size());
    }
};

// Holds a copy of one reported target with its kind, so the engine's later reuse of its target
// records cannot change what a test inspects.
struct report {
    echo_kind kind;
    std::uint64_t index; // target_count - 1 at the call
    target t;
};

// Writes down every target report and the order of the engine's calls.
class recording_engine : public pointcloud {
public:
    // Passes both settings on to the pointcloud constructor unchanged.
    explicit recording_engine(bool use_synced_time = false, consumer_reads reads = {})
        : pointcloud(use_synced_time, reads)
    {
    }

    std::vector<report> reports;
    // Callback names in call order; a target appears as "target N", where N is the echo kind's
    // integer value.
    std::vector<std::string> calls;
    // Counter time passed to each on_sync_lost call, in order.
    std::vector<double> sync_lost_at;
    struct gap_shot {
        double time;
        std::uint32_t line_count;
        std::uint32_t frame_count;
    };
    // Shot time and counts captured at each on_gap_shot; gap shots add nothing to calls.
    std::vector<gap_shot> gap_shots;

    void on_target(echo_kind kind) override
    {
        // Checks that target_count points at a stored target before it is used as an index.
        EXPECT_GE(target_count, 1u);
        EXPECT_LE(target_count, targets.size());
        reports.push_back({kind, target_count - 1, targets[target_count - 1]});
        calls.push_back("target " + std::to_string(static_cast<int>(kind)));
    }
    void on_shot_started() override { calls.push_back("started"); }
    void on_shot_finished() override { calls.push_back("finished"); }
    void on_check_parameters_before_measurement_starting() override { calls.push_back("check"); }
    void apply_parameters() override { calls.push_back("apply"); }
    void on_sync_lost(double counter_time) override
    {
        calls.push_back("sync lost");
        sync_lost_at.push_back(counter_time);
    }
    void on_gap_shot() override
    {
        // Reads the engine's current shot at the moment of the callback.
        const shot_state& shot = current_shot();
        gap_shots.push_back({shot.time, shot.line_count, shot.frame_count});
    }

    // Kinds of all reports in order, so a shot's whole sequence can be compared with one vector.
    std::vector<echo_kind> kinds() const
    {
        std::vector<echo_kind> k;
        for (const report& r : reports)
            k.push_back(r.kind);
        return k;
    }
};

// Sends a laser_shot_2angles packet with the counter and the line and frame counts; all other body
// fields stay zero.
inline void shot(basic_packets& e, std::uint32_t counter, std::uint32_t line = 0,
                 std::uint32_t frame = 0)
{
    packet<catalogue_index::laser_shot_2angles> p;
    using v = decltype(p)::view;
    v::put_counter(p.body(), counter);
    v::put_line_count(p.body(), line);
    v::put_frame_count(p.body(), frame);
    p.to(e);
}

// Sends a laser_shot_2angles_rad packet with a counter and a shot value; its line and frame counts
// stay zero.
inline void shot_with_value(basic_packets& e, std::uint32_t counter, std::uint16_t value)
{
    packet<catalogue_index::laser_shot_2angles_rad> p;
    using v = decltype(p)::view;
    v::put_counter(p.body(), counter);
    v::put_shot_value(p.body(), value);
    p.to(e);
}

// Works like shot, but uses the high-resolution packet, whose counter takes 64 bits.
inline void shot_hr(basic_packets& e, std::uint64_t counter, std::uint32_t line = 0,
                    std::uint32_t frame = 0)
{
    packet<catalogue_index::laser_shot_2angles_hr> p;
    using v = decltype(p)::view;
    v::put_counter(p.body(), counter);
    v::put_line_count(p.body(), line);
    v::put_frame_count(p.body(), frame);
    p.to(e);
}

// Sends one echo; t goes into the range count field, and reflectance, flags and deviation default
// to zero.
inline void echo(basic_packets& e, std::int32_t t, std::uint16_t a, std::int16_t r = 0,
                 std::uint16_t flags = 0, std::int16_t dev = 0)
{
    packet<catalogue_index::echo> p;
    using v = decltype(p)::view;
    v::put_range_count(p.body(), t);
    v::put_amplitude(p.body(), a);
    v::put_reflectance(p.body(), r);
    v::put_flags(p.body(), flags);
    v::put_deviation(p.body(), dev);
    p.to(e);
}

template <packet_index I>
void empty_packet(basic_packets& e)
{
    packet<I>().to(e);
}

inline void line_stop(basic_packets& e) { empty_packet<catalogue_index::line_stop>(e); }
inline void frame_stop(basic_packets& e) { empty_packet<catalogue_index::frame_stop>(e); }

// A model that writes a fixed beam per channel: origin (channel, 0, 0),
// direction along z; it counts its set_counts calls.
struct probe_model : scanmech {
    // Points the model's outputs at the engine's shot beam, so set_counts writes straight into the
    // shot state.
    probe_model(pointcloud& engine, double tag)
        : scanmech(&shot_of(engine).beam_origin, &shot_of(engine).beam_direction), tag(tag)
    {
    }
    // Counts its calls and writes the tag as origin x and as the facet index (truncated), and the
    // raw counts as angles, so a test can tell which channel model ran.
    void set_counts(std::uint32_t line, std::uint32_t frame, std::uint32_t channel) override
    {
        ++calls;
        last_channel = channel;
        facet_index = static_cast<std::int32_t>(tag);
        line_angle = line;
        frame_angle = frame;
        *beam_origin = {tag, 0, 0};
        *beam_direction = {0, 0, 1};
    }
    double tag;
    int calls = 0;
    std::uint32_t last_channel = 0;
};

// Adds a probe model as a new channel of the engine.
inline probe_model& add_channel(pointcloud& engine, double tag)
{
    // models owns the model and channel_models holds its raw pointer; both grow together, so equal
    // indices name the same channel, and the returned reference stays valid while the engine keeps
    // the model.
    auto model = std::make_shared<probe_model>(engine, tag);
    channels_of(engine).models.push_back(model);
    channels_of(engine).channel_models.push_back(model.get());
    return *model;
}

// An emission ring of `records` cleared records, as MTA settings leave it.
inline void enable_mta(pointcloud& engine, std::size_t records, std::uint32_t zone = 0)
{
    mta_of(engine).enabled = true;
    mta_of(engine).zone_setting = zone;
    // Sets the capacity first, then resizes, so the ring holds records entries.
    mta_of(engine).ring->emissions.set_capacity(records);
    mta_of(engine).ring->emissions.resize(records);
}

} // namespace engine_test
