#pragma once

// The point-cloud engine: a packet consumer that rebuilds the scanner's state
// from the configuration packets of a stream and turns every laser shot and its
// echoes into target records, reported one by one through on_target.
//
// The handlers are grouped by concern in separate sources next to this header:
//   pointcloud.cpp   construction, measurement start, the empty defaults
//   shot.cpp         shot starts, shot time, gap shots, finishing a shot
//   echo.cpp         echoes to targets
//   channeled.cpp    multi-channel shots in one packet
//   config.cpp       units, atmosphere, MTA, modulation, identity, clocks
//   corrections.cpp  correction tables and the notch filter
//   geometry.cpp     scan-mechanism models from geometry packets
//   echo_filter.cpp  the echo filter's tables
//   checksums.cpp    checksums over runs of packets
//   parameters.cpp   the "pointcloud" parameter set
//   csv.cpp          the default on_target
// and the handlers that are inline in pointcloud/inline_handlers.hpp. The work
// of every shot and echo is in pointcloud/shot_work.hpp, the common packets'
// way in pointcloud/common_packets.hpp.
//
// The engine's state is private, in one group per concern, declared in this
// order at the end of the class:
//   units        units of the packets' fields
//   clocks       the clocks that turn counters into times (time_sync.hpp)
//   atmosphere   the atmosphere: group velocity, attenuation, weather, wavelength
//   corrections  corrections of an echo's range and reflectance
//   notch        the notch filter, its angle tables and the current shot's gate
//   mta          multiple time around and its ring of emissions (emission_ring.hpp)
//   filter       the echo filter: built-in tables, dynamic trigger (dyntrig.hpp), scratch
//   modulation   the pulse modulation
//   identity     the instrument's identity texts
//   shot         the current shot, as on_shot_started and on_target report it
//   channels     the scan-mechanism models and each channel's current one
//   checksums    checksum runs over packets (crc.hpp)
//   parameters   the kept "pointcloud" parameter set (parameter_tree.hpp)
//   flow         where the engine stands: measurement started, the plain way
//   csv          the default on_target's header
// Besides them: what the constructor fixes (use_synced_time, reads), the
// stream the default on_target writes to (csv_stream, public) and the current
// shot's records (targets and target_count, protected: consumers read them).
//
// Handlers take their views by reference to the declarations of views_fwd.hpp;
// the sources that read fields include the views themselves.

#include "packets/basic_packets.hpp"
#include "packets/views_fwd.hpp"
#include "compressed/compressed_packets.hpp"
#include "scanmech/geometry.hpp"
#include "scanmech/scanmech.hpp"
#include "pointcloud/crc.hpp"
#include "pointcloud/dyntrig.hpp"
#include "pointcloud/time_sync.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace scanlib {

// One reconstructed echo. A fresh record is all zero except shot_value (NaN).
struct target {
    float x = 0; // scanner frame, metres
    float y = 0;
    float z = 0;
    double echo_range = 0;     // metres along the beam; NaN when the echo filter dropped it
    std::uint16_t mta_zone = 0; // emission the echo belongs to, 0 = the current shot
    double time = 0;           // synchronised or counter time of the shot, seconds
    double systime = 0;        // counter time of the shot, seconds
    float amplitude = 0;
    float reflectance = 0;
    float deviation = 0;
    float shot_value = std::numeric_limits<float>::quiet_NaN();
    std::uint8_t sw_echo = 0;
    std::uint8_t echo_flag0 = 0;
    std::uint8_t echo_flag2 = 0;
    std::uint8_t time_synced = 0;
    std::int32_t facet_index = 0;
    std::int32_t channel = 0;
    std::uint8_t lineend = 0; // last target of a scan line
};
static_assert(sizeof(target) == 80);

// A target's position within its shot.
enum class echo_kind : int {
    single = 0,   // the only target of the shot
    first = 1,    // first of several
    interior = 2, // neither first nor last
    last = 3,     // last of several
    none = 4,     // the pseudo target of a shot without echoes
};

// One emitted shot, kept so that echoes arriving later can be measured from
// the beam and time of the emission they belong to.
struct emission_record {
    std::int32_t facet_index = 0;
    std::int32_t channel = 0;
    double line_angle = std::numeric_limits<double>::quiet_NaN();
    double frame_angle = std::numeric_limits<double>::quiet_NaN();
    std::uint64_t counter = 0;
    vector3 beam_origin{std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::quiet_NaN()};
    vector3 beam_direction{std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::quiet_NaN()};
    double time = std::numeric_limits<double>::quiet_NaN();
    double systime = std::numeric_limits<double>::quiet_NaN();
};

// The heavy halves of two of the engine's groups, each in a header of its own
// so that this one stays light: the MTA group's ring of emissions
// (pointcloud/emission_ring.hpp) and the kept parameter set
// (pointcloud/parameter_tree.hpp).
struct emission_ring;
struct parameter_tree;

