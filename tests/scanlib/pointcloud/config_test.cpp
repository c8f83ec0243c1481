/*
 * Checks how the pointcloud engine applies configuration packets: units, atmosphere, range-finder
 * pulse rates, MTA settings and their emission ring, pulse modulation intervals, header texts, and
 * counter and PPS syncs. The local engine subclass counts sync-acquired callbacks. Its feed wraps
 * a body into a full packet and dispatches it, so the handler is reached through the version walk.
 * Other tests call handlers directly through view_of and so skip dispatch. add_built_model adds a
 * model copied from the default one. Most tests also check that refused packets leave the engine's
 * state as it was.
 */
#include "pointcloud/pointcloud.hpp"
#include "engine_access.hpp"

#include "exceptions.hpp"

#include "packet_bodies.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

using namespace scanlib;
using namespace engine_test;

namespace {

using test_support::blank;
using test_support::view_of;
using words = test_support::body_words;

struct engine : pointcloud {
    engine() : pointcloud(false) {}
    // Counts on_sync_acquired calls. The PPS test expects exactly one, from the pulse at which the
    // shot clock becomes synchronised.
    int syncs_acquired = 0;
    void on_sync_acquired() override { ++syncs_acquired; }

    // Sends a body as a packet of type (id, version), through the version walk.
    void feed(std::uint32_t id, std::uint32_t version, const words& body)
    {
        // packet_of puts the id and version in front of the body, and dispatch takes the whole
        // packet as a word range. This lets a body be sent under an older or newer version than
        // the one its layout was built for.
        const words packet = test_support::packet_of(id, version, body);
        dispatch(packet.data(), packet.data() + packet.size());
    }
    template <packet_index I>
    void feed(const words& body)
    {
        // Uses the catalogue entry's own id and version for the packet index I.
        feed(packet_catalogue[I].id, packet_catalogue[I].version, body);
    }

    // A model built from the default one, current for channel 0.
    std::shared_ptr<scanmech> add_built_model()
    {
        // A copy of the default model as it is now. Later changes to the default do not reach it.
        auto built = std::make_shared<scanmech>(channels_of(*this).default_model);
        // The owning list and the per-channel pointer list grow together. A header packet empties
        // both.
        channels_of(*this).models.push_back(built);
        channels_of(*this).channel_models.push_back(built.get());
        return built;
    }
};

} // namespace

TEST(PointcloudConfig, UnitsOfEveryVersionAreTakenBeforeTheClocksAreConfigured)
{
    using v = packet_view_t<catalogue_index::units_4>;
    words body = blank<catalogue_index::units_4>();
    v::put_range_unit(body.data(), 0.00025f);
    // Zero circle counts are replaced by 1, so the line angle unit becomes 2π / 1.
    v::put_line_circle_count(body.data(), 0);
    v::put_frame_circle_count(body.data(), 0);
    v::put_systime_unit(body.data(), 2.5e-8f);   // counter unit
    // One value serves as both the amplitude unit and the reflectance unit.
    v::put_amplitude_unit(body.data(), 0.5f);    // amplitude and reflectance unit
    v::put_systime_hr_unit(body.data(), 1e-12f); // wide counter unit
    v::put_systime_hr_bits(body.data(), 40);     // wide counter bits
    v::put_utc_time_unit(body.data(), 1e-6f);    // time unit of utc shots

    engine e;
    // Cleared first so the test can show that the units packet sets it again.
    clocks_of(e).prime = false;
    e.feed<catalogue_index::units_4>(body);

    EXPECT_EQ(channels_of(e).default_model.range_unit, double{0.00025f});
    EXPECT_EQ(channels_of(e).default_model.line_circle_count, 1u);
    EXPECT_EQ(channels_of(e).default_model.frame_circle_count, 1u);
    EXPECT_DOUBLE_EQ(channels_of(e).default_model.line_angle_unit, 2 * std::numbers::pi);
    EXPECT_EQ(units_of(e).range_unit, double{0.00025f});
    EXPECT_EQ(units_of(e).systime_unit, double{2.5e-8f});
    EXPECT_EQ(units_of(e).ampl_unit, 0.5);
    EXPECT_EQ(units_of(e).refl_unit, 0.5);
    EXPECT_EQ(units_of(e).systime_hr_unit, double{1e-12f});
    EXPECT_EQ(units_of(e).systime_hr_bits, 40);
    // The utc direction and origin units are fixed at 2^-22 and 2^-14, since none of the fields
    // written above sets them.
    EXPECT_EQ(units_of(e).utc_direction_unit, std::ldexp(1.0, -22));
    EXPECT_EQ(units_of(e).utc_origin_unit, std::ldexp(1.0, -14));
    EXPECT_EQ(units_of(e).utc_time_unit, double{1e-6f});
    EXPECT_TRUE(clocks_of(e).prime);

    // All three clocks get both counter units. 40 wide counter bits give a maximum of 2^40 - 1.
    for (const time_sync *clock :
         {&clocks_of(e).shot_sync, &clocks_of(e).aux_sync, &clocks_of(e).gap_sync}) {
        EXPECT_EQ(clock->systime_unit(), double{2.5e-8f});
        EXPECT_EQ(clock->systime_hr_unit(), double{1e-12f});
        EXPECT_EQ(clock->hr_counter_max(), (std::uint64_t{1} << 40) - 1);
    }
    // The auxiliary clock gets a wrap threshold of 1, while the gap clock shares the shot clock's
    // larger threshold.
    EXPECT_EQ(clocks_of(e).aux_sync.wrap_threshold(), 1u);
    EXPECT_GT(clocks_of(e).shot_sync.wrap_threshold(), 1u);
    EXPECT_EQ(clocks_of(e).gap_sync.wrap_threshold(), clocks_of(e).shot_sync.wrap_threshold());
}

