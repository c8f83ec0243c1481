#include "compressed/packed_expander.hpp"

#include "bitfield.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace scanlib {

namespace {

// A field at a 64-bit bit position of a body; sequences can pass bit 2^32 long
// before their element index does.
template <unsigned N, bool Signed = false>
inline bits_container_t<N, Signed> field(const std::uint32_t* body, std::uint64_t bit) noexcept
{
    return get_bits<N, Signed>(body + (bit >> 5), static_cast<std::uint32_t>(bit & 31u));
}

std::uint64_t body_bits(const std::uint32_t* body, const std::uint32_t* end) noexcept
{
    return end > body ? static_cast<std::uint64_t>(end - body) * 32u : 0u;
}

[[noreturn]] void throw_packet_error(const char* packet, const char* problem)
{
    throw std::runtime_error(std::string("compressed_packets::on_") + packet + ": " + problem);
}

void require_fixed(const std::uint32_t* body, const std::uint32_t* end, std::uint64_t bits,
                   const char* packet)
{
    if (body_bits(body, end) < bits)
        throw_packet_error(packet, "truncated packet");
}

void require_elements(const std::uint32_t* body, const std::uint32_t* end,
                      std::uint64_t fixed_bits, std::uint64_t element_bits, std::uint64_t count,
                      const char* packet)
{
    const std::uint64_t bits = body_bits(body, end);
    if (bits < fixed_bits || count > (bits - fixed_bits) / element_bits)
        throw_packet_error(packet, "sequence runs past the packet end");
}

// Adds a signed difference to an unsigned running value, wrapping at its width.
template <typename U, typename S>
inline void add_wrapping(U& value, S delta) noexcept
{
    value = static_cast<U>(value + static_cast<U>(delta));
}

} // namespace

// --- Plain packet bodies -----------------------------------------------------

void write_echo(const echo_record& echo, std::uint32_t* body) noexcept
{
    put_bits_32_u32(echo.f1, body, 0);
    put_bits_16_u16(echo.f2, body, 32);
    put_bits_16_u16(echo.f3, body, 48);
    put_bits_16_u16(echo.f4, body, 64);
    put_bits_16_u16(echo.f5, body, 80);
}

void write_laser_shot_2angles(const shot_record& shot, std::uint32_t* body) noexcept
{
    put_bits_32_u32(shot.f1, body, 0);
    put_bits_32_u32(shot.f2, body, 32);
    put_bits_32_u32(shot.f3, body, 64);
}

void write_laser_shot_2angles_rad(const rad_shot_record& shot, std::uint32_t* body) noexcept
{
    put_bits_32_u32(shot.f1, body, 0);
    put_bits_32_u32(shot.f2, body, 32);
    put_bits_32_u32(shot.f3, body, 64);
    put_bits_16_u16(shot.f4, body, 96);
}

void write_laser_shot_2angles_hr(const hr_shot_record& shot, std::uint32_t* body) noexcept
{
    // Bits 64 to 71 belong to no field and are left as they are.
    put_bits_64_u64(shot.f1, body, 0);
    put_bits_24_u32(shot.f2, body, 72);
    put_bits_32_u32(shot.f3, body, 96);
}

std::size_t write_channel_header(const channel_header_record& header, std::uint32_t* body) noexcept
{
    put_bits_64_u64(header.f1, body, 0);
    put_bits_16_u16(header.f2, body, 64);
    put_bits_16_u16(header.f3, body, 80);
    put_bits_26_u32(header.f4, body, 96);
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(header.count, header.entries.size()));
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t bit = static_cast<std::uint32_t>(128 + 32 * i);
        put_bits_4_u8(header.entries[i].e1, body, bit);
        put_bits_18_u32(header.entries[i].e2, body, bit + 4);
        put_bits_10_u16(header.entries[i].e3, body, bit + 22);
    }
    return 4 + count;
}

std::size_t write_channel_data(const channel_data_record& data, std::uint32_t* body) noexcept
{
    put_bits_16_s16(data.f1, body, 0);
    put_bits_4_u8(data.f2, body, 16);
    put_bits_5_u8(data.f3, body, 20);
    put_bits_7_u8(data.f4, body, 25);
    const std::size_t count = static_cast<std::size_t>(data.count);
    if (count != 0)
        std::copy_n(data.samples, count, body + 1);
    return 1 + count;
}