// The y of a calibration table of (x, y) points at x: linear between points,
// the first y at or below the first x, extrapolated along the last segment
// beyond it; NaN for an empty table. The points are taken in table order.
double interpolate_table(double x, const std::vector<std::pair<double, double>>& table);

// What a consumer of the engine reads of what it reports, and so what the
// engine may leave out for it; none of that work raises, so no failure is lost
// with it. A consumer declares it once, as a constant `reads` of its final
// class, and hands that constant to the engine's constructor. Both ways read
// every switch: the general way the engine's copy, the common packets' way
// (templated on the final consumer) the constant, whose tests then fold away.
struct consumer_reads {
    // false: targets are only counted; shots get no beam, echoes outside multiple time
    // around no record. The counting pass.
    bool beams = true;
    // false: later targets of a shot keep only the range and amplitude the echo
    // filter reads. The import pass.
    bool later_targets = true;
    // false: targets get no more than x, y, z, reflectance, range and amplitude; shots no
    // time; current_id and more_versions not kept up on the common packets' way. Both passes.
    bool details = true;

    friend constexpr bool operator==(const consumer_reads&, const consumer_reads&) = default;
};

// Packed shots and echoes reach the plain packets' handlers through the
// compressed_packets part.
class pointcloud : public compressed_packets {
public:
    explicit pointcloud(bool use_synced_time, consumer_reads reads = {});
    ~pointcloud() override;

    pointcloud(const pointcloud&) = delete;
    pointcloud& operator=(const pointcloud&) = delete;

    // Writes the "pointcloud" parameter set.
    virtual void save_parameters(std::ostream& out);
    // Applies the kept parameter set; runs once, at measurement start.
    virtual void apply_parameters();
    // The shot's time, beam and counts are set: current_shot().
    // Empty here, and inline so that a final consumer's shot calls nothing.
    virtual void on_shot_started() {}
    virtual void on_shot_finished() {}
    // The target to report is targets[target_count - 1]; it is reused afterwards.
    // By default a line on csv_stream. Overrides call it for every target, and
    // without a stream it has nothing to do once the header is settled: that
    // test is inline, so it costs them no call.
    virtual void on_target(echo_kind kind)
    {
        if (csv_stream != nullptr || !csv.header_written)
            write_csv_target(kind);
    }
    // One interpolated position of echo_gap_data: the shot's time and beam are set.
    virtual void on_gap_shot();
    virtual void on_sync_acquired();
    virtual void on_sync_lost(double counter_time);
    // Runs once at measurement start, before apply_parameters; builds the angle
    // notch tables.
    virtual void on_check_parameters_before_measurement_starting();
    virtual void on_crc_mismatch(std::uint8_t channel, std::uint32_t previous,
                                 std::uint32_t current);

    // Shots.
    void on_laser_shot(const packet_view_t<catalogue_index::laser_shot>& view) override;
    // The counts of the shot that the packet's oldest version then starts.
    // They are a store each, and a final consumer's walk of a shot packet then
    // calls only the shot's start: pointcloud/inline_handlers.hpp defines them
    // inline for the sources that call them directly. Declared here without
    // `inline`, so that a class deriving from the engine needs no views.
    void on_laser_shot_1angle(
        const packet_view_t<catalogue_index::laser_shot_1angle>& view) override;
    void on_laser_shot_2angles(
        const packet_view_t<catalogue_index::laser_shot_2angles>& view) override;
    void on_laser_shot_2angles_hr(
        const packet_view_t<catalogue_index::laser_shot_2angles_hr>& view) override;
    void on_laser_shot_2angles_rad(
        const packet_view_t<catalogue_index::laser_shot_2angles_rad>& view) override;
    void on_laser_shot_6angles(
        const packet_view_t<catalogue_index::laser_shot_6angles>& view) override;
    void on_laser_shot_utctime_origin_direction(
        const packet_view_t<catalogue_index::laser_shot_utctime_origin_direction>& view) override;
    void on_echo_gap_data(const packet_view_t<catalogue_index::echo_gap_data>& view) override;
    void on_line_start_segment_1(
        const packet_view_t<catalogue_index::line_start_segment_1>& view) override;
    void on_line_start_segment_2(
        const packet_view_t<catalogue_index::line_start_segment_2>& view) override;
    void on_line_start_segment_3(
        const packet_view_t<catalogue_index::line_start_segment_3>& view) override;
    void on_line_start_segment_4(
        const packet_view_t<catalogue_index::line_start_segment_4>& view) override;
    void on_line_start_segment_5(
        const packet_view_t<catalogue_index::line_start_segment_5>& view) override;

