#pragma once

#include "VostCore/Log/Log.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Keeps what a Log hands it; can be told to throw, like a host sink that fails.
// Sinks sharing a journal record the order in which the Log called them.
class RecordingSink : public LogSink {
public:
    explicit RecordingSink(std::string name = "sink", std::vector<std::string>* journal = nullptr)
        : name_(std::move(name))
        , journal_(journal)
    {
    }

    void write(const char* line) override
    {
        lines.emplace_back(line);
        note("write " + lines.back());
        if (fail_write)
            throw std::runtime_error(name_ + " cannot write");
    }

    void levelChanged(int level) override
    {
        levels.push_back(level);
        note("level " + std::to_string(level));
        if (fail_level == level)
            throw std::runtime_error(name_ + " cannot change level");
    }

    std::vector<std::string> lines;
    std::vector<int> levels;
    bool fail_write = false;
    std::optional<int> fail_level;

private:
    void note(const std::string& event)
    {
        if (journal_)
            journal_->push_back(name_ + " " + event);
    }

    std::string name_;
    std::vector<std::string>* journal_;
};