// --- Keys and frames ---------------------------------------------------------

packed_expander::packed_expander(packed_sink& sink, bool skip_channel_blocks) noexcept
    : sink_(sink), skip_channel_blocks_(skip_channel_blocks)
{
}

void packed_expander::echo_key(const std::uint32_t* body, const std::uint32_t* end,
                               const char* what, bool relative_field3, family f)
{
    require_fixed(body, end, 96, what);
    echo_data_since_key_ = true;
    echo_acc_.f1 = field<32>(body, 0);
    echo_acc_.f2 = field<16>(body, 32);
    echo_acc_.f3 = field<16>(body, 48);
    echo_acc_.f4 = field<16>(body, 64);
    echo_acc_.f5 = field<16>(body, 80);
    if (relative_field3)
        add_wrapping(echo_acc_.f3, echo_acc_.f2);
    queue_echo();
    if (f == family::narrow)
        emit_pending();
    else
        emit_pending_hr();
}

void packed_expander::packed_key_echo(const std::uint32_t* body, const std::uint32_t* end)
{
    echo_key(body, end, "packed_key_echo", false, family::narrow);
}

void packed_expander::packed_key_echo_hr(const std::uint32_t* body, const std::uint32_t* end)
{
    echo_key(body, end, "packed_key_echo_hr", false, family::wide);
}

void packed_expander::packed_key_echo_hr_1(const std::uint32_t* body, const std::uint32_t* end)
{
    echo_key(body, end, "packed_key_echo_hr_1", true, family::wide);
}

// A shot key that follows echo data starts over: whatever is still queued
// belongs to shots that will never be completed.
void packed_expander::begin_shot_key()
{
    if (echo_data_since_key_) {
        echo_queue_.clear();
        shot_queue_.clear();
        rad_shot_queue_.clear();
        hr_shot_queue_.clear();
        pending_echoes_ = 0;
        echo_data_since_key_ = false;
    }
    shot_key_seen_ = true;
}

void packed_expander::packed_key_laser_shot_2angles(const std::uint32_t* body,
                                                    const std::uint32_t* end)
{
    require_fixed(body, end, 96, "packed_key_laser_shot_2angles");
    begin_shot_key();
    shot_acc_ = {field<32>(body, 0), field<24>(body, 40), field<32>(body, 64), 0};
    shot_record queued = shot_acc_;
    queued.echo_count = field<8>(body, 32);
    shot_queue_.push(queued);
    emit_pending();
}

void packed_expander::packed_key_laser_shot_2angles_rad(const std::uint32_t* body,
                                                        const std::uint32_t* end)
{
    require_fixed(body, end, 112, "packed_key_laser_shot_2angles_rad");
    begin_shot_key();
    rad_acc_ = {field<32>(body, 0), field<24>(body, 40), field<32>(body, 64),
                field<16>(body, 96), 0};
    rad_shot_record queued = rad_acc_;
    queued.echo_count = field<8>(body, 32);
    rad_shot_queue_.push(queued);
    emit_pending();
}

void packed_expander::packed_key_laser_shot_2angles_hr(const std::uint32_t* body,
                                                       const std::uint32_t* end)
{
    require_fixed(body, end, 128, "packed_key_laser_shot_2angles_hr");
    begin_shot_key();
    hr_acc_ = {field<64>(body, 0), field<24>(body, 72), field<32>(body, 96), 0};
    hr_shot_record queued = hr_acc_;
    queued.echo_count = field<8>(body, 64);
    hr_shot_queue_.push(queued);
    emit_pending_hr();
}

void packed_expander::queue_echo()
{
    echo_queue_.push(echo_acc_);
}

