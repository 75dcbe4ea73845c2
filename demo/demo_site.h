#pragma once

#include <filesystem>
#include <string>

#include "core/src/error.h"
#include "core/tests/support/local_cluster.h"
#include "core/tests/support/site_publisher.h"

namespace vorlen::demo {

// A site kept as a folder: `manifest.json` holds the manifest's own members
// (title, index, notFound, ...) and `files/` the files, each published under
// its path below that folder ("files/index.html" is "/index.html").
[[nodiscard]] core::Result<testing::SiteContent> read_site_folder(const std::filesystem::path& folder);

struct PublishedDemo {
    testing::PublishedSite site;
    testing::PublishedName name;
    size_t files = 0;
};

// Publishes the site in `folder` as a new site bound to the demo site's
// `.sol` name.
[[nodiscard]] core::Result<PublishedDemo> publish_demo_site(const testing::LocalCluster& cluster,
    const std::filesystem::path& folder);

} // namespace vorlen::demo
