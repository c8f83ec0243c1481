#pragma once

// Expansion of packed shots and echoes into the plain packets they stand for.
//
// Keys carry absolute values, frames carry differences from the running values,
// and shot-echo streams carry both as a bit stream of sub-packages. The expander
// keeps the running values and the queues that hold shots until the echoes they
// own have arrived, and hands every plain packet it rebuilds to a packed_sink.
// It knows nothing of handlers: it works on raw body words, reads and writes the
// fields of packet layouts where the layout table puts them, and every read stays
// inside the word range it is given.

#include <boost/circular_buffer.hpp>

#include <array>
#include <cstddef>
#include <cstdint>

namespace scanlib {

// Running values of the `echo` fields: the range is 32 bits, the others are 16
// bits each. They are held unsigned so that every update wraps at its width.
struct echo_record {
    std::uint32_t range_count = 0;
    std::uint16_t amplitude = 0;
    std::uint16_t reflectance = 0;
    std::uint16_t flags = 0;
    std::uint16_t deviation = 0;

    friend bool operator==(const echo_record&, const echo_record&) = default;
};

// A `laser_shot_2angles` shot and the number of echoes that follow it.
struct shot_record {
    std::uint32_t counter = 0;
    std::uint32_t line_count = 0;
    std::uint32_t frame_count = 0;
    std::uint32_t echo_count = 0;

    friend bool operator==(const shot_record&, const shot_record&) = default;
};

// A `laser_shot_2angles_rad` shot.
struct rad_shot_record {
    std::uint32_t counter = 0;
    std::uint32_t line_count = 0;
    std::uint32_t frame_count = 0;
    std::uint16_t shot_value = 0;
    std::uint32_t echo_count = 0;

    friend bool operator==(const rad_shot_record&, const rad_shot_record&) = default;
};

// A `laser_shot_2angles_hr` shot; only the low 24 bits of the line count reach
// the packet.
struct hr_shot_record {
    std::uint64_t counter = 0;
    std::uint32_t line_count = 0;
    std::uint32_t frame_count = 0;
    std::uint32_t echo_count = 0;

    friend bool operator==(const hr_shot_record&, const hr_shot_record&) = default;
};

struct channel_header_entry {
    std::uint8_t channel = 0;
    std::uint32_t unread_e2 = 0;
    std::uint16_t unread_e3 = 0;

    friend bool operator==(const channel_header_entry&, const channel_header_entry&) = default;
};

// The content of a rebuilt `sbl_dg_channel_header_1`; a stream entry count is 3
// bits wide, so at most 7 entries are used.
struct channel_header_record {
    std::uint64_t shot_counter = 0;
    std::uint16_t unread_2 = 0;
    std::uint16_t unread_3 = 0;
    std::uint32_t unread_4 = 0;
    std::uint64_t count = 0;
    std::array<channel_header_entry, 8> entries{};
};

// The content of a rebuilt `sbl_dg_channel_data_compressed`. The samples are
// whole words of the stream packet, so the record refers to them in place.
struct channel_data_record {
    std::int16_t unread_1 = 0;
    std::uint8_t channel = 0;
    std::uint8_t unread_3 = 0;
    std::uint8_t unread_4 = 0;
    std::uint64_t count = 0;
    const std::uint32_t* samples = nullptr;
};

// Room for the largest rebuilt packet body: a channel data block of at most 1023
// samples after its one fixed word fits with margin.
inline constexpr std::size_t rebuild_buffer_words = 2050;

// Writers of rebuilt plain packet bodies. Each writes only the bits of its
// layout's fields, from word 0 of `body`; every other bit keeps its value. The
// channel writers return the number of body words the packet occupies.
void write_echo(const echo_record& echo, std::uint32_t* body) noexcept;
void write_laser_shot_2angles(const shot_record& shot, std::uint32_t* body) noexcept;
void write_laser_shot_2angles_rad(const rad_shot_record& shot, std::uint32_t* body) noexcept;
void write_laser_shot_2angles_hr(const hr_shot_record& shot, std::uint32_t* body) noexcept;
std::size_t write_channel_header(const channel_header_record& header, std::uint32_t* body) noexcept;
std::size_t write_channel_data(const channel_data_record& data, std::uint32_t* body) noexcept;

// Receives the plain packets in the order the expansion produces them. An
// exception thrown here leaves the expander's call; the record being delivered
// stays queued, so nothing is lost or delivered twice beyond that record.
class packed_sink {
public:
    virtual void deliver_echo(const echo_record& echo) = 0;
    virtual void deliver_shot(const shot_record& shot) = 0;
    virtual void deliver_rad_shot(const rad_shot_record& shot) = 0;
    virtual void deliver_hr_shot(const hr_shot_record& shot) = 0;
    virtual void deliver_channel_header(const channel_header_record& header) = 0;
    virtual void deliver_channel_data(const channel_data_record& data) = 0;

protected:
    ~packed_sink() = default;
};

// First-in first-out queue without a size limit; its storage grows by doubling
// and is kept when it empties, so a steady stream allocates nothing.
template <typename T>
class record_queue {
public:
    void push(const T& record)
    {
        if (ring_.full())
            ring_.set_capacity(ring_.capacity() < 16 ? 16 : 2 * ring_.capacity());
        ring_.push_back(record);
    }
    bool empty() const noexcept { return ring_.empty(); }
    std::size_t size() const noexcept { return ring_.size(); }
    const T& front() const noexcept { return ring_.front(); }
    void pop() noexcept { ring_.pop_front(); }
    void clear() noexcept { ring_.clear(); }

private:
    boost::circular_buffer<T> ring_;
};

// The running state of one shot-echo stream format.
struct stream_state {
    hr_shot_record shot;
    // The latest full shot difference; zero until the first one.
    std::uint32_t last_dt = 0;
    std::int16_t last_da = 0;
    std::int16_t last_db = 0;
    echo_record echo;
    bool header_since_shot = false;
};

class packed_expander {
public:
    packed_expander(packed_sink& sink, bool skip_channel_blocks) noexcept;

