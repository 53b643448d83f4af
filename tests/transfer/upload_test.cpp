// The upload handler driven in-process by a body that arrives in pieces (and may break off).
#include "service/upload.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>

#include "../handlers/state_fixture.h"
#include "service/log_forms.h"

// The candidate search asks the file system about a name with stat(2); this count of the calls
// under one folder shows what naming a form costs without timing it.
namespace {
std::string watched_folder;  // changed only while nothing is watched
std::atomic<bool> watching{false};
std::atomic<std::uint64_t> stats_under_watched{0};
}  // namespace

extern "C" int stat(const char* __restrict path, struct stat* __restrict info) noexcept {
  using Stat = int (*)(const char*, struct stat*);
  static const auto real = reinterpret_cast<Stat>(::dlsym(RTLD_NEXT, "stat"));
  if (watching.load(std::memory_order_acquire) && std::strncmp(path, watched_folder.data(), watched_folder.size()) == 0)
    stats_under_watched.fetch_add(1, std::memory_order_relaxed);
  return real(path, info);
}

namespace parcelora {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;

// Shared by the form parser and the helpers that build bodies; the two must agree or no part is
// found.
constexpr std::string_view kBoundary = "XyZzy";

// Hands out the body in pieces of a fixed size; breaks the connection after fail_after bytes.
class PieceBody : public BodySource {
public:
  // With the default fail_after the body never breaks off; it ends with reads of zero bytes.
  PieceBody(std::string body, std::size_t piece, std::size_t fail_after = std::string::npos)
      : body_(std::move(body)), piece_(piece), fail_after_(fail_after) {}
  asio::awaitable<std::size_t> read_some(asio::mutable_buffer into) override {
    // Bytes before the break are still delivered, and only the read after them throws. With a
    // piece of 7 and fail_after 10 the reads give 7, then 3, then the error.
    if (at_ >= fail_after_) throw boost::system::system_error(asio::error::connection_reset);
    // The smallest of four bounds: piece size, room in the buffer, bytes left in the body and
    // bytes left before the break. As n never exceeds the last two, at_ cannot pass either end and
    // the subtractions cannot wrap. At the end of the body n is 0, which signals the end.
    const std::size_t n = std::min({piece_, into.size(), body_.size() - at_, fail_after_ - at_});
    std::memcpy(into.data(), body_.data() + at_, n);
    at_ += n;
    co_return n;
  }

private:
  std::string body_;
  std::size_t piece_, fail_after_, at_ = 0;
};

// The name goes into the header unescaped, so tests can send backslashes, line feeds and NUL bytes
// as they are. A double quote in it would end the filename value early.
std::string file_part(std::string_view name, std::string_view data) {
  return "--" + std::string(kBoundary) + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
         std::string(name) + "\"\r\n\r\n" + std::string(data) + "\r\n";
}
std::string closing() { return "--" + std::string(kBoundary) + "--\r\n"; }

// A file that cannot be opened reads as an empty string, so a missing file fails a comparison with
// non-empty text.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class UploadTest : public testing::StateFixture {
protected:
  void SetUp() override {
    StateFixture::SetUp();
    state_->save_path.set(dir_.string());
  }

  // The handler's answer; "thrown" when it gave up with the connection.
  std::string upload(PieceBody body, std::optional<std::string> agent = testing::desktop_agent) {
    asio::io_context io;
    // Declared after io, so it is destroyed first, and its destructor joins its threads while io
    // still exists.
    asio::thread_pool pool(2);
    MultipartForm form(kBoundary, body);
    auto answer = asio::co_spawn(io, store_upload_form(state_, form, agent, pool), asio::use_future);
    // Spawning only queues the coroutine; it runs here, on the calling thread. The call returns
    // once the handler has finished, so the references it holds to body, form and pool stay valid
    // throughout.
    io.run();
    try {
      // get() rethrows what ended the coroutine. An empty optional means the handler turned the
      // form down itself; a system_error means the connection broke. Other exceptions pass through
      // and fail the test.
      const auto json = answer.get();
      return json ? json->dump() : "refused";
    } catch (const boost::system::system_error&) {
      return "thrown";
    }
  }
  // The delimiter between parts, CR LF and "--XyZzy", has 9 bytes, so with reads of at most 7 it
  // is always split and the parser has to join it across reads.
  std::string upload(const std::string& body) { return upload(PieceBody(body, 7)); }

