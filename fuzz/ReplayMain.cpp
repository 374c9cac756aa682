// Replays a fuzz target without libFuzzer: its seeds, a fixed number of
// deterministic mutations of them (bytes flipped, cut, repeated, inserted),
// and every file in the folders named on the command line.
#include "FuzzTarget.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::uint32_t g_state = 2463534242u;

std::uint32_t next()
{
    g_state ^= g_state << 13;
    g_state ^= g_state >> 17;
    g_state ^= g_state << 5;
    return g_state;
}

std::string mutate(std::string input)
{
    int edits = 1 + static_cast<int>(next() % 8);
    for (int e = 0; e < edits; ++e) {
        std::size_t at = input.empty() ? 0 : next() % input.size();
        switch (next() % 5) {
        case 0:
            if (!input.empty())
                input[at] = static_cast<char>(next());
            break;
        case 1:
            input.resize(at);
            break;
        case 2:
            input.insert(at, 1 + next() % 16, static_cast<char>(next()));
            break;
        case 3:
            if (!input.empty())
                input[at] = static_cast<char>(input[at] ^ (1u << (next() % 8)));
            break;
        default:
            input += input.substr(at, next() % 64);
            break;
        }
    }
    return input;
}

void runOne(const std::string& input)
{
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

// With --write-seeds FOLDER: writes the seeds there, one file each, as the
// starting corpus of a libFuzzer run, and replays nothing.
int writeSeeds(const std::string& folder, const std::vector<std::string>& seeds)
{
    std::filesystem::create_directories(folder);
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        std::ofstream out(folder + "/seed-" + std::to_string(i), std::ios::binary);
        out << seeds[i];
        if (!out)
            return 1;
    }
    std::printf("%zu seeds written\n", seeds.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> seeds = fuzzSeeds();
    if (argc == 3 && std::string(argv[1]) == "--write-seeds")
        return writeSeeds(argv[2], seeds);
    unsigned runs = 0;
    for (const std::string& seed : seeds) {
        runOne(seed);
        ++runs;
    }
    for (unsigned i = 0; i < 3000 && !seeds.empty(); ++i) {
        runOne(mutate(seeds[i % seeds.size()]));
        ++runs;
    }
    for (int a = 1; a < argc; ++a) {
        if (!std::filesystem::is_directory(argv[a]))
            continue;
        for (const auto& entry : std::filesystem::directory_iterator(argv[a])) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            runOne(text.str());
            ++runs;
        }
    }
    std::printf("%u inputs replayed\n", runs);
    return 0;
}