namespace {

// Echo frame elements whose five fields follow each other from bit 0: signed
// differences of fields 1 to 3, a new value of field 4, a difference of field 5.
template <unsigned W1, unsigned W2, unsigned W3, unsigned W4, unsigned W5>
void step_echo(echo_record& acc, const std::uint32_t* body, std::uint64_t at) noexcept
{
    static_assert(W1 + W2 + W3 + W4 + W5 == 64);
    add_wrapping(acc.f1, field<W1, true>(body, at));
    add_wrapping(acc.f2, field<W2, true>(body, at + W1));
    add_wrapping(acc.f3, field<W3, true>(body, at + W1 + W2));
    acc.f4 = field<W4>(body, at + W1 + W2 + W3);
    add_wrapping(acc.f5, field<W5, true>(body, at + W1 + W2 + W3 + W4));
}

// Here field 3 moves with field 2 plus a difference of its own.
void step_echo_hr_1(echo_record& acc, const std::uint32_t* body, std::uint64_t at) noexcept
{
    const std::int32_t d = field<14, true>(body, at + 26);
    add_wrapping(acc.f1, field<26, true>(body, at));
    add_wrapping(acc.f2, d);
    add_wrapping(acc.f3, d + field<11, true>(body, at + 40));
    acc.f4 = field<2>(body, at + 51);
    add_wrapping(acc.f5, field<11, true>(body, at + 53));
}

// The 32-bit family ends a shot frame early with an element whose first field is -2.
constexpr int frame_terminator = -2;

} // namespace

void packed_expander::echo_frame(const std::uint32_t* body, std::uint64_t count,
                                 const std::uint32_t* end, const char* what, echo_step step,
                                 family f)
{
    require_elements(body, end, 0, 64, count, what);
    echo_data_since_key_ = true;
    for (std::uint64_t i = 0; i < count; ++i) {
        step(echo_acc_, body, 64 * i);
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
    echo_frame(body, count, end, "packed_frame_echo", step_echo<23, 14, 14, 4, 9>,
               family::narrow);
}

void packed_expander::packed_frame_echo_hr(const std::uint32_t* body, std::uint64_t count,
                                           const std::uint32_t* end)
{
    echo_frame(body, count, end, "packed_frame_echo_hr", step_echo<25, 12, 12, 4, 11>,
               family::wide);
}

void packed_expander::packed_frame_echo_hr_1(const std::uint32_t* body, std::uint64_t count,
                                             const std::uint32_t* end)
{
    echo_frame(body, count, end, "packed_frame_echo_hr_1", step_echo_hr_1, family::wide);
}

// The plain and the rad shot frame differ only in the rad shot's field 4, which
// widens the fixed part by 16 bits and every element to 32 bits.
template <typename Record>
void packed_expander::narrow_shot_frame(Record& acc, record_queue<Record>& queue,
                                        const std::uint32_t* body, std::uint64_t count,
                                        const std::uint32_t* end, const char* what)
{
    constexpr bool rad = std::is_same_v<Record, rad_shot_record>;
    constexpr std::uint64_t fixed_bits = rad ? 64 : 48;
    constexpr std::uint64_t element_bits = rad ? 32 : 16;
    if (!shot_key_seen_)
        return;
    require_elements(body, end, fixed_bits, element_bits, count, what);
    const std::uint32_t dt = field<8>(body, 0);
    const std::int16_t da = field<16, true>(body, 16);
    const std::int16_t db = field<16, true>(body, 32);

    add_wrapping(acc.f1, dt);
    add_wrapping(acc.f2, da);
    add_wrapping(acc.f3, db);
    if constexpr (rad)
        acc.f4 = field<16>(body, 48);
    Record queued = acc;
    queued.echo_count = field<8>(body, 8);
    queue.push(queued);

    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t at = fixed_bits + element_bits * i;
        const std::int8_t c1 = field<2, true>(body, at);
        if (c1 == frame_terminator)
            break;
        add_wrapping(acc.f1, dt + static_cast<std::uint32_t>(c1));
        add_wrapping(acc.f2, da + field<5, true>(body, at + 2));
        add_wrapping(acc.f3, db + field<5, true>(body, at + 7));
        // Every element carries its shot's own field 4.
        if constexpr (rad)
            acc.f4 = field<16>(body, at + 16);
        queued = acc;
        queued.echo_count = field<4>(body, at + 12);
        queue.push(queued);
    }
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
    if (!shot_key_seen_)
        return;
    require_elements(body, end, 64, 32, count, "packed_frame_laser_shot_2angles_hr");
    const std::uint32_t dt = field<28>(body, 0);
    const std::int16_t da = field<16, true>(body, 32);
    const std::int16_t db = field<16, true>(body, 48);

    hr_acc_.f1 += dt;
    add_wrapping(hr_acc_.f2, da);
    add_wrapping(hr_acc_.f3, db);
    hr_shot_record queued = hr_acc_;
    queued.echo_count = field<4>(body, 28);
    hr_shot_queue_.push(queued);

    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t at = 64 + 32 * i;
        // The step of field 1 is formed in 32 bits, then added to the 64-bit value.
        const std::uint32_t step = dt + static_cast<std::uint32_t>(field<18, true>(body, at));
        hr_acc_.f1 += step;
        add_wrapping(hr_acc_.f2, da + field<5, true>(body, at + 18));
        add_wrapping(hr_acc_.f3, db + field<5, true>(body, at + 23));
        queued = hr_acc_;
        queued.echo_count = field<4>(body, at + 28);
        hr_shot_queue_.push(queued);
    }
    emit_pending_hr();
}