    // Echoes.
    void on_echo(const packet_view_t<catalogue_index::echo>& view) override;
    void on_echo_1(const packet_view_t<catalogue_index::echo_1>& view) override;
    void on_laser_echo(const packet_view_t<catalogue_index::laser_echo>& view) override;
    void on_laser_echo_qual(const packet_view_t<catalogue_index::laser_echo_qual>& view) override;
    void on_laser_echo_sw(const packet_view_t<catalogue_index::laser_echo_sw>& view) override;
    void on_channeled_shot_echoes(
        const packet_view_t<catalogue_index::channeled_shot_echoes>& view) override;

    // Ends of lines, frames and the measurement.
    void on_line_stop(const packet_view_t<catalogue_index::line_stop>& view) override;
    void on_frame_stop(const packet_view_t<catalogue_index::frame_stop>& view) override;
    void on_meas_stop(const packet_view_t<catalogue_index::meas_stop>& view) override;

    // Configuration and synchronisation.
    void on_units(const packet_view_t<catalogue_index::units>& view) override;
    void on_units_1(const packet_view_t<catalogue_index::units_1>& view) override;
    void on_units_2(const packet_view_t<catalogue_index::units_2>& view) override;
    void on_units_3(const packet_view_t<catalogue_index::units_3>& view) override;
    void on_units_4(const packet_view_t<catalogue_index::units_4>& view) override;
    void on_atmosphere_2(const packet_view_t<catalogue_index::atmosphere_2>& view) override;
    void on_atmosphere_3(const packet_view_t<catalogue_index::atmosphere_3>& view) override;
    void on_atmosphere_4(const packet_view_t<catalogue_index::atmosphere_4>& view) override;
    void on_range_finder_settings(
        const packet_view_t<catalogue_index::range_finder_settings>& view) override;
    void on_range_finder_debug_laser(
        const packet_view_t<catalogue_index::range_finder_debug_laser>& view) override;
    void on_range_finder_program_2(
        const packet_view_t<catalogue_index::range_finder_program_2>& view) override;
    void on_mta_settings(const packet_view_t<catalogue_index::mta_settings>& view) override;
    void on_mta_settings_1(const packet_view_t<catalogue_index::mta_settings_1>& view) override;
    void on_mta_settings_3(const packet_view_t<catalogue_index::mta_settings_3>& view) override;
    void on_m_sequence_mta(const packet_view_t<catalogue_index::m_sequence_mta>& view) override;
    void on_pulse_position_modulation(
        const packet_view_t<catalogue_index::pulse_position_modulation>& view) override;
    void on_pulse_position_modulation_1(
        const packet_view_t<catalogue_index::pulse_position_modulation_1>& view) override;
    void on_header(const packet_view_t<catalogue_index::header>& view) override;
    void on_header_device(const packet_view_t<catalogue_index::header_device>& view) override;
    void on_meas_start(const packet_view_t<catalogue_index::meas_start>& view) override;
    void on_counter_sync(const packet_view_t<catalogue_index::counter_sync>& view) override;
    void on_counter_sync_2angles_hr(
        const packet_view_t<catalogue_index::counter_sync_2angles_hr>& view) override;
    void on_pwm_sync(const packet_view_t<catalogue_index::pwm_sync>& view) override;
    void on_pps_sync(const packet_view_t<catalogue_index::pps_sync>& view) override;
    void on_pps_sync_hr(const packet_view_t<catalogue_index::pps_sync_hr>& view) override;

    // Correction tables and the notch filter.
    void on_arange_table(const packet_view_t<catalogue_index::arange_table>& view) override;
    void on_nrange_table(const packet_view_t<catalogue_index::nrange_table>& view) override;
    void on_reftab_table(const packet_view_t<catalogue_index::reftab_table>& view) override;
    void on_calib_table(const packet_view_t<catalogue_index::calib_table>& view) override;
    void on_notch_filter(const packet_view_t<catalogue_index::notch_filter>& view) override;
    void on_notch_filter_modification_parameters(
        const packet_view_t<catalogue_index::notch_filter_modification_parameters>& view) override;

    // Geometry.
    void on_device_geometry(const packet_view_t<catalogue_index::device_geometry>& view) override;
    void on_device_geometry_1(
        const packet_view_t<catalogue_index::device_geometry_1>& view) override;
    void on_device_geometry_2(
        const packet_view_t<catalogue_index::device_geometry_2>& view) override;
    void on_device_geometry_3(
        const packet_view_t<catalogue_index::device_geometry_3>& view) override;
    void on_device_geometry_4(
        const packet_view_t<catalogue_index::device_geometry_4>& view) override;
    void on_device_geometry_5(
        const packet_view_t<catalogue_index::device_geometry_5>& view) override;
    void on_device_geometry_6(
        const packet_view_t<catalogue_index::device_geometry_6>& view) override;
    void on_device_geometry_7(
        const packet_view_t<catalogue_index::device_geometry_7>& view) override;
    void on_device_geometry_7D(
        const packet_view_t<catalogue_index::device_geometry_7D>& view) override;
    void on_device_geometry_7N(
        const packet_view_t<catalogue_index::device_geometry_7N>& view) override;
    void on_device_geometry_laser_direction(
        const packet_view_t<catalogue_index::device_geometry_laser_direction>& view) override;
    void on_biaxial_geometry(const packet_view_t<catalogue_index::biaxial_geometry>& view) override;