  std::vector<std::string> folder_names() const { return folder_names(dir_); }
  static std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> record_names() {
    std::vector<std::string> names;
    for (const auto& r : state_->uploaded_files.get()) names.push_back(r.name);
    return names;
  }
  std::string p(const std::string& name) const { return (dir_ / name).string(); }
  // The same path as the log writes it, between double quotes.
  std::string qp(const std::string& name) const { return "\"" + p(name) + "\""; }
};

// A part many reads long, as fast as the body comes: each piece is refilled only once the pool
// has written what it held (a ThreadSanitizer build reports a refill that races with the write).
// Whole pieces at a time, and a few bytes at a time, which turns the pieces over thousands of times.
TEST_F(UploadTest, APartManyReadsLongIsStoredByteExact) {
  const struct {
    std::size_t size, read;
  } cases[] = {{8 * MultipartForm::piece_size + 123, MultipartForm::piece_size}, {64 * 1024, 7}};
  for (const auto& c : cases) {
    std::string data(c.size, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
    const std::string name = "big" + std::to_string(c.read) + ".bin";
    EXPECT_EQ(upload(PieceBody(file_part(name, data) + closing(), c.read)), R"({"success":true})");
    EXPECT_EQ(read_file(dir_ / name), data) << "reads of " << c.read;
  }
}

// A file and a folder already hold the two base names, so numbering starts at 1. The second
// "a.txt" must also see the file the first part has just stored, and so becomes number 2.
TEST_F(UploadTest, PartsAreStoredUnderFreeNamesAndRecordedInOrder) {
  make_file("a.txt", 3);
  fs::create_directory(dir_ / "notes.txt");
  // Text before the first delimiter is a preamble and must not become a part.
  const std::string body = "preamble\r\n" + file_part("a.txt", "first") + file_part("a.txt", "second") +
                           file_part("../../notes.txt", "third") + closing();
  EXPECT_EQ(upload(body), R"({"success":true})");
  EXPECT_EQ(read_file(dir_ / "a (1).txt"), "first");
  EXPECT_EQ(read_file(dir_ / "a (2).txt"), "second");
  EXPECT_EQ(read_file(dir_ / "notes (1).txt"), "third");
  const auto records = state_->uploaded_files.get();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].name, "a (1).txt");
  EXPECT_EQ(records[0].size, 5u);
  EXPECT_EQ(records[0].path, p("a (1).txt"));
  EXPECT_EQ(records[0].status, "success");
  EXPECT_EQ(records[1].name, "a (2).txt");
  EXPECT_EQ(records[2].name, "notes (1).txt");
  // Compared as a whole to fix the order of the lines: the call, two lines for each part, then the
  // total. The log shows the name as sent, "../../notes.txt", beside a path that stays inside the
  // save folder.
  EXPECT_EQ(log_.take(), "api_upload_post called, save_path: " + dir_.string() + "\n" +
                             "[UPLOAD] Uploading file: \"a.txt\" -> " + qp("a (1).txt") + "\n" +
                             "[UPLOAD] File saved successfully: " + qp("a (1).txt") + " (5 bytes)\n" +
                             "[UPLOAD] Uploading file: \"a.txt\" -> " + qp("a (2).txt") + "\n" +
                             "[UPLOAD] File saved successfully: " + qp("a (2).txt") + " (6 bytes)\n" +
                             "[UPLOAD] Uploading file: \"../../notes.txt\" -> " + qp("notes (1).txt") + "\n" +
                             "[UPLOAD] File saved successfully: " + qp("notes (1).txt") + " (5 bytes)\n" +
                             "[UPLOAD] Total uploaded files in state: 3\n");
  EXPECT_GT(state_->files_timestamp.get(), testing::start_millis);
}

// Three ways to have no usable name: no filename parameter, an empty one, and one whose last
// component is "..". They share the base "unknown" and are numbered like any other name, but the
// log tells them apart: a missing filename is logged as "unknown", an empty one as "".
TEST_F(UploadTest, PartsWithoutFileNameAreUnknown) {
  const std::string body = "--" + std::string(kBoundary) + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nv\r\n" +
                           file_part("", "e") + file_part("C:\\dir\\..", "d") + closing();
  EXPECT_EQ(upload(body), R"({"success":true})");
  EXPECT_EQ(record_names(), (std::vector<std::string>{"unknown", "unknown (1).", "unknown (2)."}));
  const std::string log = log_.take();
  EXPECT_NE(log.find("[UPLOAD] Uploading file: \"unknown\" -> " + qp("unknown") + "\n"), std::string::npos);
  EXPECT_NE(log.find("[UPLOAD] Uploading file: \"\" -> " + qp("unknown (1).") + "\n"), std::string::npos);
  EXPECT_NE(log.find("[UPLOAD] Uploading file: \"C:\\\\dir\\\\..\" -> " + qp("unknown (2).") + "\n"), std::string::npos);
}

