#pragma once

// One packet body with its identity: the words [begin, end), either the record's own
// `storage` or words someone else owns (a packet stream's buffer, valid until it
// reads the next packet). The header word is never part of the body.

#include <cstdint>
#include <utility>
#include <vector>

namespace scanlib {

struct packet_record {
    const std::uint32_t* begin = nullptr; // null when the record holds no words
    const std::uint32_t* end = nullptr;
    std::vector<std::uint32_t> storage;
    std::uint32_t id = 0;
    std::uint32_t version = 0;

    packet_record() = default;
    // A copy of a record that owns its words points into its own copy of them.
    packet_record(const packet_record& other) : storage(other.storage)
    {
        copy_from(other);
    }
    packet_record& operator=(const packet_record& other)
    {
        if (this != &other) {
            storage = other.storage;
            copy_from(other);
        }
        return *this;
    }
    // A moved vector keeps its words where they are.
    packet_record(packet_record&&) noexcept = default;
    packet_record& operator=(packet_record&&) noexcept = default;

    // Takes `words` as the record's own body; begin and end are null for no words.
    void assign(std::vector<std::uint32_t>&& words)
    {
        storage = std::move(words);
        begin = storage.empty() ? nullptr : storage.data();
        end = storage.empty() ? nullptr : storage.data() + storage.size();
    }

private:
    void copy_from(const packet_record& other)
    {
        id = other.id;
        version = other.version;
        if (!other.storage.empty() && other.begin == other.storage.data()) {
            begin = storage.data();
            end = storage.data() + (other.end - other.begin);
        } else {
            begin = other.begin;
            end = other.end;
        }
    }
};

} // namespace scanlib
