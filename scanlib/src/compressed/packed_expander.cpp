/*
 * Expands packed keys, packed frames and shot-echo streams into plain shot and echo records, which
 * it hands to a packed_sink, and composes the plain packet bodies for those records. A key loads
 * absolute values into a running accumulator and a frame adds differences to it. Each result is
 * queued, and emission pairs every queued shot with as many following echoes as its echo count
 * names. When the echoes run out, emission stops and resumes on a later call through
 * pending_echoes_. A shot key that follows echo data empties the queues, and shot frames do
 * nothing until a shot key has been seen. Streams are decoded one sub-package at a time against
 * running state kept per version, and each result is delivered at once without queuing.
 */
#include "compressed/packed_expander.hpp"

#include "bitfield.hpp"
#include "packets/views.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace scanlib {

namespace {

// A field at a 64-bit bit position of a body; sequences can pass bit 2^32 long
// before their element index does. Used for the sub-packages of shot-echo streams,
// which are not packet layouts.
template <unsigned N, bool Signed = false>
inline bits_container_t<N, Signed> stream_field(const std::uint32_t* body,
                                                std::uint64_t bit) noexcept
{
    // Splits the 64-bit position into a word offset and a bit within that word, so get_bits only
    // ever gets a position below 32. For example, bit 74 becomes word 2, bit 10.
    return get_bits<N, Signed>(body + (bit >> 5), static_cast<std::uint32_t>(bit & 31u));
}

// Keys and frames are read, and plain packets written, where the layout table puts
// their fields: a fixed field from the body start, an element field from the start
// of element i, each through its view's <name>_field type.
inline field_cursor body_start(const std::uint32_t* body) noexcept
{
    // Fixed fields are measured from bit 0 of the first body word.
    return {body, 0};
}

template <class View>
inline field_cursor element_start(const std::uint32_t* body, std::uint64_t i) noexcept
{
    // element_bit(i) is measured from the body start. It is split the same way as in stream_field,
    // so the cursor's bit is always below 32.
    const std::uint64_t bit = View::element_bit(i);
    return {body + (bit >> 5), static_cast<std::uint32_t>(bit & 31u)};
}

std::uint64_t body_bits(const std::uint32_t* body, const std::uint32_t* end) noexcept
{
    // An end at or before the body counts as zero bits, so the checks below fail instead of
    // wrapping on a negative difference. For example, 3 words give 96 bits.
    return end > body ? static_cast<std::uint64_t>(end - body) * 32u : 0u;
}

[[noreturn]] void throw_packet_error(const char* packet, const char* problem)
{
    // The message names the handler the packet arrived through, in the form
    // compressed_packets::on_<packet>: <problem>.
    throw std::runtime_error(std::string("compressed_packets::on_") + packet + ": " + problem);
}

template <class View>
void require_fixed(const std::uint32_t* body, const std::uint32_t* end, const char* packet)
{
    // A key has no elements, so only its fixed part has to fit.
    if (body_bits(body, end) < View::fixed_bits)
        throw_packet_error(packet, "truncated packet");
}

template <class View>
void require_elements(const std::uint32_t* body, const std::uint32_t* end, std::uint64_t count,
                      const char* packet)
{
    const std::uint64_t bits = body_bits(body, end);
    // The count is tested by dividing, not by multiplying it by element_bits, so a huge count
    // cannot overflow. The first test keeps the subtraction from wrapping. For example, 200 bits
    // with a 64-bit fixed part and 32-bit elements leave room for 4 elements, so a count of 5
    // throws.
    if (bits < View::fixed_bits || count > (bits - View::fixed_bits) / View::element_bits)
        throw_packet_error(packet, "sequence runs past the packet end");
}

// Adds a signed difference to an unsigned running value, wrapping at its width.
template <typename U, typename S>
inline void add_wrapping(U& value, S delta) noexcept
{
    // The difference is converted to U modulo its width, and the sum is truncated back to U. For
    // example, a uint16_t value of 5 with a delta of -7 gives 65534.
    value = static_cast<U>(value + static_cast<U>(delta));
}

} // namespace

// --- Plain packet bodies -----------------------------------------------------

// The running values are held unsigned; a signed field takes their bit pattern.