    // Echo filter tables.
    void on_dyntrig(const packet_view_t<catalogue_index::dyntrig>& view) override;
    void on_dyntrig_pre(const packet_view_t<catalogue_index::dyntrig_pre>& view) override;
    void on_dyntrig_post(const packet_view_t<catalogue_index::dyntrig_post>& view) override;

    // Every packet that takes this way may change what a shot's notch gate is
    // made of, and what plain_way stands for; the shots and echoes of the
    // common packets' way change neither.
    bool dispatch(const std::uint32_t* begin, const std::uint32_t* end) override
    {
        notch.static_gate_selected = false;
        flow.plain_way = false;
        return compressed_packets::dispatch(begin, end);
    }

    // The packet types deliver_common takes, the most frequent first.
    static constexpr std::array<packet_index, 2> common_packet_types = {
        catalogue_index::echo, catalogue_index::laser_shot_2angles};

    // What a packet's first word says of it: its type, if that is one that
    // deliver_common takes (else unknown), and the words (start escape
    // included) of such a packet that holds its fixed part alone, as nearly
    // all do (else 0).
    struct common_packet {
        packet_index type = catalogue_index::unknown;
        std::size_t words = 0;
    };
    template <class Consumer>
    static common_packet find_common_packet(const Consumer& self, std::uint32_t first);
    // Delivers a shot or an echo packet [begin, end), which find_common_packet
    // found to be `found`, to `self`, this very engine as its final class, as
    // dispatch would, past dispatch's general way; false, having done nothing,
    // for any packet that needs that way. Both are defined in
    // pointcloud/common_packets.hpp, which the caller includes. The way reads
    // `wanted` and whether a checksum run is open when a packet of the general
    // way has run, not for every packet: a consumer changes `wanted` only
    // before its first packet or in a handler of the general way.
    template <class Consumer>
    bool deliver_common(Consumer& self, const std::uint32_t* begin, const std::uint32_t* end,
                        common_packet found);

    // Checksums. Until a crc32_header opens a run there is nothing to add a
    // delivery to; the test is inline, so that it costs a direct delivery no call.
    void on_packet(const packet_id& current, const packet_frame& frame) override
    {
        if (checksums.runs_opened)
            add_to_crc_runs(current, frame);
    }
    void on_crc32_header(const packet_view_t<catalogue_index::crc32_header>& view) override;
    void on_crc32_check(const packet_view_t<catalogue_index::crc32_check>& view) override;

    // Parameter set.
    void on_rxp_parameters(const packet_view_t<catalogue_index::rxp_parameters>& view) override;

    // The default on_target writes to this stream when one is attached.
    std::ostream* csv_stream = nullptr;

protected:
    // What this consumer reads; a final consumer's constant of the same name
    // hides it in the consumer's own class, which is how the shot's work, as
    // `reporter.reads`, finds the constant on the common packets' way.
    const consumer_reads reads;

    // targets[0, target_count) belong to the current shot; the records are reused.
    std::vector<target> targets;
    std::uint64_t target_count = 0;

    // The shot that on_shot_started, on_gap_shot and on_target report on.
    struct shot_state {
        double time = 0;
        double systime = 0;
        vector3 beam_origin;
        vector3 beam_direction;
        std::int32_t facet_index = 0;
        double line_angle = 0;
        double frame_angle = 0;
        std::uint32_t line_count = 0;
        std::uint32_t frame_count = 0;
        std::int32_t channel = 0;
        // The channel that shots of the current line segment take.
        std::int32_t segment_channel = 0;
        float value = std::numeric_limits<float>::quiet_NaN();
        // From a laser_echo_qual packet, for the echo that follows it.
        float qual_deviation = 0;
        std::uint8_t qual_flag0 = 0;
        std::uint8_t qual_flag2 = 0;
        // Started and not yet finished.
        bool open = false;
    };
    const shot_state& current_shot() const { return shot; }

private:
    // Tests set up and observe the groups below through this; they define it.
    friend struct pointcloud_test_access;

    // The way a shot's and an echo's steps take. The plain way is the general
    // way's steps without those that plain_way rules out, whose tests are then
    // compiled out.
    enum class way : bool { general, plain };

