#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/src/error.h"
#include "core/tests/support/local_cluster.h"
#include "core/tests/support/site_publisher.h"

namespace vorlen::demo {

// A site kept as a folder: `manifest.json` holds the manifest's own members
// (title, index, notFound, ...) and `files/` the files, each published under
// its path below that folder ("files/index.html" is "/index.html").
[[nodiscard]] core::Result<testing::SiteContent> read_site_folder(const std::filesystem::path& folder);

// A program the site's cluster runs: its address and its ELF file.
struct SiteProgram {
    core::Address address;
    core::Bytes elf;
};

// The programs kept beside a site folder's manifest in `programs.json`, an
// object from each program's address to its ELF file in base64; none when
// the folder has no such file.
[[nodiscard]] core::Result<std::vector<SiteProgram>> read_site_programs(const std::filesystem::path& folder);

// Deploys each program as the upgradeable loader leaves a deployed program
// that can no longer be upgraded: a program account naming its program-data
// account, which holds the deploy slot, no upgrade authority and the ELF.
[[nodiscard]] core::Result<void> deploy_programs(const testing::LocalCluster& cluster,
    const std::vector<SiteProgram>& programs);

struct PublishedDemo {
    testing::PublishedSite site;
    testing::PublishedName name;
    size_t files = 0;
    size_t programs = 0;
};

// Deploys the programs of the site in `folder`, publishes the site as a new
// site bound to the demo site's `.sol` name, and funds its authority, which
// pays for the simulations that answer its program routes.
[[nodiscard]] core::Result<PublishedDemo> publish_demo_site(const testing::LocalCluster& cluster,
    const std::filesystem::path& folder);

} // namespace vorlen::demo