void write_echo(const echo_record& echo, std::uint32_t* body) noexcept
{
    using view = packet_view_t<catalogue_index::echo>;
    // Each running value is cast to its field's value_type. A signed field thus receives the low
    // bits of the unsigned accumulator.
    view::put_range_count(body,
                          static_cast<view::range_count_field::value_type>(echo.range_count));
    view::put_amplitude(body, static_cast<view::amplitude_field::value_type>(echo.amplitude));
    view::put_reflectance(body, static_cast<view::reflectance_field::value_type>(echo.reflectance));
    view::put_flags(body, static_cast<view::flags_field::value_type>(echo.flags));
    view::put_deviation(body, static_cast<view::deviation_field::value_type>(echo.deviation));
}

void write_laser_shot_2angles(const shot_record& shot, std::uint32_t* body) noexcept
{
    using view = laser_shot_2angles_view;
    // The shot's echo_count is not written. It only tells emission how many echoes to deliver
    // after the shot.
    view::put_counter(body, shot.counter);
    view::put_line_count(body, shot.line_count);
    view::put_frame_count(body, shot.frame_count);
}

void write_laser_shot_2angles_rad(const rad_shot_record& shot, std::uint32_t* body) noexcept
{
    using view = laser_shot_2angles_rad_view;
    view::put_counter(body, shot.counter);
    view::put_line_count(body, shot.line_count);
    view::put_frame_count(body, shot.frame_count);
    view::put_shot_value(body, shot.shot_value);
}

void write_laser_shot_2angles_hr(const hr_shot_record& shot, std::uint32_t* body) noexcept
{
    // The bits between the counter and the line count belong to no field and are
    // left as they are.
    using view = laser_shot_2angles_hr_view;
    view::put_counter(body, shot.counter);
    view::put_line_count(body, shot.line_count);
    view::put_frame_count(body, shot.frame_count);
}

std::size_t write_channel_header(const channel_header_record& header, std::uint32_t* body) noexcept
{
    using view = sbl_dg_channel_header_1_view;
    static_assert(view::element_bits == 32, "one word per entry");
    view::put_shot_counter(body, header.shot_counter);
    view::put_unread_2(body, header.unread_2);
    view::put_unread_3(body, header.unread_3);
    view::put_unread_4(body, header.unread_4);
    // The count is clamped to the entry array's length, so a larger recorded count writes no entry
    // beyond it.
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(header.count, header.entries.size()));
    for (std::size_t i = 0; i < count; ++i) {
        view::put_channel(body, i, header.entries[i].channel);
        view::put_unread_e2(body, i, header.entries[i].unread_e2);
        view::put_unread_e3(body, i, header.entries[i].unread_e3);
    }
    // The returned length covers the fixed words plus one word per entry written. The caller sizes
    // the rebuilt view from it.
    return view::fixed_words + count;
}

std::size_t write_channel_data(const channel_data_record& data, std::uint32_t* body) noexcept
{
    using view = sbl_dg_channel_data_view;
    static_assert(view::fixed_bits == 32 && view::element_bits == 32,
                  "the samples are the words after the fixed word");
    view::put_unread_1(body, data.unread_1);
    view::put_channel(body, data.channel);
    view::put_unread_3(body, data.unread_3);
    view::put_unread_4(body, data.unread_4);
    // The count is not clamped here. From a stream it is a 10-bit field, so it is at most 1023.
    const std::size_t count = static_cast<std::size_t>(data.count);
    if (count != 0)
        std::copy_n(data.samples, count, body + view::fixed_words);
    return view::fixed_words + count;
}

// --- Keys and frames ---------------------------------------------------------

packed_expander::packed_expander(packed_sink& sink, bool skip_channel_blocks) noexcept
    : sink_(sink), skip_channel_blocks_(skip_channel_blocks)
{
}

