/*
 * Makes a fresh folder under the system temp directory for one test object, and removes it with
 * everything inside when the object ends. Each name joins a per-program random number, a
 * steady-clock stamp and a counter; up to 100 names are tried before giving up. file() only joins
 * a name to the folder, while write() also stores the bytes, replacing any earlier file, and
 * returns the path.
 */
#include "temp_folder.hpp"

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

namespace test_support {

temp_folder::temp_folder()
{
    // The counter is shared by every temp_folder in the program, so two folders made with the same
    // stamp still get different names.
    static std::atomic<unsigned> counter{0};
    // Test programs run side by side: a random number keeps their folders apart.
    static const unsigned program = std::random_device{}();
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (int attempt = 0; attempt < 100; ++attempt) {
        path_ = std::filesystem::temp_directory_path() /
                ("scanlib-test-" + std::to_string(program) + "-" + std::to_string(stamp) + "-" +
                 std::to_string(counter++));
        // create_directory returns false when the name already exists, and the loop then tries the
        // next counter value.
        if (std::filesystem::create_directory(path_))
            return;
    }
    throw std::runtime_error("temp_folder: could not create a unique folder");
}

temp_folder::~temp_folder()
{
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string temp_folder::file(std::string_view name) const
{
    return (path_ / name).string();
}

std::string temp_folder::write(std::string_view name, std::string_view bytes) const
{
    const std::string target = file(name);
    std::ofstream out(target, std::ios_base::binary | std::ios_base::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("temp_folder: could not write " + target);
    return target;
}

} // namespace test_support