    // What a shot's or an echo's steps test, as a step on way W finds it: on
    // the plain way, what plain_way stands for. First the rare ways.
    template <way W>
    bool synced_time_on() const
    {
        return W == way::general && use_synced_time;
    }
    template <way W>
    bool echo_filter_on() const
    {
        return W == way::general && filter.on;
    }
    template <way W>
    bool mta_on() const
    {
        return W == way::general && mta.enabled;
    }
    // Whether a shot is open: always on the plain way, as plain_way is noted
    // by a shot start and only packets of the general way end a shot.
    template <way W>
    bool shot_open() const
    {
        return W == way::plain || shot.open;
    }
    // Whether the correction table `table` is loaded.
    template <way W, class Table>
    static bool table_in_use(const Table& table)
    {
        return W == way::general && !table.empty();
    }

    // Shot times decide which targets are reported only through synchronised
    // time; a consumer that takes counter times and only counts targets, or
    // reads no target's details, converts no shot counter (nor hears of a lost
    // synchronisation from one). Converting raises nothing.
    template <way W, class Reporter>
    bool times_wanted(const Reporter& reporter) const
    {
        return (reporter.reads.beams && reporter.reads.details) || synced_time_on<W>();
    }

    // The first measurement packet runs the parameter check and applies the
    // parameter set, once per engine. Every shot asks, so the test is inline.
    void start_measurement()
    {
        if (!flow.measurement_started) [[unlikely]]
            begin_measurement();
    }
    void begin_measurement();

    void add_to_crc_runs(const packet_id& current, const packet_frame& frame);

    // deliver_common's work for a packet of common type Type: its whole walk,
    // or false, having done nothing. On the plain way it needs no test of
    // what plain_way stands for; the general way is out of line, so that the
    // plain way saves no registers for it.
    template <packet_index Type, class Consumer>
    bool deliver_walk(Consumer& self, const std::uint32_t* body, const std::uint32_t* end);
    template <packet_index Type, class Consumer>
    [[gnu::noinline]] bool deliver_walk_generally(Consumer& self, const std::uint32_t* body,
                                                  const std::uint32_t* end);
    // Every step of the walk of a packet of common type Type, as dispatch
    // delivers them, on way W.
    template <way W, packet_index Type, class Consumer>
    void take_walk(Consumer& self, const std::uint32_t* body, const std::uint32_t* end);
    // Whether every step of a packet of type Type is wanted.
    template <packet_index Type>
    bool walk_wanted() const
    {
        static constexpr catalogue_walk walk = walk_from(Type);
        return [this]<std::size_t... K>(std::index_sequence<K...>) {
            return (... && wanted[static_cast<std::size_t>(walk.indices[K])]);
        }(std::make_index_sequence<walk.steps>{});
    }
    // The engine's work for step I of a common packet type's walk on way W,
    // reporting to `reporter`: the engine's handler of I with the engine as
    // reporter, and deliver_common's step with the final consumer. Defined in
    // pointcloud/inline_handlers.hpp.
    template <way W, packet_index I, class Reporter>
    void common_step(Reporter& reporter, const packet_view_t<I>& view);

    // The shot's work, in pointcloud/shot_work.hpp: `reporter` is the object
    // whose on_target, on_shot_started and on_shot_finished are called, this
    // engine itself or, past the general dispatch, this engine as its final
    // class.
    template <way W, class Reporter>
    void start_shot(Reporter& reporter, std::uint32_t counter);
    // The two halves of start_shot: the previous shot ends (measurement start,
    // notch gate of the new counts; on the general way, plain_way is noted),
    // then the new one opens at its counter.
    template <way W, class Reporter>
    void end_previous_shot(Reporter& reporter);
    template <way W, class Reporter>
    void open_shot(Reporter& reporter, std::uint32_t counter);
    // What plain_way notes, as the state stands.
    template <class Reporter>
    bool plain_way_holds(const Reporter& reporter) const;
    void start_shot_hr(std::uint64_t counter);
    // The shot's time from its counter, when a shot's time is read.
    void shot_time_of(std::uint32_t counter)
    {
        if (times_wanted<way::general>(*this))
            convert_shot_time(counter);
    }
    void convert_shot_time(std::uint32_t counter);
    void shot_time_hr_of(std::uint64_t counter);
    // Takes a conversion of clocks.shot_sync that started with the clock synchronised
    // or not.
    void take_shot_time(std::pair<double, double> times, bool was_synchronised);
    // The shot fields from an emission of the ring.
    void take_emission(const emission_record& emission);
    // The model of the current channel.
    scanmech& channel_model()
    {
        const std::vector<scanmech*>& models = channels.channel_models;
        if (models.empty())
            return channels.default_model;
        // Most scans have one model; a division costs a shot more than the test.
        if (models.size() == 1)
            return *models.front();
        return *models[static_cast<std::uint32_t>(shot.channel) % models.size()];
    }
    // The shot's channel; then, unless beams are not read, its beam.
    template <class Reporter>
    void set_beam(const Reporter& reporter)
    {
        shot.channel = shot.segment_channel;
        if (reporter.reads.beams)
            compute_shot_beam();
    }
    // Runs the channel's model on the current counts and takes its beam;
    // defined in pointcloud/shot_work.hpp.
    void compute_shot_beam();
    void finish_shot();
    template <way W, class Reporter>
    void finish_shot(Reporter& reporter);
    // finish_shot's steps: the targets of a shot without the echo filter, then
    // the shot's close.
    template <class Reporter>
    void report_shot_targets(Reporter& reporter);
    template <class Reporter>
    void close_shot(Reporter& reporter);
    // finish_shot's rarer ways, out of line. With synchronised time: whether
    // the shot ending now is reported.
    bool synchronised_shot_to_report();
    // With the echo filter on: the shot's targets, filtered, one by one.
    template <class Reporter>
    void report_filtered_targets(Reporter& reporter);
    // Marks the dropped targets of the shot.
    void drop_filtered_targets();
    // Moves the shot's targets aside, so that they can be reported one by one.
    std::vector<target>& keep_filtered_targets();
    // The beam and time of the newest emission, after echoes took older ones.
    void take_newest_emission();
    void add_pseudo_target(double range);

