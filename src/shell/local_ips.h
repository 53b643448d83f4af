#pragma once
// The PC's private IPv4 addresses that a phone on the same network can reach.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parcelora {

struct LocalInterface {
  std::string name;
  std::string ip;
  bool is_wireless = false;
};

// One unicast address of one adapter, as the system lists them.
struct AdapterAddress {
  std::string name;
  bool is_ipv6 = false;
  std::array<std::uint8_t, 4> ipv4{};
};

bool is_private_lan_ipv4(std::string_view text);
bool is_wireless_adapter_name(std::string_view name);

// Adapters in the system's order; nullopt when the system cannot list them.
std::optional<std::vector<AdapterAddress>> list_adapter_addresses();

// The offered addresses, wireless adapters first, otherwise in the order given.
std::vector<LocalInterface> select_local_interfaces(const std::vector<AdapterAddress>& addresses);
// The compact JSON array with the keys "name", "ip", "is_wireless" in that order.
std::string local_interfaces_json(const std::vector<LocalInterface>& interfaces);
// The command body: never fails, "[]" when nothing is found.
std::string get_local_ips();

}  // namespace parcelora