TEST(PointcloudConfig, UnitsChangeTheDefaultModelButNotModelsAlreadyBuilt)
{
    engine e;
    // Built before the units arrive, so it keeps the default's starting values: a circle count of
    // 0xFFFFFFFF and a zero range unit.
    const auto built = e.add_built_model();

    using v = packet_view_t<catalogue_index::units>;
    words body = blank<catalogue_index::units>();
    v::put_range_unit(body.data(), 0.001f);
    v::put_line_circle_count(body.data(), 4096);
    v::put_frame_circle_count(body.data(), 2048);
    v::put_systime_unit(body.data(), 1e-7f);
    // Called directly, so only the units handler runs, not the dispatch walk.
    e.on_units(view_of<catalogue_index::units>(body));

    EXPECT_EQ(channels_of(e).default_model.line_circle_count, 4096u);
    EXPECT_EQ(channels_of(e).default_model.frame_circle_count, 2048u);
    EXPECT_EQ(built->line_circle_count, 0xFFFFFFFFu);
    EXPECT_EQ(built->range_unit, 0.0);
}

TEST(PointcloudConfig, AtmosphereOfTheNewestVersionFillsEveryOlderOnesFields)
{
    using v = packet_view_t<catalogue_index::atmosphere_4>;
    words body = blank<catalogue_index::atmosphere_4>();
    v::put_temperature(body.data(), 21.5f);
    v::put_pressure(body.data(), 1013.0f);
    v::put_rel_humidity(body.data(), 40.0f);
    v::put_rng_scale(body.data(), 1.5f);
    v::put_pressure_sl(body.data(), 1020.0f);
    v::put_group_velocity(body.data(), 2.99e8f);
    v::put_attenuation(body.data(), 0.25f);
    v::put_wavelength(body.data(), 1550.0f);

    engine e;
    e.feed<catalogue_index::atmosphere_4>(body);
    EXPECT_EQ(atmosphere_of(e).temperature, 21.5);
    EXPECT_EQ(atmosphere_of(e).pressure, 1013.0);
    EXPECT_EQ(atmosphere_of(e).rel_humidity, 40.0);
    EXPECT_EQ(atmosphere_of(e).rng_scale, 1.5);
    EXPECT_EQ(atmosphere_of(e).pressure_sl, 1020.0);
    EXPECT_EQ(atmosphere_of(e).group_velocity, double{2.99e8f});
    // Attenuation is stored at 1e-3 of the packet value, and wavelength at 1e-9 (1550 becomes
    // 1550e-9).
    EXPECT_DOUBLE_EQ(atmosphere_of(e).attenuation, 0.25e-3);
    EXPECT_DOUBLE_EQ(atmosphere_of(e).wavelength, 1550e-9);

    // The two oldest versions carry nothing the engine keeps.
    engine untouched;
    // The newest body is sent under an older version of the packet. The defaults stay: temperature
    // NaN and group velocity 3.0e8.
    untouched.feed(27, 1, body);
    EXPECT_TRUE(std::isnan(atmosphere_of(untouched).temperature));
    EXPECT_EQ(atmosphere_of(untouched).group_velocity, 3.0e8);
}

