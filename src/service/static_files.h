#pragma once
// Files of the pages folder: content types, conditional requests and single byte ranges.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "service/exchange.h"

namespace parcelora {

// The media type of a page file (html, scripts, styles, images, fonts) by its extension, any case.
// Downloads of shared files have their own table: download_content_type (download_headers.h).
std::string_view page_content_type(const std::filesystem::path& file);

// IMF-fixdate, e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(std::time_t t);
// IMF-fixdate, the obsolete RFC 850 form and the asctime form.
std::optional<std::time_t> parse_http_date(std::string_view text);

struct Preconditions {
  std::optional<std::string_view> if_match{};
  std::optional<std::string_view> if_unmodified_since{};
  std::optional<std::string_view> if_none_match{};
  std::optional<std::string_view> if_modified_since{};
  std::optional<std::string_view> range{};
  std::optional<std::string_view> if_range{};
};

// What to send for a GET or HEAD of a file of this size and modification time (whole seconds).
// These files carry no entity tags, so a listed tag never matches.
struct StaticPlan {
  unsigned status = 200;  // 200, 206, 304, 412 or 416
  std::uint64_t offset = 0;
  std::uint64_t length = 0;  // bytes of the body for 200 and 206
};
StaticPlan plan_static_reply(const Preconditions& request, std::uint64_t size, std::time_t modified);

// Opens the file (open_for_sending, at most open_limit: on the worker when the kernel's caches
// hold it, else on an open thread) and answers its head. A small file goes out read whole with
// the head; a larger one streams by send_file_range. Refuses not_found (also for what is no regular file), file_permission_error or
// file_open_error when the file cannot be opened.
asio::awaitable<RouteAnswer> serve_static_file(
    std::filesystem::path file, const http::request<http::buffer_body>& request, asio::thread_pool& blocking,
    IdleTimeout open_limit);

// For the pages folder: a folder stands for its "index.html" (tested on the blocking pool).
asio::awaitable<std::filesystem::path> index_if_folder(std::filesystem::path file, asio::thread_pool& blocking);

}  // namespace parcelora