// Checks that the key fits, then loads every echo field from the key as an absolute value. It then
// queues one echo and tries emission for the key's family.
template <class Key>
void packed_expander::echo_key(const std::uint32_t* body, const std::uint32_t* end,
                               const char* what, family f)
{
    require_fixed<Key>(body, end, what);
    // Marks echo data as seen, so that a later shot key empties the queues before starting over.
    echo_data_since_key_ = true;
    const Key k = make_view<Key>(body, nullptr, true);
    echo_acc_.range_count = static_cast<std::uint32_t>(k.range_count());
    echo_acc_.amplitude = k.amplitude();
    // A relative key holds the reflectance less the amplitude.
    if constexpr (requires { k.reflectance_minus_amplitude(); }) {
        // For example, an amplitude of 100 with a stored difference of 20 gives a reflectance of
        // 120. A stored 65530 gives 94, because the sum wraps at 16 bits.
        echo_acc_.reflectance = static_cast<std::uint16_t>(k.reflectance_minus_amplitude());
        add_wrapping(echo_acc_.reflectance, echo_acc_.amplitude);
    } else {
        echo_acc_.reflectance = static_cast<std::uint16_t>(k.reflectance());
    }
    echo_acc_.flags = k.flags();
    echo_acc_.deviation = k.deviation();
    queue_echo();
    // The narrow family emits through the plain and rad shot queues, the wide family through the
    // hr queue. Both share the echo queue.
    if (f == family::narrow)
        emit_pending();
    else
        emit_pending_hr();
}

void packed_expander::packed_key_echo(const std::uint32_t* body, const std::uint32_t* end)
{
    echo_key<packet_view_t<catalogue_index::packed_key_echo>>(body, end, "packed_key_echo",
                                                               family::narrow);
}

void packed_expander::packed_key_echo_hr(const std::uint32_t* body, const std::uint32_t* end)
{
    echo_key<packet_view_t<catalogue_index::packed_key_echo_hr>>(body, end, "packed_key_echo_hr",
                                                                  family::wide);
}

void packed_expander::packed_key_echo_hr_1(const std::uint32_t* body, const std::uint32_t* end)
{
    echo_key<packet_view_t<catalogue_index::packed_key_echo_hr_1>>(
        body, end, "packed_key_echo_hr_1", family::wide);
}

// A shot key that follows echo data starts over: whatever is still queued
// belongs to shots that will never be completed.
void packed_expander::begin_shot_key()
{
    // Echoes already queued can belong only to shots of the earlier key, so everything still
    // waiting is dropped.
    if (echo_data_since_key_) {
        echo_queue_.clear();
        shot_queue_.clear();
        rad_shot_queue_.clear();
        hr_shot_queue_.clear();
        // Resetting the owed count keeps a discarded shot from claiming the new key's echoes.
        pending_echoes_ = 0;
        echo_data_since_key_ = false;
    }
    // No code here clears this flag. Once set, shot frames are accepted and emission runs.
    shot_key_seen_ = true;
}

void packed_expander::packed_key_laser_shot_2angles(const std::uint32_t* body,
                                                    const std::uint32_t* end)
{
    using key = packed_key_laser_shot_2angles_view;
    require_fixed<key>(body, end, "packed_key_laser_shot_2angles");
    begin_shot_key();
    const key k = make_packed_key_laser_shot_2angles_view(body);
    // The accumulator keeps an echo_count of 0. Only the queued copy carries the key's echo count,
    // which frames likewise set on their own copies.
    shot_acc_ = {k.counter(), k.line_count(), k.frame_count(), 0};
    shot_record queued = shot_acc_;
    queued.echo_count = k.echo_count();
    shot_queue_.push(queued);
    // Emission may first finish echoes owed by an earlier shot, then deliver this one.
    emit_pending();
}

void packed_expander::packed_key_laser_shot_2angles_rad(const std::uint32_t* body,
                                                        const std::uint32_t* end)
{
    using key = packed_key_laser_shot_2angles_rad_view;
    require_fixed<key>(body, end, "packed_key_laser_shot_2angles_rad");
    begin_shot_key();
    const key k = make_packed_key_laser_shot_2angles_rad_view(body);
    // Unlike the plain key, the rad key also sets the shot value.
    rad_acc_ = {k.counter(), k.line_count(), k.frame_count(), k.shot_value(), 0};
    rad_shot_record queued = rad_acc_;
    queued.echo_count = k.echo_count();
    rad_shot_queue_.push(queued);
    emit_pending();
}

void packed_expander::packed_key_laser_shot_2angles_hr(const std::uint32_t* body,
                                                       const std::uint32_t* end)
{
    using key = packed_key_laser_shot_2angles_hr_view;
    require_fixed<key>(body, end, "packed_key_laser_shot_2angles_hr");
    begin_shot_key();
    const key k = make_packed_key_laser_shot_2angles_hr_view(body);
    hr_acc_ = {k.counter(), k.line_count(), k.frame_count(), 0};
    hr_shot_record queued = hr_acc_;
    queued.echo_count = k.echo_count();
    hr_shot_queue_.push(queued);
    // Hr shots pair with echoes through the hr queue only.
    emit_pending_hr();
}

