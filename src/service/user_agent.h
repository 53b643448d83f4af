/*
 * Tests on an optional User-Agent text; an absent one gives false.
 */
#pragma once
#include <optional>
#include <string>

namespace parcelora {

bool is_mobile_user_agent(const std::optional<std::string>& user_agent);
bool is_ios_user_agent(const std::optional<std::string>& user_agent);

}  // namespace parcelora