// --- Emission ----------------------------------------------------------------

// Delivers the echoes the last shot still owes; false when they ran out first.
// A record leaves its queue only once its delivery has returned.
bool packed_expander::deliver_owed_echoes()
{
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
    while (!queue.empty()) {
        const Record shot = queue.front();
        (sink_.*deliver)(shot);
        pending_echoes_ = shot.echo_count;
        queue.pop();
        if (!deliver_owed_echoes())
            return false;
    }
    return true;
}

void packed_expander::emit_pending()
{
    if (shot_key_seen_ && deliver_owed_echoes() &&
        deliver_shots(shot_queue_, &packed_sink::deliver_shot))
        deliver_shots(rad_shot_queue_, &packed_sink::deliver_rad_shot);
}

void packed_expander::emit_pending_hr()
{
    if (shot_key_seen_ && deliver_owed_echoes())
        deliver_shots(hr_shot_queue_, &packed_sink::deliver_hr_shot);
}

// --- Shot-echo streams -------------------------------------------------------

namespace {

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
constexpr subpackage v3_codes[8] = {
    subpackage::shot_key,        subpackage::full_shot_difference,
    subpackage::short_shot_difference, subpackage::echo_key,
    subpackage::echo_difference, subpackage::channel_header,
    subpackage::invalid,         subpackage::channel_data};

[[noreturn]] void throw_subpackage_error(const char* problem, int version, unsigned code,
                                         const std::string& detail = {})
{
    std::string text = std::string(problem) + " subpackage v" + std::to_string(version) + ": " +
                       std::to_string(code);
    if (!detail.empty())
        text += " (" + detail + ")";
    throw std::runtime_error(text);
}

} // namespace

void packed_expander::packed_shot_echos_hr(const std::uint32_t* body, const std::uint32_t* end)
{
    expand_stream(body, end, 2);
}

void packed_expander::packed_shot_echos_sbl_hr(const std::uint32_t* body,
                                               const std::uint32_t* end)
{
    expand_stream(body, end, 3);
}

void packed_expander::deliver_stream_shot(stream_state& s, int version)
{
    sink_.deliver_hr_shot(s.shot);
    if (version == 3)
        s.header_since_shot = false;
}