TEST(PointcloudConfig, PulseRateReachesTheShotAndGapClocksOnly)
{
    engine e;
    using settings = packet_view_t<catalogue_index::range_finder_settings>;
    words body = blank<catalogue_index::range_finder_settings>();
    settings::put_pulse_rate(body.data(), 300000.0f);
    // The auxiliary clock's pulse rate stays NaN. Only the shot and gap clocks take it.
    e.feed<catalogue_index::range_finder_settings>(body);
    EXPECT_EQ(clocks_of(e).shot_sync.pulse_rate(), 300000.0);
    EXPECT_EQ(clocks_of(e).gap_sync.pulse_rate(), 300000.0);
    EXPECT_TRUE(std::isnan(clocks_of(e).aux_sync.pulse_rate()));

    // A newer debug-laser packet reaches the older handler.
    using debug = packet_view_t<catalogue_index::range_finder_debug_laser>;
    // The eight-word body is built by hand and sent as version 1, so it passes through the version
    // walk to the older handler.
    words debug_body(8);
    debug::put_pulse_rate(debug_body.data(), 100000.0f);
    e.feed(packet_catalogue[catalogue_index::range_finder_debug_laser].id, 1, debug_body);
    EXPECT_EQ(clocks_of(e).shot_sync.pulse_rate(), 100000.0);

    using program = packet_view_t<catalogue_index::range_finder_program_2>;
    words program_body = blank<catalogue_index::range_finder_program_2>();
    // This layout holds the pulse rate as a double, so 1.25e6 arrives without float rounding.
    program::put_pulse_rate(program_body.data(), 1.25e6);
    e.on_range_finder_program_2(view_of<catalogue_index::range_finder_program_2>(program_body));
    EXPECT_EQ(clocks_of(e).shot_sync.pulse_rate(), 1.25e6);
    EXPECT_EQ(clocks_of(e).gap_sync.pulse_rate(), 1.25e6);
}

namespace {

// Builds an MTA settings body from a zone, the two gate ends and the unambiguous range.
words mta_body(std::uint8_t zone, float low, float high, float range)
{
    using v = packet_view_t<catalogue_index::mta_settings>;
    words body = blank<catalogue_index::mta_settings>();
    v::put_zone(body.data(), zone);
    v::put_gate_low(body.data(), low);
    v::put_gate_high(body.data(), high);
    v::put_unambiguous_range(body.data(), range);
    return body;
}

} // namespace

TEST(PointcloudConfig, MtaSettingsSizeTheEmissionRing)
{
    struct mta_case {
        std::uint8_t zone;
        float high;
        float range;
        std::size_t records;
    };
    // Gate 450 over range 200 needs four records, and gate 100 over 200 only two. The signs of the
    // gate and the range make no difference. Zone 3 also gives four, and zone 255 gives 256, even
    // with a zero gate and range.
    const mta_case cases[] = {
        {0, 450, 200, 4}, {3, 450, 200, 4}, {0, -450, 200, 4}, {0, 100, 200, 2},
        {0, 450, -200, 4}, {255, 0, 0, 256},
    };
    for (const mta_case& c : cases) {
        engine e;
        e.on_mta_settings(
            view_of<catalogue_index::mta_settings>(mta_body(c.zone, 5, c.high, c.range)));
        EXPECT_TRUE(mta_of(e).enabled);
        EXPECT_EQ(mta_of(e).zone_setting, c.zone);
        EXPECT_EQ(mta_of(e).gate_low, 5.0);
        EXPECT_EQ(mta_of(e).gate_high, c.high);
        EXPECT_EQ(mta_of(e).unambiguous_range, c.range);
        EXPECT_EQ(mta_of(e).ring->emissions.size(), c.records) << int{c.zone} << " " << c.high;
        // The record at the back is an unfilled one whose time is NaN.
        EXPECT_TRUE(std::isnan(mta_of(e).ring->emissions.back().time));
    }
}

