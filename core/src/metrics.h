#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/accounts.h"
#include "core/src/address.h"
#include "core/src/clock.h"
#include "core/src/error.h"
#include "core/src/json.h"

namespace vorlen::core {

// Chain facts the sidebar shows: the cluster's height, epoch and speed with
// a timed probe of every endpoint, programs, how a site is stored, its
// recent versions, and an account's balance and signatures. Each call reads
// what it needs at once on scoped threads and joins them before returning.

class Resolver;
class RpcClient;
struct ManifestFile;
struct SiteManifest;
struct SiteResolution;
struct VersionRecord;

// --- Cluster statistics ---

// {endpoint, ok, slot and pingMs | error, calls, errors, totalMs, lastMs,
// lastError}: a timed "getSlot" and the client's statistics after it.
// Never fails.
Json probe_endpoint(RpcClient& client, const Json& params, Clock& clock = system_clock());
[[nodiscard]] Result<Json> fetch_block_height(RpcClient& client, const Json& params);
[[nodiscard]] Result<Json> fetch_epoch_info(RpcClient& client, const Json& params);
// The "getVersion" result; none when the call failed.
std::optional<Json> fetch_node_version(RpcClient& client);
// The last 30 performance samples as the node lists them; an empty array
// when the call failed.
Json fetch_perf_samples(RpcClient& client);
// numerator / samplePeriodSecs per sample: a missing numerator counts 0, a
// missing period gives NaN.
std::vector<double> sample_rates(std::span<const Json> samples, std::string_view numerator);

// {at, slot, blockHeight, epoch, version, tps, nonVoteTps, slotsPerSecond,
// endpoints} over the cluster's clients in configured order (the first is
// the primary). Fails only when the block height or epoch read fails.
[[nodiscard]] Result<Json> cluster_stats(std::span<const std::shared_ptr<RpcClient>> clients,
    Clock& clock = system_clock());

// --- Programs ---

// One record per address in order: whether it exists, is executable, its
// owner and loader, size, whether and by whom it can be upgraded, and when
// it was deployed. Reads only account heads.
[[nodiscard]] Result<Json> program_info(RpcClient& client, std::span<const std::string> addresses);

// --- Site storage ---

// Blob account headers only (72 bytes each).
[[nodiscard]] Result<AccountsRead> fetch_accounts_chunk(RpcClient& client, std::span<const std::string> addresses);
// Lamports and owner of one account, no data.
[[nodiscard]] Result<AccountsRead> fetch_one_account(RpcClient& client, const std::string& address);

// {files, totals, rent, writers} for the version the resolution chose.
[[nodiscard]] Result<Json> site_storage_stats(RpcClient& client, const SiteResolution& resolution,
    const Address& program_id);

// --- Version history ---

[[nodiscard]] Result<Json> fetch_block_time(RpcClient& client, uint64_t slot);
// Whether the older manifest lists the file's path with another sha256.
bool file_changed_since(const SiteManifest& older, const ManifestFile& file);
std::shared_ptr<const SiteManifest> load_manifest_or_none(Resolver& resolver, std::string_view cluster,
    const VersionRecord& record);

// The newest versions (at most 12), newest first: {version, account,
// lamports, slot, time, manifestHash, manifestBytes, files, bytes, diff}.
[[nodiscard]] Result<Json> site_version_diff(Resolver& resolver, RpcClient& client, std::string_view cluster,
    const Address& site, uint32_t version_count);

// --- Wallet overview ---

// The "getBalance" result ({context, value}) or its error.
[[nodiscard]] Result<Json> fetch_balance(RpcClient& client, std::string_view address);
// The newest 8 signature records; an empty array when the call failed.
Json fetch_signatures(RpcClient& client, std::string_view address);
// The same read that reports its failure, for callers that must not show a
// failed read as an empty history.
[[nodiscard]] Result<Json> read_recent_signatures(RpcClient& client, std::string_view address);

} // namespace vorlen::core
