// Which refusal the client gets when no route serves a request.
#include <gtest/gtest.h>

#include "service/refusal.h"

namespace parcelora {
namespace {

using K = RefusalKind;

// The choice follows a ranking of its own, not the numeric status: a 400 beats a 405, a 413 beats
// a 400, a 403 beats a 405 and a 500 beats a 403. Not found yields to everything else, and it is
// also the answer when the list is empty.
TEST(ChooseRefusal, Table) {
  const RouteRefusal nf{K::not_found, {}};
  const RouteRefusal mna{K::method_not_allowed, {}};
  const RouteRefusal ua{K::invalid_header, "user-agent"};
  const RouteRefusal ct{K::invalid_header, "content-type"};
  const RouteRefusal big{K::payload_too_large, {}};
  const RouteRefusal perm{K::file_permission_error, {}};
  const RouteRefusal open{K::file_open_error, {}};
  struct Case {
    // Order matters only between refusals of equal rank. In {ua, ct, mna} both header refusals
    // outrank the 405, and ct wins because it stands after ua.
    std::vector<RouteRefusal> refusals;
    RouteRefusal chosen;
  } cases[] = {
      {{nf, nf, nf}, nf},
      {{}, nf},
      {{nf, mna, nf, mna}, mna},
      {{mna, ua, mna}, ua},
      {{ua, ct, mna}, ct},  // same status: the later route
      {{big, ua, mna}, big},
      {{nf, perm, mna}, perm},
      {{perm, open}, open},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_refusal(c.refusals), c.chosen);
}

// The second member of a refusal fills in the text: a header's name in quotes, or a detail after a
// colon. Kinds that need neither leave it empty. A 404 has no text at all.
TEST(RefusalText, StatusesAndTexts) {
  struct Case {
    RouteRefusal refusal;
    unsigned status;
    std::string text;
  } cases[] = {
      {{K::not_found, {}}, 404, ""},
      {{K::method_not_allowed, {}}, 405, "HTTP method not allowed"},
      {{K::invalid_header, "user-agent"}, 400, "Invalid request header \"user-agent\""},
      {{K::missing_header, "content-type"}, 400, "Missing request header \"content-type\""},
      {{K::length_required, {}}, 411, "A content-length header is required"},
      {{K::payload_too_large, {}}, 413, "The request payload is too large"},
      {{K::unsupported_media_type, {}}, 415, "The request's content-type is not supported"},
      {{K::body_read_error, "eof"}, 400, "Request body read error: eof"},
      {{K::body_deserialize_error, "x"}, 400, "Request body deserialize error: x"},
      {{K::file_permission_error, {}}, 403, "file perimission error"},
      {{K::file_open_error, {}}, 500, "file open error"},
      {{K::cors_forbidden, "origin not allowed"}, 403, "CORS request forbidden: origin not allowed"},
      {{K::offer_not_local, {}}, 403, "Files can be offered only from this computer"},
      {{K::host_not_address, {}}, 421, "The host must be an IP address or localhost"},
  };
  for (const auto& c : cases) {
    // The status depends on the kind alone, whereas the text needs the whole refusal. Texts are
    // compared in full, so a change of wording has to be made in this table too.
    EXPECT_EQ(refusal_status(c.refusal.kind), c.status);
    EXPECT_EQ(refusal_text(c.refusal), c.text);
  }
}

}  // namespace
}  // namespace parcelora