TEST(PointcloudConfig, ResizingTheRingKeepsTheNewestEmissionsAndNeverShrinksIt)
{
    engine e;
    // Zone 3 gives a ring of four records.
    e.on_mta_settings(view_of<catalogue_index::mta_settings>(mta_body(3, 0, 0, 1)));
    auto& ring = mta_of(e).ring->emissions;
    // Each record is pushed at the front, so counter 4, the newest, ends up at index 0.
    for (std::uint64_t counter = 1; counter <= 4; ++counter) {
        emission_record r;
        r.counter = counter;
        ring.push_front(r);
    }
    // Zone 1 cuts the ring to two records. The newest two are kept, and the capacity stays at
    // four.
    e.on_mta_settings(view_of<catalogue_index::mta_settings>(mta_body(1, 0, 0, 1)));
    ASSERT_EQ(ring.size(), 2u);
    EXPECT_EQ(ring.capacity(), 4u);
    EXPECT_EQ(ring[0].counter, 4u);
    EXPECT_EQ(ring[1].counter, 3u);

    // Zone 5 grows the ring to six. The kept records stay at the front and the new ones at the
    // back have counter 0.
    e.on_mta_settings(view_of<catalogue_index::mta_settings>(mta_body(5, 0, 0, 1)));
    ASSERT_EQ(ring.size(), 6u);
    EXPECT_EQ(ring[0].counter, 4u);
    EXPECT_EQ(ring[1].counter, 3u);
    EXPECT_EQ(ring[5].counter, 0u);
}

TEST(PointcloudConfig, AFreshMtaGroupTakesTheRingBackToRoomForOneEmission)
{
    engine e;
    e.on_mta_settings(view_of<catalogue_index::mta_settings>(mta_body(3, 0, 0, 1)));
    ASSERT_EQ(mta_of(e).ring->emissions.size(), 4u);
    // As the engine's reset restores the group.
    mta_of(e) = {};
    EXPECT_FALSE(mta_of(e).enabled);
    EXPECT_TRUE(mta_of(e).ring->emissions.empty());
    EXPECT_EQ(mta_of(e).ring->emissions.capacity(), 1u);
}

TEST(PointcloudConfig, MtaGateThatNoZoneCanHoldIsRefusedWithoutChangingAnything)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // These gates are refused: a zero range, 0/0, a gate far too wide, NaN, infinity, and 65535
    // over 1, which is just past the zones a 16-bit value can name.
    const std::pair<float, float> gates[] = {{450, 0}, {0, 0}, {1e30f, 1}, {nan, 200},
                                             {inf, 200}, {65535, 1}};
    for (const auto& [high, range] : gates) {
        engine e;
        EXPECT_THROW(e.on_mta_settings(
                         view_of<catalogue_index::mta_settings>(mta_body(0, 0, high, range))),
                     scanlib_exception)
            << high << " / " << range;
        // After a refusal the group keeps its defaults: disabled, an unambiguous range of 10000,
        // and a ring capacity of 1.
        EXPECT_FALSE(mta_of(e).enabled);
        EXPECT_EQ(mta_of(e).unambiguous_range, 10000.0);
        EXPECT_EQ(mta_of(e).ring->emissions.capacity(), 1u);
    }
    // The largest gate a 16-bit zone can still name.
    engine e;
    // 65534.5 over range 1 still fits, giving the largest ring of 65536 records.
    e.on_mta_settings(view_of<catalogue_index::mta_settings>(mta_body(0, 0, 65534.5f, 1)));
    EXPECT_EQ(mta_of(e).ring->emissions.size(), 65536u);
}

