#pragma once

// A fresh folder under the system's temporary folder, removed with everything in
// it when the object goes.

#include <filesystem>
#include <string>
#include <string_view>

namespace test_support {

class temp_folder {
public:
    temp_folder();
    ~temp_folder();
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of `name` in the folder, as text.
    std::string file(std::string_view name) const;
    // Creates (or replaces) the file `name` with exactly these bytes; returns its path text.
    std::string write(std::string_view name, std::string_view bytes) const;

private:
    std::filesystem::path path_;
};

} // namespace test_support
