#pragma once

#include <cstdint>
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
    // The site title the card shows.
    std::string title;
    std::string cluster;
    // Run in order with the decision when answered: the first records the
    // grant, the others answer the same tab's later asks.
    std::vector<ApprovalCallback> callbacks;
    uint64_t id = 0;
    uint32_t tab = 0;
};

} // namespace vorlen::browser