TEST(PointcloudConfig, MtaSettingsOfEveryVersionAndTheSwitchOfTheNewest)
{
    using v3 = packet_view_t<catalogue_index::mta_settings_3>;
    for (std::uint8_t mode : {0, 1, 2}) {
        words body = blank<catalogue_index::mta_settings_3>();
        v3::put_zone(body.data(), 0);
        v3::put_gate_low(body.data(), 10.0f);
        v3::put_gate_high(body.data(), 450.0f);
        v3::put_unambiguous_range(body.data(), 200.0f);
        v3::put_mta_mode(body.data(), mode);
        engine e;
        e.feed<catalogue_index::mta_settings_3>(body);
        // Only mode 2 turns MTA on. With mode 0 or 1 the settings are ignored and the ring stays
        // empty.
        if (mode > 1) {
            EXPECT_TRUE(mta_of(e).enabled);
            EXPECT_EQ(mta_of(e).gate_low, 10.0);
            EXPECT_EQ(mta_of(e).ring->emissions.size(), 4u);
        } else {
            // Not even the older layouts' handlers may take these settings.
            EXPECT_FALSE(mta_of(e).enabled);
            EXPECT_EQ(mta_of(e).unambiguous_range, 10000.0);
            EXPECT_TRUE(mta_of(e).ring->emissions.empty());
        }
    }

    // The version between them reaches the handler of the first one.
    engine e;
    words body = mta_body(2, 1, 2, 3);
    // Cut down to six words and sent as version 1 of the first layout's id. Zone 2 gives three
    // records.
    body.resize(6);
    e.feed(packet_catalogue[catalogue_index::mta_settings_1].id, 1, body);
    EXPECT_TRUE(mta_of(e).enabled);
    EXPECT_EQ(mta_of(e).ring->emissions.size(), 3u);
}

TEST(PointcloudConfig, PulseModulationIntervals)
{
    engine e;
    using m = packet_view_t<catalogue_index::m_sequence_mta>;
    // Three elements are allocated, but the count of 7 alone sets the outcome: seven intervals
    // with NaN at index 6, and pulse_num_mod_ampl set to 2.
    words mseq = blank<catalogue_index::m_sequence_mta>(3);
    m::put_interval_count(mseq.data(), 7);
    e.on_m_sequence_mta(view_of<catalogue_index::m_sequence_mta>(mseq));
    EXPECT_EQ(modulation_of(e).pulse_num_mod_ampl, 2u);
    ASSERT_EQ(modulation_of(e).intervals.size(), 7u);
    EXPECT_TRUE(std::isnan(modulation_of(e).intervals[6]));

    using ppm = packet_view_t<catalogue_index::pulse_position_modulation>;
    words body = blank<catalogue_index::pulse_position_modulation>(3);
    // Only the first two of the three intervals are taken, so 9.0 is dropped.
    ppm::put_interval_count(body.data(), 2);
    ppm::put_pulse_num_mod_ampl(body.data(), 5);
    ppm::put_interval(body.data(), 0, 1.5f);
    ppm::put_interval(body.data(), 1, -2.5f);
    ppm::put_interval(body.data(), 2, 9.0f);
    e.on_pulse_position_modulation(view_of<catalogue_index::pulse_position_modulation>(body));
    EXPECT_EQ(modulation_of(e).pulse_num_mod_ampl, 5u);
    EXPECT_EQ(modulation_of(e).intervals, (std::vector<double>{1.5, -2.5}));

    using ppm1 = packet_view_t<catalogue_index::pulse_position_modulation_1>;
    words body1 = blank<catalogue_index::pulse_position_modulation_1>(3);
    // This layout adds the phase mode and phase step. All three intervals are taken in order.
    ppm1::put_interval_count(body1.data(), 3);
    ppm1::put_pulse_num_mod_ampl(body1.data(), 4);
    ppm1::put_pulse_code_phase_mode(body1.data(), 1);
    ppm1::put_pulse_phase_step(body1.data(), 9);
    for (std::uint64_t i = 0; i < 3; ++i)
        ppm1::put_interval(body1.data(), i, static_cast<float>(i) + 0.5f);
    e.on_pulse_position_modulation_1(view_of<catalogue_index::pulse_position_modulation_1>(body1));
    EXPECT_EQ(modulation_of(e).pulse_num_mod_ampl, 4u);
    EXPECT_EQ(modulation_of(e).pulse_code_phase_mode, 1u);
    EXPECT_EQ(modulation_of(e).pulse_phase_step, 9u);
    EXPECT_EQ(modulation_of(e).intervals, (std::vector<double>{0.5, 1.5, 2.5}));
}

