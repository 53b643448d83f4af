#include "shell/local_ips.h"

#include <glib.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "service/log_forms.h"

namespace parcelora {

namespace {

// An optional single "+", then one or more ASCII digits; a value beyond 32 bits fails. Failure is 0.
std::uint32_t parse_u32_or_zero(std::string_view part) {
  // Only one sign is dropped: "+10" reads as 10, while "++10" meets the second sign in the loop
  // and gives 0.
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so value never exceeds 4294967295 before the next multiplication
    // and the 64-bit total cannot wrap, however long the text.
    if (value > std::numeric_limits<std::uint32_t>::max()) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

bool is_private_lan_ipv4(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 4) return false;
  // The first two octets decide the range: 172.16 to 172.31 pass, 172.32 does not.
  const std::uint32_t a = parse_u32_or_zero(parts[0]);
  const std::uint32_t b = parse_u32_or_zero(parts[1]);
  return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

bool is_wireless_adapter_name(std::string_view name) {
  const std::string valid = lossy_utf8(name);
  gchar* lowered = g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size()));
  const std::string_view lower(lowered);
  const bool wireless = lower.find("wi-fi") != std::string_view::npos || lower.find("wlan") != std::string_view::npos ||
                        lower.find("wireless") != std::string_view::npos || lower.starts_with("wlp") ||
                        lower.starts_with("wlx");
  g_free(lowered);
  return wireless;
}

std::optional<std::vector<AdapterAddress>> list_adapter_addresses() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::vector<AdapterAddress> out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || !a->ifa_name) continue;
    AdapterAddress entry;
    entry.name = lossy_utf8(a->ifa_name);
    if (a->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      std::memcpy(entry.ipv4.data(), &in->sin_addr.s_addr, 4);  // network order: first octet first
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      entry.is_ipv6 = true;
    } else {
      continue;
    }
    out.push_back(std::move(entry));
  }
  freeifaddrs(list);
  return out;
}

std::vector<LocalInterface> select_local_interfaces(const std::vector<AdapterAddress>& addresses) {
  std::vector<LocalInterface> out;
  for (const AdapterAddress& a : addresses) {
    if (a.is_ipv6 || a.ipv4[0] == 127) continue;
    std::string ip = std::to_string(a.ipv4[0]) + "." + std::to_string(a.ipv4[1]) + "." + std::to_string(a.ipv4[2]) +
                     "." + std::to_string(a.ipv4[3]);
    if (!is_private_lan_ipv4(ip)) continue;
    out.push_back({a.name, std::move(ip), is_wireless_adapter_name(a.name)});
  }
  // Stable, so adapters of the same kind keep their order: wired A, wireless B, wired C becomes B,
  // A, C.
  std::stable_sort(out.begin(), out.end(),
                   [](const LocalInterface& x, const LocalInterface& y) { return x.is_wireless && !y.is_wireless; });
  return out;
}

std::string local_interfaces_json(const std::vector<LocalInterface>& interfaces) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const LocalInterface& i : interfaces)
    array.push_back({{"name", i.name}, {"ip", i.ip}, {"is_wireless", i.is_wireless}});
  // With the default handler dump throws on invalid UTF-8; replace substitutes the bad bytes
  // instead.
  return array.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string get_local_ips() {
  auto addresses = list_adapter_addresses();
  return local_interfaces_json(select_local_interfaces(addresses.value_or(std::vector<AdapterAddress>{})));
}

}  // namespace parcelora