// A name whose candidate check passes but whose creation clashes moves on to the next candidate:
// a dangling link is "free" to the metadata query yet taken for an exclusive creation.
TEST_F(UploadTest, ClashAtCreationTakesTheNextCandidate) {
  fs::create_symlink(dir_ / "nowhere", dir_ / "a.txt");
  EXPECT_EQ(upload(file_part("a.txt", "x") + closing()), R"({"success":true})");
  EXPECT_EQ(record_names(), std::vector<std::string>{"a (1).txt"});
  const std::string log = log_.take();
  // The line is written before the creation is tried, so the clash leaves one for "a.txt" and a
  // second one for the candidate that worked.
  EXPECT_NE(log.find("[UPLOAD] Uploading file: \"a.txt\" -> " + qp("a.txt") + "\n[UPLOAD] Uploading file: \"a.txt\" -> " +
                     qp("a (1).txt") + "\n"),
            std::string::npos)
      << log;
}

// Each part of a name resumes the search where the last part of that name stopped: the names are
// those of a search from the start, at one query per part instead of one per earlier part.
TEST_F(UploadTest, NamingThePartsOfAFormCostsAQueryEach) {
  make_file("e.txt", 0);
  make_file("e (1).txt", 0);
  make_file("e (3).txt", 0);
  const std::string unnamed =
      "--" + std::string(kBoundary) + "\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\n\r\n";
  constexpr int rounds = 1000;
  std::string body;
  for (int i = 0; i < rounds; ++i) body += file_part("e.txt", "") + (i % 2 == 0 ? unnamed : "");
  body += closing();

  watched_folder = dir_.string() + "/";
  stats_under_watched = 0;
  watching = true;
  const std::string answer = upload(PieceBody(body, 64 * 1024));
  watching = false;
  const std::uint64_t queries = stats_under_watched.load();
  ASSERT_EQ(answer, R"({"success":true})");

  std::vector<std::string> expected;
  for (int i = 0, e = 2, unknown = 0; i < rounds; ++i, ++e) {
    if (e == 3) ++e;  // taken before the form came
    expected.push_back("e (" + std::to_string(e) + ").txt");
    if (i % 2 == 0) expected.push_back(unknown++ == 0 ? "unknown" : "unknown (" + std::to_string(unknown - 1) + ").");
  }
  EXPECT_EQ(record_names(), expected);
  const std::uint64_t parts = expected.size();
  EXPECT_GE(queries, parts) << "the search no longer asks with stat(2): count what it asks with";
  EXPECT_LE(queries, parts + 8) << "queries for " << parts << " parts";
}

// The umask is cleared for the upload so that the mode on disk is exactly the one the handler asks
// for; a usual umask would hide a request for group or world write permission.
TEST_F(UploadTest, NewFilesHaveNoExecutePermission) {
  ::umask(0);
  EXPECT_EQ(upload(file_part("run.sh", "#!/bin/sh") + closing()), R"({"success":true})");
  ::umask(022);
  EXPECT_EQ(fs::status(dir_ / "run.sh").permissions(), fs::perms(0644));
}

// The closing delimiter alone is a valid form with zero parts, so it succeeds and moves the
// timestamp although nothing was stored.
TEST_F(UploadTest, FormWithoutPartsStillStampsAndAnswers) {
  EXPECT_EQ(upload(closing()), R"({"success":true})");
  EXPECT_TRUE(folder_names().empty());
  EXPECT_TRUE(record_names().empty());
  EXPECT_GT(state_->files_timestamp.get(), testing::start_millis);
  EXPECT_NE(log_.take().find("[UPLOAD] Total uploaded files in state: 0\n"), std::string::npos);
}

TEST_F(UploadTest, PhoneAgentNotesContact) {
  struct Case {
    std::optional<std::string> agent;
    bool contact;
  };
  // A request without an agent counts as no phone.
  for (const Case& c : {Case{testing::phone_agent, true}, Case{testing::desktop_agent, false}, Case{std::nullopt, false}}) {
    state_->is_scanned.set(false);
    // Moves the clock for each case; otherwise the time noted for the phone would still equal now_
    // in the later cases and look like a new contact.
    now_ += std::chrono::seconds(1);
    EXPECT_EQ(upload(PieceBody(closing(), 100), c.agent), R"({"success":true})");
    EXPECT_EQ(state_->is_scanned.get(), c.contact);
    EXPECT_EQ(state_->last_mobile_request.get() == now_, c.contact);
    EXPECT_EQ(log_.take().find("is_scanned set to true\n") != std::string::npos, c.contact);
  }
}

