#pragma once

#include <nlohmann/json_fwd.hpp>

namespace vorlen::core {

class Resolver;
struct SiteResolution;

// A resolved site as one JSON record: where it lives, which version is
// served and how it was found, and a summary of its manifest. Sites answer
// it at /.well-known/vorlen, where their own scripts can read it, so
// endpoints are named by origin only.
nlohmann::ordered_json site_info(const Resolver& resolver, const SiteResolution& resolution);

} // namespace vorlen::core