void packed_expander::queue_echo()
{
    // The queue stores a copy, so later steps of echo_acc_ do not change it.
    echo_queue_.push(echo_acc_);
}

namespace {

// Echo frame element i: signed differences of range, amplitude and reflectance, new
// flags, a difference of the deviation.
template <class View>
void step_echo(echo_record& acc, const std::uint32_t* body, std::uint64_t i) noexcept
{
    // Each element's differences are added to the previous echo's values, so echo i builds on echo
    // i - 1.
    const field_cursor e = element_start<View>(body, i);
    add_wrapping(acc.range_count, View::range_count_delta_field::get(e));
    add_wrapping(acc.amplitude, View::amplitude_delta_field::get(e));
    add_wrapping(acc.reflectance, View::reflectance_delta_field::get(e));
    // Flags are replaced, not accumulated.
    acc.flags = View::flags_field::get(e);
    add_wrapping(acc.deviation, View::deviation_delta_field::get(e));
}

// Here the reflectance moves with the amplitude plus a difference of its own.
void step_echo_hr_1(echo_record& acc, const std::uint32_t* body, std::uint64_t i) noexcept
{
    using view = packed_frame_echo_hr_1_view;
    const field_cursor e = element_start<view>(body, i);
    // The amplitude difference is read once because it moves both amplitude and reflectance.
    const std::int32_t d = view::amplitude_delta_field::get(e);
    add_wrapping(acc.range_count, view::range_count_delta_field::get(e));
    add_wrapping(acc.amplitude, d);
    // The sum is formed in int before wrapping. For example, an amplitude delta of 3 with an own
    // delta of -1 moves the reflectance by 2.
    add_wrapping(acc.reflectance, d + view::reflectance_minus_amplitude_delta_field::get(e));
    acc.flags = view::flags_field::get(e);
    add_wrapping(acc.deviation, view::deviation_delta_field::get(e));
}

// The 32-bit family ends a shot frame early with an element whose counter step is
// -2.
constexpr int frame_terminator = -2;

} // namespace

// Checks that all count elements fit, then steps echo_acc_ once per element and queues each
// result. Unlike shot frames, it does not wait for a shot key: echoes queue up, and emission holds
// them until shots claim them.
template <class View>
void packed_expander::echo_frame(const std::uint32_t* body, std::uint64_t count,
                                 const std::uint32_t* end, const char* what, echo_step step,
                                 family f)
{
    // The length check comes before any step, so a refused frame changes no running value.
    require_elements<View>(body, end, count, what);
    echo_data_since_key_ = true;
    for (std::uint64_t i = 0; i < count; ++i) {
        step(echo_acc_, body, i);
        queue_echo();
    }
    if (f == family::narrow)
        emit_pending();
    else
        emit_pending_hr();
}

void packed_expander::packed_frame_echo(const std::uint32_t* body, std::uint64_t count,
                                        const std::uint32_t* end)
{
    echo_frame<packed_frame_echo_view>(body, count, end, "packed_frame_echo",
                                       step_echo<packed_frame_echo_view>, family::narrow);
}

void packed_expander::packed_frame_echo_hr(const std::uint32_t* body, std::uint64_t count,
                                           const std::uint32_t* end)
{
    echo_frame<packed_frame_echo_hr_view>(body, count, end, "packed_frame_echo_hr",
                                          step_echo<packed_frame_echo_hr_view>, family::wide);
}

void packed_expander::packed_frame_echo_hr_1(const std::uint32_t* body, std::uint64_t count,
                                             const std::uint32_t* end)
{
    echo_frame<packed_frame_echo_hr_1_view>(body, count, end, "packed_frame_echo_hr_1",
                                            step_echo_hr_1, family::wide);
}

