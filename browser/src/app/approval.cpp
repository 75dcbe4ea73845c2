#include "browser/src/app/approval.h"

#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"

namespace vorlen::browser {

Approval* find_approval(App& app, uint64_t id)
{
    for (Approval& approval : app.approvals)
        if (approval.id == id)
            return &approval;
    return nullptr;
}

bool is_signing_approval(const core::Json& payload)
{
    const core::Json& kind = core::json_member(payload, "kind");
    if (!kind.is_string())
        return false;
    const auto& text = kind.get_ref<const std::string&>();
    return text == "signin" || text == "message" || text == "transaction";
}

void set_payload_member(core::Json& payload, const char* name, core::Json value)
{
    if (!payload.is_object())
        return;
    // An ordered object's operator[] keeps a present member in its place and
    // appends an absent one.
    payload[name] = std::move(value);
}

} // namespace vorlen::browser