// The entry is taken out by the stored name, not by the sent one. "a.txt" is stored as itself and
// leaves the set; the second upload is sent as "b.txt" but stored as "b (1).txt", so the entry
// "b.txt" stays.
TEST_F(UploadTest, StoredNameBecomesVisibleAgain) {
  state_->deleted_uploads.set({"a.txt", "b.txt"});
  EXPECT_EQ(upload(file_part("a.txt", "1") + closing()), R"({"success":true})");
  // b.txt is still on disk, so the new one is numbered and b.txt stays hidden.
  make_file("b.txt", 1);
  EXPECT_EQ(upload(file_part("b.txt", "2") + closing()), R"({"success":true})");
  EXPECT_EQ(state_->deleted_uploads.get(), (std::unordered_set<std::string>{"b.txt"}));
}

// Every failure removes what the request stored before it; nothing reaches the state, and the same
// form sent again stores its names unchanged.
TEST_F(UploadTest, FailedFormsLeaveNothingBehind) {
  struct Case {
    const char* what;
    std::string body;
    std::string line;
  };
  // A folder so deep that a long name takes the path past the system's limit: such a part can't be created.
  fs::path deep = dir_;
  while (deep.string().size() < 3800) deep /= std::string(200, 'd');
  fs::create_directories(deep);
  state_->save_path.set(deep.string());
  const std::string ok = file_part("ok.txt", "kept");
  const std::vector<Case> cases = {
      {"broken second part", ok + "--" + std::string(kBoundary) + "garbage",
       "[UPLOAD] multipart part error: MultipartError { kind: MalformedDelimiter }\n"},
      {"no final boundary", ok + file_part("cut.txt", "partial"),
       "[UPLOAD] chunk read error: MultipartError { kind: TruncatedBody }\n"},
      {"second part cannot be created", ok + file_part(std::string(250, 'n') + ".txt", "x") + closing(),
       "[UPLOAD] Failed to create file"},
      {"not a form", "hello", "[UPLOAD] multipart part error: MultipartError { kind: MissingBoundary }\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(upload(c.body), "refused") << c.what;
    EXPECT_TRUE(folder_names(deep).empty()) << c.what;
    const std::string log = log_.take();
    EXPECT_NE(log.find(c.line), std::string::npos) << c.what << "\n" << log;
    EXPECT_EQ(log.find("Total uploaded"), std::string::npos) << c.what;
    EXPECT_TRUE(record_names().empty());
    EXPECT_EQ(state_->files_timestamp.get(), testing::start_millis);
  }
  EXPECT_EQ(upload(ok + closing()), R"({"success":true})");
  EXPECT_EQ(record_names(), std::vector<std::string>{"ok.txt"});
  EXPECT_EQ(folder_names(deep), std::vector<std::string>{"ok.txt"});
}

// A write the file system refuses (here: past the process's file size limit) ends the part, whether
// it is all in hand at once or comes in pieces: the line is written, the file removed.
TEST_F(UploadTest, AFailedWriteIsLoggedAndRemovesThePart) {
  // 300000 bytes against a limit of 100000. SIGXFSZ has to be ignored, because by default it ends
  // the process; once ignored, the write returns EFBIG and the handler can react.
  const std::string body = file_part("big.bin", std::string(300000, 'w')) + closing();
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Only the soft limit is lowered. The hard limit stays, so an unprivileged process can raise the
  // soft one again.
  const rlimit small{100000, old.rlim_max};
  // In one piece, the data is in hand from the first read; in pieces of 4096 bytes, many arrive
  // and fit before the limit is reached, so the failure comes in the middle of the part.
  for (const std::size_t piece : {body.size(), std::size_t{4096}}) {
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit applies to the whole process, so it is restored before the checks, which may write
    // output of their own.
    const std::string answer = upload(PieceBody(body, piece));
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(answer, "refused") << piece;
    EXPECT_TRUE(folder_names().empty()) << piece;
    EXPECT_TRUE(record_names().empty()) << piece;
    const std::string log = log_.take();
    EXPECT_NE(log.find("[UPLOAD] write error: "), std::string::npos) << log;
    EXPECT_NE(log.find("27"), std::string::npos) << log;  // EFBIG
    EXPECT_EQ(log.find("File saved"), std::string::npos) << log;
  }
}

// The handler does not create the folder again; the missing directory shows up as ENOENT when the
// file is created.
TEST_F(UploadTest, RemovedSaveFolderFailsTheCreation) {
  fs::remove_all(dir_);
  EXPECT_EQ(upload(file_part("a.txt", "x") + closing()), "refused");
  EXPECT_NE(log_.take().find("[UPLOAD] Failed to create file \"" + p("a.txt") +
                             "\": No such file or directory (os error 2)\n"),
            std::string::npos);
  fs::create_directory(dir_);  // for the fixture's clean-up
}

TEST_F(UploadTest, NameWithNulByteIsStoredWithItsControlReplacedNotShortened) {
  EXPECT_EQ(upload(file_part(std::string("a.txt\0.jpg", 10), "x") + closing()), R"({"success":true})");
  EXPECT_EQ(folder_names(), std::vector<std::string>{"a.txt_.jpg"});
  EXPECT_EQ(record_names(), std::vector<std::string>{"a.txt_.jpg"});
}

// Whatever a name holds, each log line stays one line: its controls are stored, listed and logged as "_".
TEST_F(UploadTest, NamesCannotSplitLogLines) {
  const std::string forged = "a\n[REQ] GET fake - 200 1ms - UA: unknown\n\x1b[2J.txt";
  EXPECT_EQ(upload(file_part(forged, "x") + closing()), R"({"success":true})");
  const std::string stored = "a_[REQ] GET fake - 200 1ms - UA: unknown__[2J.txt";
  EXPECT_EQ(log_.take(), "api_upload_post called, save_path: " + dir_.string() + "\n" +
                             "[UPLOAD] Uploading file: \"" + stored + "\" -> \"" + p(stored) + "\"\n" +
                             "[UPLOAD] File saved successfully: \"" + p(stored) + "\" (1 bytes)\n" +
                             "[UPLOAD] Total uploaded files in state: 1\n");
  EXPECT_EQ(record_names(), std::vector<std::string>{stored});
  EXPECT_EQ(folder_names(), std::vector<std::string>{stored});
}

// What a browser sends for a name that holds a quote, a line break or a direction control: the name
// the phone chose, its controls shown as "_" in the file, the record and the log alike.
TEST_F(UploadTest, BrowserEscapesAreReadAndControlsReplaced) {
  struct Case {
    std::string sent, stored;
  };
  const Case cases[] = {
      {"a %22q%22.txt", "a \"q\".txt"},
      {"two%0D%0Alines.txt", "two__lines.txt"},
      {"inv\u202Egnp.exe", "inv_gnp.exe"},
      {"\u2066iso\u2069\xC2\x85.txt", "_iso__.txt"},
      {"50%25 off.txt", "50%25 off.txt"},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    state_->uploaded_files.with([](auto& files) { files.clear(); });
    log_.take();
    EXPECT_EQ(upload(file_part(c.sent, "x") + closing()), R"({"success":true})") << c.sent;
    EXPECT_EQ(folder_names(), std::vector<std::string>{c.stored}) << c.sent;
    EXPECT_EQ(record_names(), std::vector<std::string>{c.stored}) << c.sent;
    const auto records = state_->uploaded_files.get();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].path, p(c.stored));
    const std::string log = log_.take();
    EXPECT_NE(log.find("[UPLOAD] Uploading file: " + debug_text(c.stored) + " -> "), std::string::npos) << log;
  }
}

// A connection that breaks off, in a part or between parts, removes every file the request stored.
TEST_F(UploadTest, DroppedConnectionRemovesTheRequestsFiles) {
  const std::string first = file_part("done.txt", "complete");
  const std::string second = file_part("big.bin", std::string(100000, 'z'));
  const std::string body = first + second + closing();
  struct Case {
    const char* what;
    std::size_t fail_after;
  };
  // In the first case done.txt is complete and big.bin is about half there. In the second the data
  // of both has arrived, but not the delimiter that would end big.bin, so the form is still open
  // and both files have to go.
  for (const Case& c : {Case{"inside the second part", first.size() + 50000},
                        Case{"after the last part, before the closing delimiter", first.size() + second.size()}}) {
    EXPECT_EQ(upload(PieceBody(body, 4096, c.fail_after)), "thrown") << c.what;
    EXPECT_TRUE(folder_names().empty()) << c.what;
    EXPECT_TRUE(record_names().empty()) << c.what;
    const std::string log = log_.take();
    // A lost connection is reported by the exception alone; unlike a malformed form, it leaves no
    // error line in the log.
    EXPECT_EQ(log.find("error"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace parcelora
