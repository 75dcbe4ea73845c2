/*
 * Each take drops restarts a full span old, then compares those left with the limit.
 */
#include "browser/src/app/restart_budget.h"

namespace vorlen::browser {

RestartBudget::RestartBudget(size_t limit, Clock::duration span)
    : m_limit(limit)
    , m_span(span)
{
}

bool RestartBudget::take(Clock::time_point now)
{
    while (!m_taken.empty() && now - m_taken.front() >= m_span)
        m_taken.pop_front();
    // A refusal is not recorded, so it uses up no budget.
    if (m_taken.size() >= m_limit)
        return false;
    m_taken.push_back(now);
    return true;
}

} // namespace vorlen::browser
