#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vorlen::core {

// The class of a failure. The numeric codes are stable: the site error page
// and the interface show them.
enum class ErrorKind : uint16_t {
    SolUrlError = 0,
    NotFoundError = 1,
    AccountError = 2,
    IntegrityError = 3,
    QuorumError = 4,
    ManifestError = 5,
    RpcError = 6,
    DynamicError = 7,
    Error = 8,
};

// "SolUrlError", "NotFoundError", ...
std::string_view error_kind_name(ErrorKind kind);
// The kind's default text, shown beside the message on the error page.
std::string_view error_kind_default_text(ErrorKind kind);

// The one error value of the chain and wallet library.
class CoreError {
public:
    CoreError(ErrorKind kind, std::string message, uint16_t status = 0);

    ErrorKind kind() const { return m_kind; }
    const std::string& message() const { return m_message; }
    const std::vector<std::string>& details() const { return m_details; }
    // The `data` member of a JSON-RPC error object, when there was one.
    const nlohmann::ordered_json* data() const { return m_data.get(); }

    // Every kind but DynamicError answers with the status of its kind,
    // whatever the status field holds.
    uint16_t http_status() const;

    void set_details(std::vector<std::string> details) { m_details = std::move(details); }
    void set_data(nlohmann::ordered_json data);

private:
    ErrorKind m_kind;
    uint16_t m_status;
    std::string m_message;
    std::vector<std::string> m_details;
    std::shared_ptr<const nlohmann::ordered_json> m_data;
};

// For DynamicError the status is the HTTP status the route failure answers
// with; other kinds ignore it.
CoreError make_core_error(ErrorKind kind, std::string_view message, uint16_t status = 0);

template <class T>
using Result = std::expected<T, CoreError>;

inline std::unexpected<CoreError> fail(ErrorKind kind, std::string_view message, uint16_t status = 0)
{
    return std::unexpected(make_core_error(kind, message, status));
}

} // namespace vorlen::core

// Unwraps a Result or returns its error from the enclosing function. Works on
// Result<void> too. On a named Result it moves the value out.
#define TRY(expr)                                                      \
    __extension__({                                                    \
        auto&& try_result_ = (expr);                                   \
        if (!try_result_.has_value())                                  \
            return std::unexpected(std::move(try_result_).error());    \
        std::move(try_result_).value();                                \
    })

// For a Result that cannot fail here: aborts loudly if it does.
#define MUST(expr)                                                     \
    __extension__({                                                    \
        auto&& must_result_ = (expr);                                  \
        if (!must_result_.has_value())                                 \
            ::vorlen::core::detail::must_failed(#expr, must_result_.error()); \
        std::move(must_result_).value();                               \
    })

namespace vorlen::core::detail {
[[noreturn]] void must_failed(const char* expression, const CoreError& error);
}