// The plain and the rad shot frame differ only in the rad shot's shot value, which
// widens the fixed part by 16 bits and every element to 32 bits.
template <typename Record>
void packed_expander::narrow_shot_frame(Record& acc, record_queue<Record>& queue,
                                        const std::uint32_t* body, std::uint64_t count,
                                        const std::uint32_t* end, const char* what)
{
    // The record type alone selects the layout and whether shot values are read.
    constexpr bool rad = std::is_same_v<Record, rad_shot_record>;
    using view = std::conditional_t<rad, packed_frame_laser_shot_2angles_rad_view,
                                    packed_frame_laser_shot_2angles_view>;
    // Before any shot key the accumulator holds no base. The frame is dropped without a length
    // check and without queuing anything.
    if (!shot_key_seen_)
        return;
    require_elements<view>(body, end, count, what);
    // The frame's base differences: the first shot moves by them alone, and each element adds its
    // own extra difference to them.
    const std::uint32_t dt = view::counter_delta_field::get(body_start(body));
    const std::int16_t da = view::line_count_delta_field::get(body_start(body));
    const std::int16_t db = view::frame_count_delta_field::get(body_start(body));

    add_wrapping(acc.counter, dt);
    add_wrapping(acc.line_count, da);
    add_wrapping(acc.frame_count, db);
    if constexpr (rad)
        acc.shot_value = view::first_shot_value_field::get(body_start(body));
    // The first shot of the frame is queued with the fixed part's echo count.
    Record queued = acc;
    queued.echo_count = view::first_echo_count_field::get(body_start(body));
    queue.push(queued);

    for (std::uint64_t i = 0; i < count; ++i) {
        const field_cursor e = element_start<view>(body, i);
        // The terminator is tested before the element changes anything, so it and every later
        // element are ignored even though the length check counted them.
        const std::int8_t c1 = view::extra_counter_delta_field::get(e);
        if (c1 == frame_terminator)
            break;
        // The step is formed in 32 bits. For example, dt 1000 with c1 -3 gives 997, because the
        // cast turns -3 into 2^32 - 3 and the sum wraps.
        add_wrapping(acc.counter, dt + static_cast<std::uint32_t>(c1));
        // The sum is formed in int, then wraps at line_count's width.
        add_wrapping(acc.line_count, da + view::extra_line_count_delta_field::get(e));
        add_wrapping(acc.frame_count, db + view::extra_frame_count_delta_field::get(e));
        // Every element carries its shot's own shot value.
        if constexpr (rad)
            acc.shot_value = view::shot_value_field::get(e);
        queued = acc;
        queued.echo_count = view::echo_count_field::get(e);
        queue.push(queued);
    }
    // Only the narrow queues are emitted, whichever record type was used.
    emit_pending();
}

void packed_expander::packed_frame_laser_shot_2angles(const std::uint32_t* body,
                                                      std::uint64_t count,
                                                      const std::uint32_t* end)
{
    narrow_shot_frame(shot_acc_, shot_queue_, body, count, end,
                      "packed_frame_laser_shot_2angles");
}

void packed_expander::packed_frame_laser_shot_2angles_rad(const std::uint32_t* body,
                                                          std::uint64_t count,
                                                          const std::uint32_t* end)
{
    narrow_shot_frame(rad_acc_, rad_shot_queue_, body, count, end,
                      "packed_frame_laser_shot_2angles_rad");
}

void packed_expander::packed_frame_laser_shot_2angles_hr(const std::uint32_t* body,
                                                         std::uint64_t count,
                                                         const std::uint32_t* end)
{
    using view = packed_frame_laser_shot_2angles_hr_view;
    if (!shot_key_seen_)
        return;
    // The hr frame has no terminator element. Every counted element yields a shot.
    require_elements<view>(body, end, count, "packed_frame_laser_shot_2angles_hr");
    const std::uint32_t dt = view::counter_delta_field::get(body_start(body));
    const std::int16_t da = view::line_count_delta_field::get(body_start(body));
    const std::int16_t db = view::frame_count_delta_field::get(body_start(body));

    // dt is unsigned, so it is added to the counter as a non-negative amount without wrapping at
    // 32 bits.
    hr_acc_.counter += dt;
    add_wrapping(hr_acc_.line_count, da);
    add_wrapping(hr_acc_.frame_count, db);
    hr_shot_record queued = hr_acc_;
    queued.echo_count = view::first_echo_count_field::get(body_start(body));
    hr_shot_queue_.push(queued);

    for (std::uint64_t i = 0; i < count; ++i) {
        // The counter's step is formed in 32 bits, then added to the 64-bit value.
        const field_cursor e = element_start<view>(body, i);
        const std::uint32_t step =
            dt + static_cast<std::uint32_t>(view::extra_counter_delta_field::get(e));
        // For example, dt 10 with an extra difference of -3 gives a step of 7.
        hr_acc_.counter += step;
        add_wrapping(hr_acc_.line_count, da + view::extra_line_count_delta_field::get(e));
        add_wrapping(hr_acc_.frame_count, db + view::extra_frame_count_delta_field::get(e));
        queued = hr_acc_;
        queued.echo_count = view::echo_count_field::get(e);
        hr_shot_queue_.push(queued);
    }
    emit_pending_hr();
}

