// Every command that README.md and docs/kvpre.md show runs as written.
//
// Only the blocks of the kvpre and C sections are taken, by the word after
// the language of their fence, so that other sections of the README can
// show commands for other hosts without this test running them:
//
//   ```sh kvpre-example   kvpre commands, run from a copy of the top of the
//                         repository (examples/sample-page.tif), kvpre on
//                         PATH; every block of a file in order, in one
//                         folder, so that a command may use what an
//                         earlier one wrote
//   ```c kvpre-app        the README's C program, saved as app.c
//   ```sh kvpre-install   the README's install, compile, link and run
//                         lines, with HOME a fresh folder and build/default
//                         the build under test
//
// A line is one command (a trailing '#' comment is the shell's); each runs
// in bash with pipefail and must exit 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KVPRE_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KVPRE_TEST_SANITIZED 1
#endif
#endif

extern char **environ;

namespace {

struct Block {
    std::string mark;
    std::string body;
};

std::vector<Block> MarkedBlocks(const std::string &markdown) {
    std::vector<Block> blocks;
    std::size_t pos = 0;
    while ((pos = markdown.find("```", pos)) != std::string::npos) {
        const std::size_t lineEnd = markdown.find('\n', pos);
        if (lineEnd == std::string::npos) break;
        const std::string info = markdown.substr(pos + 3, lineEnd - pos - 3);
        const std::size_t close = markdown.find("\n```", lineEnd);
        if (close == std::string::npos) break;
        const std::size_t space = info.find(' ');
        if (space != std::string::npos && info.compare(space + 1, 6, "kvpre-") == 0) {
            blocks.push_back({info.substr(space + 1), markdown.substr(lineEnd + 1, close - lineEnd)});
        }
        pos = markdown.find('\n', close + 1);
        if (pos == std::string::npos) break;
    }
    return blocks;
}

std::vector<std::string> Commands(const std::string &body) {
    std::vector<std::string> commands;
    std::string pending;
    for (std::size_t start = 0, end; (end = body.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = body.substr(start, end - start);
        if (!line.empty() && line.back() == '\\') {
            pending += line.substr(0, line.size() - 1);
            continue;
        }
        line = pending + line;
        pending.clear();
        if (line.find_first_not_of(' ') == std::string::npos || line[line.find_first_not_of(' ')] == '#')
            continue;
        commands.push_back(line);
    }
    return commands;
}

// Runs the command with bash in the folder, PATH led by kvpre's folder.
kvtest::RunResult Shell(const std::string &command, const std::string &folder,
                        const std::vector<std::string> &extraEnv = {}) {
    kvtest::TempDir io;
    const std::string kvpreDir = std::filesystem::path(KVPRE_BINARY).parent_path().string();
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("PATH=", 0) == 0) {
            env.push_back("PATH=" + kvpreDir + ":" + entry.substr(5));
        } else if (entry.rfind("HOME=", 0) != 0 && entry.rfind("KVPRE_", 0) != 0) {
            env.push_back(entry);
        }
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char *> envp;
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string script = "set -o pipefail\n" + command + "\n";
    std::string bash = "bash", dashC = "-c";
    std::vector<char *> argv = {bash.data(), dashC.data(), script.data(), nullptr};
    const std::string out = io.Path("out"), err = io.Path("err");
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int i = ::open("/dev/null", O_RDONLY);
        if (o < 0 || e < 0 || i < 0 || ::dup2(i, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 ||
            ::chdir(folder.c_str()) != 0) {
            ::_exit(126);
        }
        ::execve("/bin/bash", argv.data(), envp.data());
        ::_exit(127);
    }
    kvtest::RunResult result;
    result.status = kvtest::WaitKvpre(pid);
    result.out = kvtest::ReadFile(out);
    result.err = kvtest::ReadFile(err);
    return result;
}

// A copy of the top of the repository, as far as the examples need it.
void CopySample(const kvtest::TempDir &dir) {
    std::filesystem::create_directory(dir.Path("examples"));
    std::filesystem::copy_file(KVPRE_SAMPLE, dir.Path("examples/sample-page.tif"));
}

class DocsTest : public ::testing::TestWithParam<const char *> {};

TEST_P(DocsTest, EveryKvpreExampleRunsAsWrittenOnTheSample) {
    const std::vector<Block> blocks =
        MarkedBlocks(kvtest::ReadFile(std::string(KVPRE_SOURCE_DIR) + "/" + GetParam()));
    kvtest::TempDir dir;
    CopySample(dir);
    bool found = false;
    for (const Block &block : blocks) {
        if (block.mark != "kvpre-example") continue;
        for (const std::string &command : Commands(block.body)) {
            found = true;
            const auto run = Shell(command, dir.path());
            EXPECT_EQ(run.status, 0) << command << "\n" << run.err;
        }
    }
    // A lost marker would leave nothing to run, and nothing would fail.
    EXPECT_TRUE(found) << "no block fenced as 'sh kvpre-example' in " << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Files, DocsTest, ::testing::Values("README.md", "docs/kvpre.md"),
                         [](const auto &info) {
                             return std::string(info.index == 0 ? "Readme" : "Reference");
                         });

TEST(DocsCTest, TheCProgramBuildsAndRunsAfterInstall) {
#ifdef KVPRE_TEST_SANITIZED
    GTEST_SKIP() << "a sanitized library needs its runtime, which a plain cc line does not link";
#endif
    const std::vector<Block> blocks =
        MarkedBlocks(kvtest::ReadFile(std::string(KVPRE_SOURCE_DIR) + "/README.md"));
    kvtest::TempDir dir;
    std::filesystem::create_directories(dir.Path("build"));
    std::filesystem::create_directory_symlink(KVPRE_BUILD_DIR, dir.Path("build/default"));
    std::filesystem::create_directory(dir.Path("home"));
    std::vector<std::string> commands;
    for (const Block &block : blocks) {
        if (block.mark == "kvpre-app") kvtest::WriteFile(dir.Path("app.c"), block.body);
        if (block.mark == "kvpre-install") {
            for (const std::string &command : Commands(block.body)) commands.push_back(command);
        }
    }
    ASSERT_TRUE(kvtest::Exists(dir.Path("app.c"))) << "no block fenced as 'c kvpre-app' in README.md";
    ASSERT_FALSE(commands.empty()) << "no block fenced as 'sh kvpre-install' in README.md";
    // The block's lines share one shell: an export holds for what follows.
    std::string script;
    for (const std::string &command : commands)
        script += command + " || { echo 'failed: " + command + "' >&2; exit 1; }\n";
    const auto run = Shell(script, dir.path(), {"HOME=" + dir.Path("home")});
    EXPECT_EQ(run.status, 0) << run.err;
    // Both runs of the program print the class of its page.
    int printed = 0;
    for (std::size_t at = 0; (at = run.out.find("\nclass ", at)) != std::string::npos; ++at) ++printed;
    EXPECT_EQ(printed + (run.out.rfind("class ", 0) == 0 ? 1 : 0), 2) << run.out;
}

}  // namespace
