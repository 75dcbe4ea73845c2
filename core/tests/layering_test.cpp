// The core's module structure, read from its sources: every include names a
// core header, and no module depends, through any chain of includes, on a
// module that depends on it. A module is a header with the sources named
// after it ("rpc.h" with "rpc.cpp" and "rpc_pool.cpp").
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/tests/support/source_includes.h"

namespace vorlen::core {
namespace {

namespace fs = std::filesystem;

const fs::path kCoreSources = fs::path(VORLEN_SOURCE_DIR) / "core" / "src";

struct SourceFile {
    std::string name;     // relative to core/src: "wallet/wallet_load.cpp"
    std::string module;   // "wallet/wallet"
    std::vector<std::string> includes; // quoted includes as written
};

std::vector<SourceFile> read_core_sources()
{
    std::vector<testing::SourceIncludes> sources = testing::read_source_includes(kCoreSources);
    std::set<std::string> header_stems; // "wallet/wallet"
    for (const auto& source : sources) {
        if (source.name.ends_with(".h"))
            header_stems.insert(fs::path(source.name).replace_extension().generic_string());
    }

    // A source belongs to the longest header stem that its own stem equals
    // or continues with "_"; a source without one is a module of its own.
    auto module_of = [&](const std::string& stem) {
        std::string best = stem;
        size_t best_length = 0;
        for (const std::string& header : header_stems) {
            const bool owns = stem == header || stem.starts_with(header + "_");
            if (owns && header.size() > best_length) {
                best = header;
                best_length = header.size();
            }
        }
        return best;
    };

    std::vector<SourceFile> files;
    for (auto& source : sources) {
        SourceFile file;
        file.module = module_of(fs::path(source.name).replace_extension().generic_string());
        file.name = std::move(source.name);
        file.includes = std::move(source.includes);
        files.push_back(std::move(file));
    }
    return files;
}

// A chain "a -> b -> ... -> a", or empty when the graph has no cycle.
std::vector<std::string> find_cycle(const std::map<std::string, std::set<std::string>>& edges)
{
    enum class Mark { New, Open, Done };
    std::map<std::string, Mark> marks;
    std::vector<std::string> path;
    std::vector<std::string> cycle;

    auto visit = [&](auto& self, const std::string& node) -> bool {
        marks[node] = Mark::Open;
        path.push_back(node);
        if (auto it = edges.find(node); it != edges.end()) {
            for (const std::string& next : it->second) {
                if (marks[next] == Mark::Open) {
                    cycle.assign(std::find(path.begin(), path.end(), next), path.end());
                    cycle.push_back(next);
                    return true;
                }
                if (marks[next] == Mark::New && self(self, next))
                    return true;
            }
        }
        path.pop_back();
        marks[node] = Mark::Done;
        return false;
    };
    for (const auto& [node, targets] : edges) {
        if (marks[node] == Mark::New && visit(visit, node))
            return cycle;
    }
    return {};
}

TEST(CoreLayering, IncludesNameOnlyCoreHeaders)
{
    const std::vector<SourceFile> files = read_core_sources();
    ASSERT_FALSE(files.empty());
    for (const SourceFile& file : files) {
        for (const std::string& included : file.includes) {
            EXPECT_TRUE(included.starts_with("core/src/") && included.find("..") == std::string::npos)
                << file.name << " includes \"" << included << "\", which is not a core header";
            EXPECT_TRUE(fs::exists(fs::path(VORLEN_SOURCE_DIR) / included))
                << file.name << " includes \"" << included << "\", which does not exist";
        }
    }
}

TEST(CoreLayering, ChainModulesStayBelowTheWallet)
{
    for (const SourceFile& file : read_core_sources()) {
        if (file.name.starts_with("wallet/"))
            continue;
        for (const std::string& included : file.includes) {
            EXPECT_FALSE(included.starts_with("core/src/wallet/"))
                << file.name << " includes \"" << included << "\" from the wallet above it";
        }
    }
}

TEST(CoreLayering, ModulesFormNoLoop)
{
    const std::vector<SourceFile> files = read_core_sources();
    std::map<std::string, std::string> module_of_file;
    for (const SourceFile& file : files)
        module_of_file["core/src/" + file.name] = file.module;

    std::map<std::string, std::set<std::string>> edges;
    for (const SourceFile& file : files) {
        edges[file.module];
        for (const std::string& included : file.includes) {
            auto target = module_of_file.find(included);
            if (target != module_of_file.end() && target->second != file.module)
                edges[file.module].insert(target->second);
        }
    }

    const std::vector<std::string> cycle = find_cycle(edges);
    std::string chain;
    for (const std::string& module : cycle)
        chain += (chain.empty() ? "" : " -> ") + module;
    EXPECT_TRUE(cycle.empty()) << "modules that depend on each other: " << chain;
}

} // namespace
} // namespace vorlen::core