// --- Emission ----------------------------------------------------------------

// Delivers the echoes the last shot still owes; false when they ran out first.
// A record leaves its queue only once its delivery has returned.
bool packed_expander::deliver_owed_echoes()
{
    // pending_echoes_ keeps what is still owed across calls. When it returns false, the next
    // emission resumes the same shot.
    while (pending_echoes_ > 0) {
        if (echo_queue_.empty())
            return false;
        const echo_record echo = echo_queue_.front();
        sink_.deliver_echo(echo);
        echo_queue_.pop();
        --pending_echoes_;
    }
    return true;
}

// Delivers a queue's shots in arrival order, each followed by the echoes it owns;
// false when the echoes ran out before a shot had all of its own.
template <typename Record>
bool packed_expander::deliver_shots(record_queue<Record>& queue,
                                    void (packed_sink::*deliver)(const Record&))
{
    // A shot waits behind an earlier shot whose echoes have not all arrived, so no echo is paired
    // with the wrong shot.
    while (!queue.empty()) {
        const Record shot = queue.front();
        (sink_.*deliver)(shot);
        // The owed count is set after the shot is delivered and before its echoes are, so the
        // echoes follow their shot.
        pending_echoes_ = shot.echo_count;
        queue.pop();
        if (!deliver_owed_echoes())
            return false;
    }
    return true;
}

void packed_expander::emit_pending()
{
    // The order matters. First the echoes owed to an earlier shot finish, then plain shots are
    // delivered, and rad shots only once the plain queue is empty. Each short-circuit stops at the
    // first shortfall.
    if (shot_key_seen_ && deliver_owed_echoes() &&
        deliver_shots(shot_queue_, &packed_sink::deliver_shot))
        deliver_shots(rad_shot_queue_, &packed_sink::deliver_rad_shot);
}

void packed_expander::emit_pending_hr()
{
    // The same as emit_pending for the hr queue. The owed count is shared with the narrow family.
    if (shot_key_seen_ && deliver_owed_echoes())
        deliver_shots(hr_shot_queue_, &packed_sink::deliver_hr_shot);
}

// --- Shot-echo streams -------------------------------------------------------

namespace {

// end stops the body's expansion without reading further words, and invalid makes it throw.
enum class subpackage {
    end,
    shot_key,
    full_shot_difference,
    short_shot_difference,
    echo_key,
    echo_difference,
    channel_header,
    channel_data,
    invalid
};

// The two formats carry the same sub-packages under different 3-bit codes.
constexpr subpackage v2_codes[8] = {
    subpackage::end,      subpackage::shot_key,        subpackage::full_shot_difference,
    subpackage::short_shot_difference, subpackage::echo_key, subpackage::echo_difference,
    subpackage::invalid,  subpackage::invalid};
// Version 3 has no end code: code 0 is a shot key, so a v3 body is read to its end. It adds
// channel header (code 5) and channel data (code 7).
constexpr subpackage v3_codes[8] = {
    subpackage::shot_key,        subpackage::full_shot_difference,
    subpackage::short_shot_difference, subpackage::echo_key,
    subpackage::echo_difference, subpackage::channel_header,
    subpackage::invalid,         subpackage::channel_data};

[[noreturn]] void throw_subpackage_error(const char* problem, int version, unsigned code,
                                         const std::string& detail = {})
{
    // The message reads <problem> subpackage v<version>: <code>, followed by the detail in
    // parentheses when one is given.
    std::string text = std::string(problem) + " subpackage v" + std::to_string(version) + ": " +
                       std::to_string(code);
    if (!detail.empty())
        text += " (" + detail + ")";
    throw std::runtime_error(text);
}

} // namespace