TEST(PointcloudConfig, AnIntervalCountBeyondThePacketsElementsIsRefused)
{
    engine e;
    using ppm = packet_view_t<catalogue_index::pulse_position_modulation>;
    words body = blank<catalogue_index::pulse_position_modulation>(2);
    // A count of 3 over two elements is refused. pulse_num_mod_ampl keeps its default of 1 and no
    // intervals are stored.
    ppm::put_interval_count(body.data(), 3);
    ppm::put_pulse_num_mod_ampl(body.data(), 5);
    EXPECT_THROW(e.on_pulse_position_modulation(
                     view_of<catalogue_index::pulse_position_modulation>(body)),
                 scanlib_exception);
    EXPECT_EQ(modulation_of(e).pulse_num_mod_ampl, 1u);
    EXPECT_TRUE(modulation_of(e).intervals.empty());

    using ppm1 = packet_view_t<catalogue_index::pulse_position_modulation_1>;
    words body1 = blank<catalogue_index::pulse_position_modulation_1>(1);
    // A count of 255 over a single element is refused the same way.
    ppm1::put_interval_count(body1.data(), 255);
    EXPECT_THROW(e.on_pulse_position_modulation_1(
                     view_of<catalogue_index::pulse_position_modulation_1>(body1)),
                 scanlib_exception);
    EXPECT_TRUE(modulation_of(e).intervals.empty());
}

TEST(PointcloudConfig, HeaderTextsAndTheReturnToTheDefaultModel)
{
    engine e;
    e.add_built_model();

    using v = packet_view_t<catalogue_index::header>;
    words body = blank<catalogue_index::header>(1);
    // All 16 characters fill the field with no terminating zero, and the whole string is still
    // read.
    const std::string full = "ABCDEFGHIJKLMNOP"; // 16 characters, no NUL
    for (std::uint64_t j = 0; j < full.size(); ++j)
        v::put_type_id(body.data(), j, full[j]);
    // The build text stops at the first zero after "42", and the serial stops after "S".
    v::put_build_id(body.data(), 0, '4');
    v::put_build_id(body.data(), 1, '2');
    v::put_serial(body.data(), 0, 'S');
    e.on_header(view_of<catalogue_index::header>(body));
    EXPECT_EQ(identity_of(e).type_id, full);
    EXPECT_EQ(identity_of(e).build, "42");
    EXPECT_EQ(identity_of(e).serial, "S");
    // A header drops every built model, so channels go back to the default model.
    EXPECT_TRUE(channels_of(e).channel_models.empty());
    EXPECT_TRUE(channels_of(e).models.empty());

    using d = packet_view_t<catalogue_index::header_device>;
    words device = blank<catalogue_index::header_device>();
    d::put_ident_minor(device.data(), 7);
    d::put_ident_major(device.data(), 2);
    d::put_ident_suffix(device.data(), 0, 'A');
    d::put_ident_suffix(device.data(), 1, 'B');
    d::put_ident_suffix(device.data(), 2, 'C');
    e.on_header_device(view_of<catalogue_index::header_device>(device));
    // The identifier is formed as major.minor-suffix: 2, 7 and ABC give "2.7-ABC".
    EXPECT_EQ(identity_of(e).ident, "2.7-ABC");
}

