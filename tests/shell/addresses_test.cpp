/*
 * Checks the way from a list of adapter addresses to the JSON answer. Two tables test the
 * decisions on their own: whether an address text is private, and whether an adapter name is
 * wireless. The selection tests then send hand-made adapters through select_local_interfaces and
 * local_interfaces_json, where both decisions show in what is kept and in which order. The last
 * test asks the real system, so it checks only what holds on any machine.
 */
#include <gtest/gtest.h>

#include "shell/local_ips.h"

namespace parcelora {
namespace {

TEST(PrivateLanIpv4, DecidesByTheFirstTwoParts) {
  struct Case {
    const char* text;
    bool expected;
  };
  // There must be exactly four parts between dots, but only the leading ones are read as numbers,
  // so "10.x.y.z" and "10..." pass while "10.0.0" fails. One plus sign and leading zeros are
  // accepted; a minus sign, a space or a second plus sign is not.
  const Case cases[] = {
      {"10.0.0.1", true},         {"10.255.255.255", true},  {"172.16.0.1", true},     {"172.31.255.254", true},
      {"172.15.0.1", false},      {"172.32.0.1", false},     {"192.168.1.5", true},    {"192.169.0.1", false},
      {"169.254.1.1", false},     {"100.64.0.1", false},     {"8.8.8.8", false},       {"127.0.0.1", false},
      {"10.0.0", false},          {"10.1.2.3.4", false},     {"10.x.y.z", true},       {"192.168..", true},
      {"+10.0.0.1", true},        {"010.0.0.1", true},       {"172.016.0.1", true},    {"172.+16.0.0", true},
      {"-10.0.0.1", false},       {" 10.0.0.1", false},      {"++10.0.0.1", false},    {"+.0.0.1", false},
      {"4294967306.0.0.1", false},  // 2^32 + 10 does not wrap to 10
      {"0000000010.0.0.1", true},   // ten digits, value 10
      {"", false},                {"...", false},            {"10...", true},          {"10 .0.0.1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_private_lan_ipv4(c.text), c.expected) << c.text;
}

TEST(WirelessAdapterName, MatchesAfterFullUnicodeLowerCasing) {
  struct Case {
    const char* name;
    bool expected;
  };
  // "wi-fi", "wlan" and "wireless" count anywhere in the name, as in "My WI-FI adapter".
  const Case cases[] = {
      {"Wi-Fi", true},
      {"WLAN 2", true},
      {"Wireless Network Connection", true},
      {"WLX00c0ca", true},
      {"wlp3s0", true},
      {"My WI-FI adapter", true},
      {"Ethernet", false},
      {"vEthernet (Default Switch)", false},
      {"Wi Fi", false},
      {"Wi_Fi", false},
      {"Wi\u2010Fi", false},           // a Unicode hyphen is not "-"
      {"eth-wlp0", false},             // "wlp" counts only at the start
      {" wlp3s0", false},              // no trimming
      {"\u0174LAN", false},            // Ŵ lower-cases to ŵ, not w
      {"\uFF37\uFF2C\uFF21\uFF2E", false},  // full-width letters are not normalised
      {"W\u0130RELESS", false},        // İ lower-cases to "i" + combining dot
      {"\u00C9thernet WLAN", true},    // non-ASCII elsewhere does not hinder
      {"\u03A3\u03A3 WIRELESS", true},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_wireless_adapter_name(c.name), c.expected) << c.name;
}

AdapterAddress v4(const char* name, std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return {name, false, {a, b, c, d}};
}
// An IPv6 entry needs no address bytes here, since it is dropped whatever they are.
AdapterAddress v6(const char* name) { return {name, true, {}}; }

TEST(LocalInterfaces, KeepsPrivateIpv4WirelessFirstStable) {
  const std::vector<AdapterAddress> listed = {
      v4("lo", 127, 0, 0, 1),         v6("lo"),
      v4("Ethernet A", 192, 168, 1, 5), v4("Ethernet A", 10, 0, 0, 7),
      v4("Wi-Fi B", 172, 16, 0, 1),   v6("Wi-Fi B"),
      v4("Ethernet C", 172, 31, 255, 254), v4("Ethernet C", 172, 32, 0, 1),
      v4("WLAN D", 10, 1, 2, 3),      v4("public", 8, 8, 8, 8),
      v4("link-local", 169, 254, 3, 4), v4("cgnat", 100, 64, 0, 1),
  };
  EXPECT_EQ(local_interfaces_json(select_local_interfaces(listed)),
            R"([{"name":"Wi-Fi B","ip":"172.16.0.1","is_wireless":true},)"
            R"({"name":"WLAN D","ip":"10.1.2.3","is_wireless":true},)"
            R"({"name":"Ethernet A","ip":"192.168.1.5","is_wireless":false},)"
            R"({"name":"Ethernet A","ip":"10.0.0.7","is_wireless":false},)"
            R"({"name":"Ethernet C","ip":"172.31.255.254","is_wireless":false}])");
}

TEST(LocalInterfaces, EmptyAndEscaped) {
  EXPECT_EQ(local_interfaces_json(select_local_interfaces({})), "[]");
  EXPECT_EQ(local_interfaces_json(select_local_interfaces({v6("x"), v4("lo", 127, 1, 2, 3)})), "[]");
  EXPECT_EQ(local_interfaces_json(select_local_interfaces({v4("a\"b\\c", 10, 0, 0, 1)})),
            R"([{"name":"a\"b\\c","ip":"10.0.0.1","is_wireless":false}])");
}

TEST(LocalInterfaces, TheSystemQueryNeverFails) {
  const std::string answer = get_local_ips();
  // An assertion that ends the test, because front() on an empty string is undefined.
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(answer.front(), '[');
  EXPECT_EQ(answer.find("127.0.0.1"), std::string::npos);
}

}  // namespace
}  // namespace parcelora