    // The record at targets[target_count], as it was left.
    target& next_record();
    // A fresh record at targets[target_count].
    target& fresh_target();
    // next_record's rare path, kept out of line so that the common one stays
    // a few instructions: the record list grows by one fresh record.
    [[gnu::cold, gnu::noinline]] target& grow_targets();
    // The shot's time, facet, channel and value on a target, which then counts.
    void complete_target(target& t);
    // Reports the previous target of the shot when targets are streamed.
    template <way W, class Reporter>
    void stream_previous_target(Reporter& reporter);
    // Its report, once neither the echo filter nor an unsynchronised clock
    // holds the target back.
    template <class Reporter>
    void report_previous_target(Reporter& reporter);
    // Whether the shot's notch gate drops an echo of these counts (range and
    // amplitude in the packets' units).
    bool notch_gated(std::int32_t range_count, std::uint16_t amplitude_count) const;
    // An echo's target from its fields: `echo` has range_count(), amplitude(),
    // reflectance(), flags() and deviation(), as an echo packet's view has.
    // Each is read only where it is used, so an echo that is only counted
    // reads two.
    template <way W, class Reporter, class Echo>
    void add_echo(Reporter& reporter, const Echo& echo);
    // add_echo's work for an echo whose target is read. On the plain way its
    // steps look no table up and search no zone, so it keeps few values
    // across its calls and is inline; the general way's is out of line, so
    // that the plain way saves no registers for it.
    template <way W, class Reporter, class Echo>
    [[gnu::always_inline]] void add_measured_echo(Reporter& reporter, std::int32_t range_count,
                                                  std::uint16_t amplitude_count, const Echo& echo);
    template <class Reporter, class Echo>
    [[gnu::noinline]] void add_measured_echo_generally(Reporter& reporter,
                                                       std::int32_t range_count,
                                                       std::uint16_t amplitude_count,
                                                       const Echo& echo)
    {
        add_measured_echo<way::general>(reporter, range_count, amplitude_count, echo);
    }
    // The beam and time of the emission `zone` shots back, if the ring holds it.
    void take_emission_of_zone(std::uint16_t zone);
    void add_simple_echo(std::int32_t range_count, std::uint16_t amplitude_count, bool sw_echo);
    // The steps of add_measured_echo. The echo's range in metres: amplitude
    // walk, unit and offset.
    template <way W>
    double walk_corrected_range(std::int32_t range_count, std::uint16_t amplitude_count) const;
    // The emission an echo at `range` belongs to (its zone) and the distance
    // light travelled since the newest one; false when no emission's gate
    // takes the echo.
    bool find_mta_zone(double range, std::uint16_t& zone, double& offset) const;
    // The range with the near-range correction.
    template <way W>
    double near_range_corrected(double range) const;
    // The target's reflectance for an echo's reflectance count at `range`.
    template <way W>
    float reflectance_at(double range, std::int16_t r) const;
    // The reflectance with the atmosphere's attenuation over `distance`.
    float attenuated_reflectance(double distance, float reflectance) const;
    // A later target of a consumer that keeps only the first of a shot: its
    // range and amplitude.
    void keep_later_target(double range, float amplitude);
    // The echo's range and amplitude on its target, and the echo's other
    // fields when `reporter` reads details.
    template <class Reporter, class Echo>
    void take_echo_fields(const Reporter& reporter, target& t, double range, std::uint16_t zone,
                          float amplitude, const Echo& echo);
    // The target's place along the current beam.
    void place_target(target& t, double range);

