#pragma once

#include <deque>
#include <string>
#include <utility>

#include "core/src/http.h"

namespace vorlen::testing {

// Answers JSON-RPC requests with the bodies it was given, in order (the last
// one again once they run out), without a network: for answers no node
// would send. Keeps the size limit as the real agent does.
class CannedTransport final : public core::HttpTransport {
public:
    explicit CannedTransport(std::deque<std::string> bodies, long status = 200)
        : m_bodies(std::move(bodies))
        , m_status(status)
    {
    }

    std::expected<core::HttpResponse, core::HttpFailure> post_json(const std::string&, const std::string& request,
        size_t body_limit) override
    {
        m_last_request = request;
        std::string body = m_bodies.empty() ? std::string() : m_bodies.front();
        if (m_bodies.size() > 1)
            m_bodies.pop_front();
        if (body.size() > body_limit)
            return std::unexpected(core::HttpFailure{core::HttpFailure::Stage::Body,
                "the response body is larger than " + std::to_string(body_limit) + " bytes"});
        return core::HttpResponse{m_status, std::move(body)};
    }

    const std::string& last_request() const { return m_last_request; }

private:
    std::deque<std::string> m_bodies;
    long m_status;
    std::string m_last_request;
};

} // namespace vorlen::testing
