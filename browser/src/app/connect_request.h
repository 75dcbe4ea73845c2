#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "browser/src/app/approval.h"

namespace vorlen::browser {

// A page's request to connect to the wallet, waiting for the user's answer
// on the sidebar's connect card.
struct ConnectRequest {
    // The connection key its grant is stored under.
    std::string origin;
    std::string label;
    // The site title its grant is stored with.
    std::string title;
    // What the page calls itself, shown after the label as its own words.
    std::optional<std::string> page_title;
    // An on-chain site the browser verified, and whether it has a manifest
    // its transactions are checked against.
    bool verified = false;
    bool manifest = false;
    std::string cluster;
    // Run in order with the decision when answered: the first records the
    // grant, the others answer the same tab's later asks.
    std::vector<ApprovalCallback> callbacks;
    uint64_t id = 0;
    uint32_t tab = 0;
};

} // namespace vorlen::browser