    // Every shot selects its notch gate; without angle tables it is the static
    // gate, whose inputs change only with configuration packets.
    void select_notch_gate()
    {
        if (notch.static_gate_selected)
            return;
        if (notch.mode == 1 || notch.mode == 2)
            return select_counted_notch_gate();
        select_static_notch_gate();
        notch.static_gate_selected = true;
    }
    void select_counted_notch_gate();
    void select_static_notch_gate()
    {
        const static_notch_gate& gate = notch.static_gate;
        if (!(gate.range_low == notch.range_low && gate.range_high == notch.range_high &&
              gate.ampl == notch.ampl && gate.range_unit == units.range_unit &&
              gate.ampl_unit == units.ampl_unit)) [[unlikely]]
            make_static_notch_gate();
        notch.gate_low = gate.low;
        notch.gate_high = gate.high;
        notch.gate_ampl = gate.gate_ampl;
    }
    // Remakes the static gate from the current values.
    [[gnu::noinline]] void make_static_notch_gate();
    // The default on_target's work.
    void write_csv_target(echo_kind kind);
    void set_mta_settings(std::uint8_t zone, float low, float high, float range);
    void configure_clocks();
    // One pulse-per-second observation for all three clocks.
    template <class Observe, class Counter, class Time>
    void add_observation(Observe observe, Counter counter, Time time);


    // Units of the packets' fields, seconds and metres per count.
    struct unit_settings {
        double range_unit = 1.0;
        double time_unit = 0.001;
        double time_hr_unit = 1e-6;
        double systime_unit = 1e-7;
        double systime_hr_unit = 1.9073486328125e-13;
        std::int32_t systime_hr_bits = 49;
        double ampl_unit = 0.01;
        double refl_unit = 0.01;
        double utc_direction_unit = std::numeric_limits<double>::quiet_NaN();
        double utc_origin_unit = std::numeric_limits<double>::quiet_NaN();
        double utc_time_unit = std::numeric_limits<double>::quiet_NaN();
        double sampling_time = std::numeric_limits<double>::quiet_NaN();
    };

    // The clocks that turn counters into times: shots, counter and pulse
    // observations, gap data.
    struct clock_set {
        time_sync shot_sync;
        time_sync aux_sync;
        time_sync gap_sync;
        // The next counter_sync also starts the shot and gap clocks' tracking.
        bool prime = true;
        bool first_synced_shot_skipped = false;
    };

    struct atmosphere_settings {
        double group_velocity = 3.0e8;
        double attenuation = 0;
        double pressure = std::numeric_limits<double>::quiet_NaN();
        double pressure_sl = std::numeric_limits<double>::quiet_NaN();
        double rel_humidity = std::numeric_limits<double>::quiet_NaN();
        double rng_scale = std::numeric_limits<double>::quiet_NaN();
        double temperature = std::numeric_limits<double>::quiet_NaN();
        double wavelength = std::numeric_limits<double>::quiet_NaN();
    };

    // Corrections of an echo's range and reflectance.
    struct range_corrections {
        double delta_rg = 0;
        std::vector<std::int32_t> arange;
        float arange_delta = 0;
        std::vector<float> nrange;
        float nrange_delta = 0;
        std::vector<float> refltab;
        float refltab_delta = 0;
        std::map<std::uint32_t, std::vector<std::pair<double, double>>> calib_tables;
    };

    // The static notch gate and the values it was made from.
    struct static_notch_gate {
        float range_low = std::numeric_limits<float>::quiet_NaN(); // matches no value
        float range_high = 0;
        float ampl = 0;
        double range_unit = 0;
        double ampl_unit = 0;
        std::int32_t low = 0;
        std::int32_t high = 0;
        std::uint16_t gate_ampl = 0;
    };

    // The notch filter and the gate of the current shot: an echo inside the
    // gate and not above its amplitude is dropped.
    struct notch_filter {
        float range_low = 0;
        float range_high = 0;
        float ampl = 0;
        // How the angle tables are made from the calibration tables: offsets
        // and scales of the notch's value, half width and amplitude.
        std::array<double, 5> mod_params{0.0, 0.1, 8.0, 1.0, 4.0};
        // 0 static, 1 by line count, 2 by frame count.
        std::int32_t mode = 0;
        std::vector<std::int32_t> low_table;
        std::vector<std::int32_t> high_table;
        std::vector<std::uint16_t> ampl_table;
        std::int32_t gate_low = 0;
        std::int32_t gate_high = std::numeric_limits<std::int32_t>::max();
        std::uint16_t gate_ampl = 0xffff;
        static_notch_gate static_gate;
        // The shot gate holds the static gate, selected since the last packet
        // of the general way, the only way by which its inputs or the mode
        // change: until the next one, a shot need not select it again.
        bool static_gate_selected = false;
    };

