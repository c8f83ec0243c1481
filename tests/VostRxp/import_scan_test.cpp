// import_scan as a user runs it: for each command line, its exit status and what
// it tells the user.

#include "sample_scan.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

// The child gets the test's own environment through this, passed as the last argument of
// posix_spawn.
extern char** environ;

namespace {

struct outcome {
    int status = -1;    // the exit status; -1 when the program did not exit
    std::string output; // stdout and stderr together
};

// Runs import_scan with these arguments; its output goes through the file `log`.
outcome run_import_scan(const std::vector<std::string>& arguments, const std::string& log)
{
    // argv[0] is the program's path. The casts only satisfy posix_spawn's char* const[] parameter,
    // and the pointers stay valid because `arguments` outlives the wait below.
    std::vector<char*> argv{const_cast<char*>(IMPORT_SCAN)};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in order. The log is opened onto descriptor 1 and truncated, so each run
    // starts from an empty file. Only then is descriptor 2 made a copy of it, so stdout and stderr
    // share one file offset and interleave as written.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t child = 0;
    const int error = posix_spawn(&child, IMPORT_SCAN, &actions, nullptr, argv.data(), environ);
    // The actions are freed before the error check, so a failed spawn does not leak them;
    // posix_spawn reports failure by its return value, not by errno.
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::system_error(error, std::generic_category(), "posix_spawn " IMPORT_SCAN);
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        throw std::system_error(errno, std::generic_category(), "waitpid");

    outcome result;
    // A child killed by a signal leaves status at -1, which no case expects.
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    std::ifstream in(log, std::ios::binary);
    result.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return result;
}

} // namespace

TEST(ImportScan, TellsTheUserWhatHappened)
{
    test_support::temp_folder folder;
    const std::string sample = folder.file("sample.rxp");
    // Two lines of three shots each, so the last case expects 2 × 3 = 6 points.
    sample_scan::write(sample, {2, 3});
    // The sample's header and configuration, and no shot.
    const std::string no_shot = folder.file("no_shot.rxp");
    sample_scan::write(no_shot, {0, 3});
    // The file is named but never written, so opening it fails.
    const std::string missing = folder.file("missing.rxp");
    const std::string plugin = VOSTRXP_PLUGIN;
    const std::string usage = "usage: import_scan [--all] <plug-in library> <scan file>\n";

    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string says;
        std::string never_says;
    } cases[] = {
        {{"--all", plugin}, 2, usage, "cannot open"}, // the scan forgotten
        {{plugin}, 2, usage, "cannot open"},
        {{"--every", plugin, sample}, 2, usage, "points"},
        {{"--all", plugin, sample, sample}, 2, usage, "points"},
        {{plugin, missing}, 1, "nothing imported\n", "no point"},
        {{plugin, no_shot}, 1, "the scan holds no point\n", "nothing imported"},
        {{"--all", plugin, no_shot}, 1, "the scan holds no point\n", "nothing imported"},
        {{"--all", plugin, sample}, 0, "6 points\n", "usage"},
    };
    for (const auto& c : cases) {
        std::string command = "import_scan";
        for (const std::string& argument : c.arguments)
            command += " " + argument;
        // Failures inside the loop are labelled with the command line built above.
        SCOPED_TRACE(command);
        const outcome result = run_import_scan(c.arguments, folder.file("output.txt"));
        EXPECT_EQ(result.status, c.status) << result.output;
        EXPECT_NE(result.output.find(c.says), std::string::npos) << result.output;
        // never_says catches a run that took the wrong path, such as a usage error that also tried
        // to open the scan.
        EXPECT_EQ(result.output.find(c.never_says), std::string::npos) << result.output;
    }
}