// Every sub-package is a whole number of words, so each one starts at bit 0 of a
// word and its fields lie at fixed offsets from that word. The whole sub-package
// is checked against the body's end before any of it is used.
void packed_expander::expand_stream(const std::uint32_t* body, const std::uint32_t* end,
                                    int version)
{
    stream_state& s = version == 2 ? v2_ : v3_;
    const subpackage* codes = version == 2 ? v2_codes : v3_codes;
    const std::uint32_t* p = body;
    while (p < end) {
        const unsigned code = p[0] & 7u;
        const auto left = static_cast<std::uint64_t>(end - p);
        const auto require = [&](std::uint64_t words, const std::string& detail = {}) {
            if (left < words)
                throw_subpackage_error("Truncated", version, code, detail);
        };
        switch (codes[code]) {
        case subpackage::end:
            return;
        case subpackage::invalid:
            throw_subpackage_error("Unknown", version, code);
        case subpackage::shot_key:
            require(3);
            s.shot.f1 = field<49>(p, 3);
            s.shot.f2 = field<22>(p, 52);
            s.shot.f3 = field<22>(p, 74);
            p += 3;
            deliver_stream_shot(s, version);
            break;
        case subpackage::full_shot_difference:
            require(2);
            s.last_dt = field<29>(p, 3);
            s.last_da = field<16, true>(p, 32);
            s.last_db = field<16, true>(p, 48);
            s.shot.f1 += s.last_dt;
            add_wrapping(s.shot.f2, s.last_da);
            add_wrapping(s.shot.f3, s.last_db);
            p += 2;
            deliver_stream_shot(s, version);
            break;
        case subpackage::short_shot_difference: {
            require(1);
            const std::uint32_t step =
                s.last_dt + static_cast<std::uint32_t>(field<18, true>(p, 3));
            s.shot.f1 += step;
            add_wrapping(s.shot.f2, s.last_da + field<6, true>(p, 21));
            add_wrapping(s.shot.f3, s.last_db + field<5, true>(p, 27));
            p += 1;
            deliver_stream_shot(s, version);
            break;
        }
        case subpackage::echo_key: {
            require(3);
            const std::uint16_t g2 = field<16>(p, 29);
            s.echo.f1 = static_cast<std::uint32_t>(field<26, true>(p, 3));
            s.echo.f2 = g2;
            s.echo.f3 = g2;
            add_wrapping(s.echo.f3, field<16>(p, 45));
            s.echo.f5 = field<16>(p, 61);
            p += 3;
            sink_.deliver_echo(s.echo);
            break;
        }
        case subpackage::echo_difference: {
            require(2);
            const std::int16_t h2 = field<14, true>(p, 29);
            add_wrapping(s.echo.f1, field<26, true>(p, 3));
            add_wrapping(s.echo.f2, h2);
            add_wrapping(s.echo.f3, h2 + field<10, true>(p, 43));
            add_wrapping(s.echo.f5, field<11, true>(p, 53));
            p += 2;
            sink_.deliver_echo(s.echo);
            break;
        }
        case subpackage::channel_header: {
            require(1);
            const unsigned count = field<3>(p, 29);
            require(1 + count, std::to_string(count) + " entries");
            if (skip_channel_blocks_) {
                p += 1 + count;
                break;
            }
            channel_header_record& header = channel_header_;
            header.f1 = s.shot.f1;
            header.f2 = field<16>(p, 3);
            header.f3 = 0;
            header.f4 = 0;
            header.count = count;
            for (unsigned i = 0; i < count; ++i)
                header.entries[i] = {field<4>(p + 1 + i, 0), field<18>(p + 1 + i, 4),
                                     field<10>(p + 1 + i, 22)};
            p += 1 + count;
            sink_.deliver_channel_header(header);
            s.header_since_shot = true;
            break;
        }
        case subpackage::channel_data: {
            require(2);
            const unsigned count = field<10>(p, 3);
            require(2 + std::uint64_t{count}, std::to_string(count) + " samples");
            if (skip_channel_blocks_) {
                p += 2 + count;
                break;
            }
            channel_data_record& data = channel_data_;
            data.f1 = field<16, true>(p, 32);
            data.f2 = field<4>(p, 48);
            data.f3 = field<5>(p, 52);
            data.f4 = field<7>(p, 57);
            data.count = count;
            data.samples = p + 2;
            p += 2 + count;
            // Blocks of channel 5 imply a header of their own when the shot has none.
            if (data.f2 == 5 && !s.header_since_shot) {
                channel_header_record& header = channel_header_;
                header.f1 = s.shot.f1;
                header.f2 = 0;
                header.f3 = 0;
                header.f4 = 0;
                header.count = 1;
                header.entries[0] = {5, 0, 0};
                sink_.deliver_channel_header(header);
                s.header_since_shot = true;
            }
            sink_.deliver_channel_data(data);
            break;
        }
        }
    }
}

} // namespace scanlib