    // Multiple-time-around processing. Its special members are defined where
    // the ring is complete (config.cpp); a fresh group's ring is empty, with
    // room for one emission.
    struct mta_settings {
        mta_settings();
        mta_settings& operator=(mta_settings&&) noexcept;
        ~mta_settings();
        bool enabled = false;
        std::uint32_t zone_setting = 0;
        double gate_low = 0;
        double gate_high = 0;
        double unambiguous_range = 10000.0;
        // The emissions that echoes may still belong to; mta_settings packets
        // size it. Reached only with MTA on, so the pointer costs a shot nothing.
        std::unique_ptr<emission_ring> ring;
    };

    // The echo filter: the built-in tables (one row per amplitude class) or
    // the dynamic trigger, and the scratch a filtered shot reuses.
    struct echo_filter {
        bool on = false;
        bool use_dynamic_trigger = false;
        float dyntrig_offset = 0;
        float dyntrig_scale = 0;
        std::vector<float> thra1;
        std::vector<float> del1;
        std::vector<float> dec1;
        std::vector<float> thra2;
        std::vector<float> del2;
        std::vector<float> dec2;
        // The six built-in tables, in the order above.
        std::array<std::vector<float>*, 6> tables()
        {
            return {&thra1, &del1, &dec1, &thra2, &del2, &dec2};
        }
        std::array<const std::vector<float>*, 6> tables() const
        {
            return {&thra1, &del1, &dec1, &thra2, &del2, &dec2};
        }
        scanlib::dynamic_trigger dynamic_trigger;
        // Which of the shot's targets the filter drops, reused from shot to shot.
        std::vector<bool> drop_mask;
        // The filtered shot's targets while they are handed out one by one.
        std::vector<target> filtered_targets;
    };

    struct pulse_modulation {
        std::uint32_t pulse_num_mod_ampl = 1;
        std::uint32_t pulse_code_phase_mode = 0;
        std::uint32_t pulse_phase_step = 0;
        std::vector<double> intervals;
    };

    // The instrument's identity texts.
    struct identity_texts {
        std::string serial;
        std::string type_id;
        std::string build;
        std::string ident;
    };

    // The model of a stream without geometry, every model built and the
    // current model of each channel. The models write the beam of `shot`.
    struct channel_set {
        channel_set(vector3* beam_origin, vector3* beam_direction)
            : default_model(beam_origin, beam_direction)
        {
        }
        scanmech default_model;
        // Every model built; the last one is the current model.
        std::vector<std::shared_ptr<scanmech>> models;
        // The current model of each channel, one of `models`.
        std::vector<scanmech*> channel_models;
        std::uint32_t facet_count = 1;
        // Back to no model; the default model stays as it is.
        void reset()
        {
            models.clear();
            channel_models.clear();
            facet_count = 1;
        }
    };

    // Checksums over runs of packets.
    struct checksum_runs {
        crc_channels checkers;
        // Set once a crc32_header has opened a run.
        bool runs_opened = false;
    };

    // The "pointcloud" parameter set, kept from the scan for measurement
    // start. Its special members are defined where the tree is complete
    // (parameters.cpp); a fresh group holds an empty set.
    struct parameter_set {
        parameter_set();
        ~parameter_set();
        std::unique_ptr<parameter_tree> kept;
    };

    // Where the engine stands in the stream.
    struct stream_flow {
        bool measurement_started = false;
        // Noted by the last shot start of the general way (plain_way_holds)
        // and cleared by dispatch, the only way by which anything it stands
        // for changes: until the next packet of the general way, shots and
        // echoes of the common packets' way take the plain way. It stands
        // for: a shot open, a static notch gate selected, no synchronised
        // time, no echo filter, no multiple time around, no correction table
        // for an echo that is measured, no checksum run open and every step
        // of the common packets wanted.
        bool plain_way = false;
    };

    // The default on_target's text, besides the stream it writes to.
    struct csv_report {
        // Settled with the first target, also without a stream.
        bool header_written = false;
    };

    // Restores the defaults of what the scan's packets set, one group at a
    // time; the correction tables, the identity texts, the clocks and the
    // parameter set keep what they hold, and flow and csv, which follow the
    // engine's own course through the stream, are left as they are. Only the
    // constructor runs it.
    void reset();

    const bool use_synced_time;
    unit_settings units;
    clock_set clocks;
    atmosphere_settings atmosphere;
    range_corrections corrections;
    notch_filter notch;
    mta_settings mta;
    echo_filter filter;
    pulse_modulation modulation;
    identity_texts identity;
    shot_state shot;
    // Declared after the beam it writes into.
    channel_set channels{&shot.beam_origin, &shot.beam_direction};
    checksum_runs checksums;
    parameter_set parameters;
    stream_flow flow;
    csv_report csv;
};

} // namespace scanlib