TEST(PointcloudConfig, TheFirstCounterSyncAfterUnitsPrimesTheShotAndGapClocks)
{
    engine e;
    // Five counts before the counter's maximum, so the next sync at 5 wraps.
    const std::uint32_t late = clocks_of(e).aux_sync.counter_max() - 5;
    using v = packet_view_t<catalogue_index::counter_sync>;
    words body = blank<catalogue_index::counter_sync>();
    v::put_counter(body.data(), late);
    e.feed<catalogue_index::counter_sync>(body);
    // The first counter sync primes the shot and gap clocks and clears the prime flag.
    EXPECT_FALSE(clocks_of(e).prime);

    // Only the auxiliary clock follows later counter syncs.
    v::put_counter(body.data(), 5);
    // Going from late to 5 counts one wrap on the auxiliary clock. The shot clock is not fed by
    // this later sync.
    e.feed<catalogue_index::counter_sync>(body);
    EXPECT_EQ(clocks_of(e).aux_sync.conv_wraps(), 1);
    EXPECT_EQ(clocks_of(e).shot_sync.conv_wraps(), 0);
    // The primed clocks see the wrap from the counter they were primed with.
    clocks_of(e).shot_sync.systime_to_time(5);
    clocks_of(e).gap_sync.systime_to_time(5);
    EXPECT_EQ(clocks_of(e).shot_sync.conv_wraps(), 1);
    EXPECT_EQ(clocks_of(e).gap_sync.conv_wraps(), 1);

    using p = packet_view_t<catalogue_index::pwm_sync>;
    words pwm = blank<catalogue_index::pwm_sync>();
    p::put_counter(pwm.data(), late);
    // PWM syncs also drive the auxiliary clock, so a second wrap is counted.
    e.on_pwm_sync(view_of<catalogue_index::pwm_sync>(pwm));
    p::put_counter(pwm.data(), 5);
    e.on_pwm_sync(view_of<catalogue_index::pwm_sync>(pwm));
    EXPECT_EQ(clocks_of(e).aux_sync.conv_wraps(), 2);

    using hr = packet_view_t<catalogue_index::counter_sync_2angles_hr>;
    words hr_body = blank<catalogue_index::counter_sync_2angles_hr>();
    hr::put_counter(hr_body.data(), clocks_of(e).aux_sync.hr_counter_max() - 5);
    // The wide counter wraps the same way on the auxiliary clock's wide count only.
    e.on_counter_sync_2angles_hr(view_of<catalogue_index::counter_sync_2angles_hr>(hr_body));
    hr::put_counter(hr_body.data(), 5);
    e.on_counter_sync_2angles_hr(view_of<catalogue_index::counter_sync_2angles_hr>(hr_body));
    EXPECT_EQ(clocks_of(e).aux_sync.hr_conv_wraps(), 1);
    EXPECT_EQ(clocks_of(e).shot_sync.hr_conv_wraps(), 0);
}

TEST(PointcloudConfig, SyncIsReportedOnceAtThePulseThatAcquiredIt)
{
    struct pps_case {
        const char* name;
        bool wide;
        std::uint32_t version;
    };
    for (const pps_case& c : {pps_case{"pps_sync", false, 0}, pps_case{"pps_sync_ext", false, 1},
                              pps_case{"pps_sync_hr", true, 0},
                              pps_case{"pps_sync_hr_ext", true, 1}}) {
        SCOPED_TRACE(c.name);
        engine e;
        int acquired_at = -1;
        for (int second = 0; second < 6; ++second) {
            // Narrow bodies start at two words and wide ones at four. The extended versions are
            // resized to add two zeroed words.
            words body(c.wide ? 4 : 2);
            if (c.wide) {
                using v = packet_view_t<catalogue_index::pps_sync_hr>;
                // Wide counters advance 10^12 per second and narrow ones 10^7, each with an offset
                // of 77.
                v::put_counter(body.data(), std::uint64_t(second) * 1'000'000'000'000u + 77);
                v::put_pps_time(body.data(), std::uint64_t(second + 10) * 1'000'000u);
                body.resize(c.version == 1 ? 6 : 4);
                e.feed(packet_catalogue[catalogue_index::pps_sync_hr].id, c.version, body);
            } else {
                using v = packet_view_t<catalogue_index::pps_sync>;
                v::put_counter(body.data(), std::uint32_t(second) * 10'000'000u + 77);
                v::put_pps_time(body.data(), std::uint32_t(second + 10) * 1000u);
                body.resize(c.version == 1 ? 4 : 2);
                e.feed(packet_catalogue[catalogue_index::pps_sync].id, c.version, body);
            }
            // Records the first second at which the shot clock reports synchronised.
            if (acquired_at < 0 && clocks_of(e).shot_sync.synchronised())
                acquired_at = second;
            // No callback before that second, and exactly one from then on, however many more
            // pulses arrive.
            EXPECT_EQ(e.syncs_acquired, acquired_at < 0 ? 0 : 1) << second;
        }
        // One pulse is never enough: synchronisation is acquired at the second pulse at the
        // earliest.
        EXPECT_GE(acquired_at, 1);
        EXPECT_TRUE(clocks_of(e).aux_sync.synchronised());
        EXPECT_TRUE(clocks_of(e).gap_sync.synchronised());
    }
}
