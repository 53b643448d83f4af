// Compiled by itself: every library header the service reaches for.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url.hpp>
#include <nlohmann/json.hpp>
