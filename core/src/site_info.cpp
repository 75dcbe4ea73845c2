/*
 * Turns a finished resolution into one JSON record, reading the fields it already holds and asking
 * the resolver only for the site program's id. Each group of facts is built as a value of its own
 * and moved into the outer record at the end, so a group must be complete by then. The ordered
 * JSON type keeps insertion order, which makes the order of the assignments the order of the
 * fields in the output.
 */
#include "core/src/site_info.h"

#include <nlohmann/json.hpp>

#include "core/src/http.h"
#include "core/src/manifest.h"
#include "core/src/resolution.h"
#include "core/src/resolver.h"
#include "core/src/url.h"

namespace vorlen::core {

using Json = nlohmann::ordered_json;

Json site_info(const Resolver& resolver, const SiteResolution& resolution)
{
    // The link is built from the site's address and cluster alone, so the name or path that led
    // here leaves no trace in it.
    SolUrl canonical;
    canonical.target = resolution.site;
    canonical.cluster = resolution.cluster;

    Json endpoints = Json::array();
    for (const std::string& url : resolution.endpoints)
        endpoints.push_back(endpoint_origin(url));

    Json site;
    site["address"] = resolution.site.to_base58();
    site["slug"] = resolution.slug;
    site["creator"] = resolution.creator.to_base58();
    site["authority"] = resolution.authority.to_base58();
    site["frozen"] = resolution.frozen;
    site["latestVersion"] = resolution.version_count;

    Json served;
    served["version"] = resolution.version;
    served["account"] = resolution.version_account ? Json(resolution.version_account->to_base58()) : Json(nullptr);
    served["pinned"] = resolution.pinned;
    served["publishedSlot"] = resolution.record.slot;
    served["manifestHash"] = resolution.record.manifest_hash;
    served["manifestBlobs"] = resolution.record.blob_hashes.size();

    // Stays null when the site was reached without a name; the key itself is written either way.
    Json via = nullptr;
    if (resolution.name) {
        via = Json::object();
        via["name"] = resolution.name->name;
        via["domain"] = resolution.name->domain.to_base58();
        via["binding"] = resolution.name->binding.to_base58();
        via["owner"] = resolution.name->owner.to_base58();
    }

    // Starts as an empty object, so a resolution without a manifest gives {} here and not null.
    Json manifest = Json::object();
    if (const SiteManifest* m = resolution.manifest.get()) {
        manifest["title"] = m->title ? Json(*m->title) : Json(nullptr);
        manifest["programs"] = m->programs;
        manifest["connect"] = m->connect;
        Json routes = Json::array();
        for (const ProgramRoute& route : m->routes)
            routes.push_back(Json{{"path", route.path}, {"program", route.program}});
        manifest["routes"] = std::move(routes);
        // Counts references file by file: two files that share one blob add 2. The blobs that hold
        // the manifest itself are not among them; manifestBlobs above counts those.
        uint64_t blobs = 0;
        // Each declared size may be up to 2^53 - 1, so 2,049 of them no
        // longer fit in 64 bits.
        unsigned __int128 bytes = 0;
        for (const ManifestFile& file : m->files) {
            blobs += file.blobs.size();
            bytes += file.size;
        }
        manifest["files"] = m->files.size();
        manifest["blobs"] = blobs;
        // A JSON number past 64 bits is written as a double: pages read every
        // number as one anyway.
        manifest["bytes"] = bytes <= UINT64_MAX ? Json(static_cast<uint64_t>(bytes)) : Json(static_cast<double>(bytes));
    }

    Json record;
    record["url"] = format_sol_url(canonical);
    record["cluster"] = resolution.cluster;
    record["endpoints"] = std::move(endpoints);
    record["program"] = resolver.site_program_id().to_base58();
    record["site"] = std::move(site);
    record["served"] = std::move(served);
    record["readSlot"] = resolution.read_slot;
    record["via"] = std::move(via);
    record["manifest"] = std::move(manifest);
    return record;
}

} // namespace vorlen::core
