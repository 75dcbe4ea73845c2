/*
 * Maps error kinds to their names, HTTP statuses and default texts through one table, and builds
 * the error value that carries a kind through the library. Lookups go through one helper that
 * indexes the table by the enum's number.
 */
#include "core/src/error.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

namespace vorlen::core {

namespace {

struct KindInfo {
    std::string_view name;
    uint16_t status;
    std::string_view default_text;
};

// Entry i describes the kind with numeric value i, so the order here must follow ErrorKind. The
// last entry doubles as the fallback for a value out of range, such as 9.
constexpr std::array<KindInfo, 9> kKinds{{
    {"SolUrlError", 400, "not a sol:// address"},
    {"NotFoundError", 404, "not found"},
    {"AccountError", 404, "not found"},
    {"IntegrityError", 502, "integrity check failed"},
    {"QuorumError", 502, "RPC endpoints disagree"},
    {"ManifestError", 502, "bad manifest"},
    {"RpcError", 502, "RPC error"},
    {"DynamicError", 502, "program route failed"},
    {"Error", 500, "Error"},
}};

const KindInfo& info(ErrorKind kind)
{
    auto index = static_cast<size_t>(kind);
    return index < kKinds.size() ? kKinds[index] : kKinds.back();
}

} // namespace

std::string_view error_kind_name(ErrorKind kind) { return info(kind).name; }

std::string_view error_kind_default_text(ErrorKind kind) { return info(kind).default_text; }

CoreError::CoreError(ErrorKind kind, std::string message, uint16_t status)
    : m_kind(kind)
    , m_status(status)
    , m_message(std::move(message))
{
}

uint16_t CoreError::http_status() const
{
    // A DynamicError without a status of its own falls through to the table and answers 502.
    if (m_kind == ErrorKind::DynamicError && m_status != 0)
        return m_status;
    return info(m_kind).status;
}

void CoreError::set_data(nlohmann::ordered_json data)
{
    m_data = std::make_shared<const nlohmann::ordered_json>(std::move(data));
}

CoreError make_core_error(ErrorKind kind, std::string_view message, uint16_t status)
{
    // The status is dropped for other kinds, so their field holds 0.
    return CoreError(kind, std::string(message), kind == ErrorKind::DynamicError ? status : 0);
}

namespace detail {

void must_failed(const char* expression, const CoreError& error)
{
    std::fprintf(stderr, "MUST(%s) failed: %s\n", expression, error.message().c_str());
    std::abort();
}

} // namespace detail

} // namespace vorlen::core