void packed_expander::packed_shot_echos_hr(const std::uint32_t* body, const std::uint32_t* end,
                                           bool cut_at_end)
{
    // Version 2 runs on state v2_ and the v2 code table.
    expand_stream(body, end, 2, cut_at_end);
}

void packed_expander::packed_shot_echos_sbl_hr(const std::uint32_t* body,
                                               const std::uint32_t* end, bool cut_at_end)
{
    // Version 3 runs on state v3_ and the v3 code table.
    expand_stream(body, end, 3, cut_at_end);
}

void packed_expander::deliver_stream_shot(stream_state& s, int version)
{
    // A new v3 shot has no header yet, so a channel-5 data block in it gets an implied one.
    sink_.deliver_hr_shot(s.shot);
    if (version == 3)
        s.header_since_shot = false;
}

// Every sub-package is a whole number of words, so each one starts at bit 0 of a
// word and its fields lie at fixed offsets from that word. The whole sub-package
// is checked against the body's end before any of it is used; one that does not
// fit ends the expansion when the body was cut off, else it is an error.
void packed_expander::expand_stream(const std::uint32_t* body, const std::uint32_t* end,
                                    int version, bool cut_at_end)
{
    // The state lives in the expander, not in a local, so a stream's running shot and echo carry
    // over into the next packet of the same version.
    stream_state& s = version == 2 ? v2_ : v3_;
    const subpackage* codes = version == 2 ? v2_codes : v3_codes;
    const std::uint32_t* p = body;
    while (p < end) {
        // The low three bits of a sub-package's first word give its kind, and its fields start at
        // bit 3.
        const unsigned code = p[0] & 7u;
        const auto left = static_cast<std::uint64_t>(end - p);
        // Returns true when the sub-package fits. For a cut body it returns false, and the caller
        // returns, so what was delivered before stays delivered. Otherwise it throws.
        const auto fits = [&](std::uint64_t words, const std::string& detail = {}) {
            if (left >= words)
                return true;
            if (cut_at_end)
                return false;
            throw_subpackage_error("Truncated", version, code, detail);
        };
        switch (codes[code]) {
        case subpackage::end:
            return;
        case subpackage::invalid:
            throw_subpackage_error("Unknown", version, code);
        case subpackage::shot_key:
            if (!fits(3))
                return;
            // Absolute values: a 49-bit counter at bit 3, a 22-bit line count at bit 52 (word 1,
            // bit 20) and a 22-bit frame count at bit 74 (word 2, bit 10). Together they end at
            // bit 96, three words.
            s.shot.counter = stream_field<49>(p, 3);
            s.shot.line_count = stream_field<22>(p, 52);
            s.shot.frame_count = stream_field<22>(p, 74);
            p += 3;
            deliver_stream_shot(s, version);
            break;
        case subpackage::full_shot_difference:
            if (!fits(2))
                return;
            // These differences are kept in the state because short differences reuse them as
            // their base.
            s.last_dt = stream_field<29>(p, 3);
            s.last_da = stream_field<16, true>(p, 32);
            s.last_db = stream_field<16, true>(p, 48);
            s.shot.counter += s.last_dt;
            add_wrapping(s.shot.line_count, s.last_da);
            add_wrapping(s.shot.frame_count, s.last_db);
            p += 2;
            deliver_stream_shot(s, version);
            break;
        case subpackage::short_shot_difference: {
            if (!fits(1))
                return;
            // The short difference does not update last_dt. For example, a last_dt of 500 with an
            // 18-bit difference of -2 gives a step of 498.
            const std::uint32_t step =
                s.last_dt + static_cast<std::uint32_t>(stream_field<18, true>(p, 3));
            s.shot.counter += step;
            // The base differences plus small signed corrections are formed in int, then wrap at
            // their fields' widths.
            add_wrapping(s.shot.line_count, s.last_da + stream_field<6, true>(p, 21));
            add_wrapping(s.shot.frame_count, s.last_db + stream_field<5, true>(p, 27));
            p += 1;
            deliver_stream_shot(s, version);
            break;
        }
        case subpackage::echo_key: {
            if (!fits(3))
                return;
            // The amplitude field sets both amplitude and reflectance, and the field at bit 45 is
            // then added to the reflectance. Flags are not carried here, so s.echo.flags keeps its
            // earlier value.
            const std::uint16_t g2 = stream_field<16>(p, 29);
            // The 26-bit range count is sign-extended, then stored as its 32-bit pattern.
            s.echo.range_count = static_cast<std::uint32_t>(stream_field<26, true>(p, 3));
            s.echo.amplitude = g2;
            s.echo.reflectance = g2;
            add_wrapping(s.echo.reflectance, stream_field<16>(p, 45));
            s.echo.deviation = stream_field<16>(p, 61);
            p += 3;
            sink_.deliver_echo(s.echo);
            break;
        }
        case subpackage::echo_difference: {
            if (!fits(2))
                return;
            // For example, an amplitude difference of 4 with a reflectance difference of -1 moves
            // the amplitude by 4 and the reflectance by 3.
            const std::int16_t h2 = stream_field<14, true>(p, 29);
            add_wrapping(s.echo.range_count, stream_field<26, true>(p, 3));
            add_wrapping(s.echo.amplitude, h2);
            add_wrapping(s.echo.reflectance, h2 + stream_field<10, true>(p, 43));
            add_wrapping(s.echo.deviation, stream_field<11, true>(p, 53));
            p += 2;
            sink_.deliver_echo(s.echo);
            break;
        }
        case subpackage::channel_header: {
            if (!fits(1))
                return;
            // A 3-bit count allows 0 to 7 entries, one word each after the header word.
            const unsigned count = stream_field<3>(p, 29);
            // Checked a second time because the count is known only once the first word is in
            // range.
            if (!fits(1 + count, std::to_string(count) + " entries"))
                return;
            // A skipped header leaves header_since_shot unchanged.
            if (skip_channel_blocks_) {
                p += 1 + count;
                break;
            }
            // The header reuses one member record and takes the current stream shot's counter.
            channel_header_record& header = channel_header_;
            header.shot_counter = s.shot.counter;
            header.unread_2 = stream_field<16>(p, 3);
            header.unread_3 = 0;
            header.unread_4 = 0;
            header.count = count;
            // Each entry word holds a 4-bit channel at bit 0, 18 bits at bit 4 and 10 bits at bit
            // 22.
            for (unsigned i = 0; i < count; ++i)
                header.entries[i] = {stream_field<4>(p + 1 + i, 0), stream_field<18>(p + 1 + i, 4),
                                     stream_field<10>(p + 1 + i, 22)};
            p += 1 + count;
            sink_.deliver_channel_header(header);
            // This lets a later channel-5 data block of the same shot go without an implied
            // header.
            s.header_since_shot = true;
            break;
        }
        case subpackage::channel_data: {
            if (!fits(2))
                return;
            // A 10-bit count allows up to 1023 sample words after the two fixed words.
            const unsigned count = stream_field<10>(p, 3);
            if (!fits(2 + std::uint64_t{count}, std::to_string(count) + " samples"))
                return;
            if (skip_channel_blocks_) {
                p += 2 + count;
                break;
            }
            channel_data_record& data = channel_data_;
            // These fields lie in the second word: 16 signed bits, a 4-bit channel at bit 16, 5
            // bits at bit 20 and 7 bits at bit 25.
            data.unread_1 = stream_field<16, true>(p, 32);
            data.channel = stream_field<4>(p, 48);
            data.unread_3 = stream_field<5>(p, 52);
            data.unread_4 = stream_field<7>(p, 57);
            data.count = count;
            // The samples are not copied here. The record points into the body, and
            // write_channel_data copies them out.
            data.samples = p + 2;
            p += 2 + count;
            // Blocks of channel 5 imply a header of their own when the shot has none.
            if (data.channel == 5 && !s.header_since_shot) {
                // The implied header has a single entry for channel 5 with zero fields, and it is
                // delivered before the data block.
                channel_header_record& header = channel_header_;
                header.shot_counter = s.shot.counter;
                header.unread_2 = 0;
                header.unread_3 = 0;
                header.unread_4 = 0;
                header.count = 1;
                header.entries[0] = {5, 0, 0};
                sink_.deliver_channel_header(header);
                s.header_since_shot = true;
            }
            // Data is delivered after any header, implied or read, so it follows the header of its
            // shot.
            sink_.deliver_channel_data(data);
            break;
        }
        }
    }
}

} // namespace scanlib