    // Keys: [body, end) is the packet body. A body shorter than the key's
    // layout raises std::runtime_error.
    void packed_key_echo(const std::uint32_t* body, const std::uint32_t* end);
    void packed_key_echo_hr(const std::uint32_t* body, const std::uint32_t* end);
    void packed_key_echo_hr_1(const std::uint32_t* body, const std::uint32_t* end);
    void packed_key_laser_shot_2angles(const std::uint32_t* body, const std::uint32_t* end);
    void packed_key_laser_shot_2angles_rad(const std::uint32_t* body, const std::uint32_t* end);
    void packed_key_laser_shot_2angles_hr(const std::uint32_t* body, const std::uint32_t* end);

    // Frames: `count` elements follow the fixed part of the body; when they
    // would run past `end`, std::runtime_error is raised before anything changes.
    void packed_frame_echo(const std::uint32_t* body, std::uint64_t count,
                           const std::uint32_t* end);
    void packed_frame_echo_hr(const std::uint32_t* body, std::uint64_t count,
                              const std::uint32_t* end);
    void packed_frame_echo_hr_1(const std::uint32_t* body, std::uint64_t count,
                                const std::uint32_t* end);
    void packed_frame_laser_shot_2angles(const std::uint32_t* body, std::uint64_t count,
                                         const std::uint32_t* end);
    void packed_frame_laser_shot_2angles_rad(const std::uint32_t* body, std::uint64_t count,
                                             const std::uint32_t* end);
    void packed_frame_laser_shot_2angles_hr(const std::uint32_t* body, std::uint64_t count,
                                            const std::uint32_t* end);

    // Shot-echo streams over the body words [body, end). An unknown sub-package
    // code, or a sub-package that runs past `end`, raises std::runtime_error
    // after the sub-packages before it have been delivered. With `cut_at_end` the
    // body was cut off there: a sub-package running past it ends the expansion
    // silently instead.
    void packed_shot_echos_hr(const std::uint32_t* body, const std::uint32_t* end,
                              bool cut_at_end = false);
    void packed_shot_echos_sbl_hr(const std::uint32_t* body, const std::uint32_t* end,
                                  bool cut_at_end = false);

    // Read access for tests and diagnostics.
    const shot_record& shot_values() const noexcept { return shot_acc_; }
    const rad_shot_record& rad_shot_values() const noexcept { return rad_acc_; }
    const hr_shot_record& hr_shot_values() const noexcept { return hr_acc_; }
    std::uint32_t pending_echoes() const noexcept { return pending_echoes_; }
    std::size_t queued_echoes() const noexcept { return echo_queue_.size(); }
    std::size_t queued_shots() const noexcept
    {
        return shot_queue_.size() + rad_shot_queue_.size() + hr_shot_queue_.size();
    }
    const stream_state& stream_v3() const noexcept { return v3_; }

private:
    enum class family { narrow, wide };
    using echo_step = void (*)(echo_record&, const std::uint32_t*, std::uint64_t) noexcept;

    template <class Key>
    void echo_key(const std::uint32_t* body, const std::uint32_t* end, const char* what, family f);
    template <class View>
    void echo_frame(const std::uint32_t* body, std::uint64_t count, const std::uint32_t* end,
                    const char* what, echo_step step, family f);
    template <typename Record>
    void narrow_shot_frame(Record& acc, record_queue<Record>& queue, const std::uint32_t* body,
                           std::uint64_t count, const std::uint32_t* end, const char* what);
    void begin_shot_key();
    void queue_echo();
    bool deliver_owed_echoes();
    template <typename Record>
    bool deliver_shots(record_queue<Record>& queue, void (packed_sink::*deliver)(const Record&));
    void emit_pending();
    void emit_pending_hr();
    void expand_stream(const std::uint32_t* body, const std::uint32_t* end, int version,
                       bool cut_at_end);
    void deliver_stream_shot(stream_state& s, int version);

    packed_sink& sink_;
    bool skip_channel_blocks_;

    bool echo_data_since_key_ = false;
    std::uint32_t pending_echoes_ = 0;
    bool shot_key_seen_ = false;
    echo_record echo_acc_;
    shot_record shot_acc_;
    rad_shot_record rad_acc_;
    hr_shot_record hr_acc_;
    record_queue<echo_record> echo_queue_;
    record_queue<shot_record> shot_queue_;
    record_queue<rad_shot_record> rad_shot_queue_;
    record_queue<hr_shot_record> hr_shot_queue_;

    stream_state v2_;
    stream_state v3_;
    channel_header_record channel_header_;
    channel_data_record channel_data_;
};

} // namespace scanlib
