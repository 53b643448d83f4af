// Uploads and downloads over real HTTP on 127.0.0.1, with libcurl as the client.
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include "service/harness_process.h"
#include "service/service_fixture.h"
#include "transfer_client.h"

namespace parcelora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sent as the User-Agent where a request has to look like a phone: one upload that sets
// is_scanned, and one download that gets the generic type although its name ends in .pdf.
const std::string iphone = "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 Mobile/15E148";

// A file that cannot be opened reads as an empty string, so comparing with non-empty content also
// catches a missing file.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class TransferTest : public ServiceTest {
protected:
  // Sub-folders are listed too: the folder notes.txt made in the first test shows up among the
  // expected names.
  std::vector<std::string> saved() const { return folder_names(save_); }
  // Puts the entry straight into the service's state, without a request. The 0 is stored whatever
  // the file holds, yet the header test expects Content-Length 5 for such an entry, so the
  // announced length cannot come from here.
  void offer(const std::string& name, const fs::path& p) {
    state_->shared_files.with([&](auto& files) { files.push_back(SharedFile{name, 0, p.string()}); });
  }
  // The length is announced as given and not checked against what is sent, so a test can promise
  // more body than it delivers. The head ends with the blank line; the body must follow directly.
  std::string upload_head(const std::string& boundary, std::uint64_t length) const {
    return "POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=" + boundary +
           "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  }
};

TEST_F(TransferTest, SeveralPartsWithCollidingNamesAndAFolderOfTheSameName) {
  start();
  write(save_ / "a.txt", "old");
  fs::create_directory(save_ / "notes.txt");
  // The order of the parts decides the numbers: a.txt is on disk already, so "one" becomes "a
  // (1).txt" and "two" becomes "a (2).txt". A folder takes a name as a file does, and a part
  // without a file name is stored as "unknown".
  const HttpReply r = upload_form(port_, {{"file", "a.txt", "one", {}},
                                          {"file", "a.txt", "two", {}},
                                          {"note", std::nullopt, "plain field", {}},
                                          {"file", "notes.txt", "three", {}}},
                                  iphone);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"success":true})");
  // Four stored parts plus the old file and the folder. A space sorts before a dot, which puts "a
  // (1).txt" ahead of "a.txt".
  EXPECT_EQ(saved(), (std::vector<std::string>{"a (1).txt", "a (2).txt", "a.txt", "notes (1).txt", "notes.txt", "unknown"}));
  EXPECT_EQ(read_all(save_ / "a.txt"), "old");
  EXPECT_EQ(read_all(save_ / "a (1).txt"), "one");
  EXPECT_EQ(read_all(save_ / "unknown"), "plain field");
  EXPECT_TRUE(state_->is_scanned.get());

  const auto list = nlohmann::json::parse(get("/api/uploads").body);
  // The list has this request's four files and neither of the two entries that were there before.
  // It keeps the order of the form's parts, not the sorted order of the folder: index 2 is the
  // plain field, index 3 the renamed notes file.
  ASSERT_EQ(list["files"].size(), 4u);
  EXPECT_EQ(list["files"][0]["name"], "a (1).txt");
  EXPECT_EQ(list["files"][0]["size"], 3);
  EXPECT_EQ(list["files"][0]["path"], (save_ / "a (1).txt").string());
  EXPECT_EQ(list["files"][0]["status"], "success");
  EXPECT_EQ(list["files"][2]["name"], "unknown");
  EXPECT_EQ(list["files"][3]["name"], "notes (1).txt");
  const std::string log = log_.take();
  EXPECT_NE(log.find("api_upload_post called, save_path: " + save_.string() + "\n"), std::string::npos);
  // Both lines are searched as one string, so they must be printed one right after the other.
  EXPECT_NE(log.find("[UPLOAD] Total uploaded files in state: 4\nis_scanned set to true\n"), std::string::npos);
  EXPECT_NE(log.find("[REQ] POST /api/upload - 200 "), std::string::npos);
}

// A worker is held on one CPU while its near thread stores a small part; afterwards every worker
// may again use every CPU the process may use.
TEST_F(TransferTest, SmallUploadsLeaveEveryWorkerFreeToMove) {
  start();
  // The mask of the test's own thread serves as the reference for what the process may use.
  cpu_set_t process;
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof process, &process), 0);
  for (int i = 0; i < 12; ++i) {
    const HttpReply r = upload_form(port_, {{"file", "s" + std::to_string(i) + ".bin", std::string(4096, 'a' + i % 26), {}}});
    ASSERT_EQ(r.status, 200) << i;
  }
  EXPECT_EQ(saved().size(), 12u);
  for (int worker = 0; worker < 4; ++worker) {
    std::promise<cpu_set_t> cpus;
    // The mask must be read by a job on the worker, since pthread_self() names the calling thread.
    // The four turns cover four different workers as long as next_io() hands out its contexts in
    // rotation.
    boost::asio::post(runtime_->next_io(), [&cpus] {
      cpu_set_t set;
      pthread_getaffinity_np(pthread_self(), sizeof set, &set);
      cpus.set_value(set);
    });
    const cpu_set_t got = cpus.get_future().get();
    EXPECT_TRUE(CPU_EQUAL(&got, &process)) << "worker " << worker << " is still held on " << CPU_COUNT(&got) << " CPU(s)";
  }
}

TEST_F(TransferTest, SimultaneousUploadsOfOneNameNeverShareAFile) {
  start();
  constexpr int uploads = 6;
  std::vector<std::future<HttpReply>> replies;
  for (int i = 0; i < uploads; ++i) {
    // launch::async gives each upload its own thread. With the default policy a call may be put
    // off until get(), and the uploads would then run one after another without ever competing for
    // the name.
    replies.push_back(std::async(std::launch::async, [this, i] {
      // Each upload repeats one letter of its own, 'a' for the first to 'f' for the sixth, so a
      // file touched by two of them shows two letters.
      return upload_form(port_, {{"file", "same.txt", std::string(200000, static_cast<char>('a' + i)), {}}});
    }));
  }
  // Waiting for every reply here also makes sure that no upload is still writing when the folder
  // is listed.
  for (auto& r : replies) EXPECT_EQ(r.get().body, R"({"success":true})");
  const auto names = saved();
  ASSERT_EQ(names.size(), static_cast<std::size_t>(uploads));
  EXPECT_EQ(names.back(), "same.txt");
  std::set<char> contents;
  for (const auto& n : names) {
    const std::string bytes = read_all(save_ / n);
    ASSERT_EQ(bytes.size(), 200000u) << n;
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), bytes[0]), 200000) << n << " mixes two uploads";
    contents.insert(bytes[0]);
  }
  // Six different letters in six files: no upload was lost and none was stored twice.
  EXPECT_EQ(contents.size(), static_cast<std::size_t>(uploads));
  EXPECT_EQ(state_->uploaded_files.get().size(), static_cast<std::size_t>(uploads));
}

TEST_F(TransferTest, RemovedSaveFolderIsRefusedWith405) {
  start();
  // Removed after the start, so the service meets the missing folder when it creates the part's
  // file, which is where the logged error comes from.
  fs::remove_all(save_);
  const HttpReply r = upload_form(port_, {{"file", "a.txt", "x", {}}});
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(r.body, "HTTP method not allowed");
  EXPECT_TRUE(state_->uploaded_files.get().empty());
  EXPECT_NE(log_.take().find("[UPLOAD] Failed to create file \"" + (save_ / "a.txt").string() +
                             "\": No such file or directory (os error 2)\n"),
            std::string::npos);
}

TEST_F(TransferTest, BrokenFormIsRefusedAndRemovesEarlierParts) {
  start();
  // The first part is closed by the second delimiter, while the second part runs into the end of
  // the body. The form thus fails when ok.txt has already been received, and that file has to go
  // as well.
  const std::string body = "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"ok.txt\"\r\n\r\nfine\r\n"
                           "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"cut.txt\"\r\n\r\nno end";
  // Taken before the request, because a refused upload must not make the file list look changed.
  const auto stamp = state_->files_timestamp.get();
  const HttpReply r = fetch("POST", port_, "/api/upload", {"Content-Type: multipart/form-data; boundary=b"}, body);
  EXPECT_EQ(r.status, 405);
  EXPECT_TRUE(saved().empty());
  EXPECT_TRUE(state_->uploaded_files.get().empty());
  EXPECT_EQ(state_->files_timestamp.get(), stamp);
  EXPECT_NE(log_.take().find("[UPLOAD] chunk read error: MultipartError { kind: TruncatedBody }\n"), std::string::npos);
}

TEST_F(TransferTest, DroppedConnectionRemovesTheRequestsFiles) {
  start();
  const std::string done = "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"done.txt\"\r\n\r\ncomplete\r\n";
  const std::string open = "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"partial.bin\"\r\n\r\n";
  {
    RawConnection c(port_);
    // The head promises 100 MiB and about 300 kB follow, so the service is still waiting for the
    // rest of partial.bin when the connection closes.
    c.send(upload_head("b", 100 * 1024 * 1024) + done + open + std::string(300000, 'p'));
    // Bytes of the second part on disk show that done.txt is complete and that the drop falls
    // inside partial.bin. The existence test comes first because file_size() throws for a missing
    // file.
    ASSERT_TRUE(eventually([&] { return fs::exists(save_ / "partial.bin") && fs::file_size(save_ / "partial.bin") > 0; }));
  }  // the client goes away mid-part
  // The service notices the closed connection in its own time, hence the polling. The finished
  // done.txt must go too, and it is never entered in uploaded_files.
  EXPECT_TRUE(eventually([&] { return saved().empty(); }));
  EXPECT_TRUE(state_->uploaded_files.get().empty());
}

TEST_F(TransferTest, LargeUploadAndDownloadAreByteExact) {
  start();
  const fs::path original = root_ / "original.bin";
  // An odd number of bytes, so the last block is a partial one for any even block size.
  const std::uint64_t size = 300ull * 1024 * 1024 + 12345;
  write_pattern_file(original, size, 42);
  const HttpReply up = upload_form(port_, {{"file", "big.bin", {}, original}});
  ASSERT_EQ(up.body, R"({"success":true})");
  ASSERT_TRUE(same_bytes(original, save_ / "big.bin"));
  EXPECT_EQ(state_->uploaded_files.get().at(0).size, size);

  offer("big.bin", save_ / "big.bin");
  const fs::path copy = root_ / "copy.bin";
  const DownloadResult down = download_to(port_, "/api/download/big.bin?t=1", copy);
  EXPECT_EQ(down.status, 200);
  // The status arrives ahead of the body, so 200 alone would not reveal a transfer that broke off;
  // curl's own result does.
  EXPECT_EQ(down.curl_code, 0);
  EXPECT_TRUE(same_bytes(original, copy));
}

TEST_F(TransferTest, DownloadHeadersByteForByte) {
  start();
  write(root_ / "f.txt", "hello");
  offer("a b.txt", root_ / "f.txt");
  // These six bytes come back as %E6%8A%A5%E5%91%8A in the request target and in both file name
  // parameters. The offered name need not match the name on disk: two entries share f.txt.
  offer("\xE6\x8A\xA5\xE5\x91\x8A.pdf", root_ / "f.txt");
  write(root_ / "empty", "");
  offer("empty.docx", root_ / "empty");
  log_.take();  // the start's lines

  RawConnection c(port_);
  c.send("GET /api/download/a%20b.txt?t=17 HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=1-2\r\n\r\n");
  // The whole reply is compared, so a header added, dropped or moved fails here. The Range header
  // is ignored: bytes=1-2 still brings status 200 and all five bytes.
  EXPECT_EQ(c.read_reply(),
            "HTTP/1.1 200 OK\r\n"
            "Content-Disposition: attachment; filename=\"a%20b.txt\"; filename*=UTF-8''a%20b.txt\r\n"
            "Content-Type: application/octet-stream\r\n"
            "Content-Length: 5\r\n"
            "Cache-Control: no-cache, no-store, must-revalidate\r\n"
            "Pragma: no-cache\r\n"
            "Expires: 0\r\n"
            "Access-Control-Expose-Headers: Content-Length\r\n"
            "\r\nhello");
  // The same connection goes on; a desktop agent gets the type by extension, an iPhone never.
  c.send("GET /api/download/%E6%8A%A5%E5%91%8A.pdf HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Mozilla/5.0 (X11; Linux)\r\n\r\n");
  std::string reply = c.read_reply();
  EXPECT_NE(reply.find("\r\nContent-Disposition: attachment; filename=\"%E6%8A%A5%E5%91%8A.pdf\"; "
                       "filename*=UTF-8''%E6%8A%A5%E5%91%8A.pdf\r\nContent-Type: application/pdf\r\n"),
            std::string::npos)
      << reply;
  c.send("GET /api/download/%E6%8A%A5%E5%91%8A.pdf HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: " + iphone + "\r\n\r\n");
  EXPECT_NE(c.read_reply().find("\r\nContent-Type: application/octet-stream\r\n"), std::string::npos);
  c.send("GET /api/download/empty.docx HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  reply = c.read_reply();
  EXPECT_NE(reply.find("\r\nContent-Length: 0\r\n"), std::string::npos);
  // The reply ends with the blank line after the head, so no body byte follows for an empty file.
  EXPECT_EQ(reply.substr(reply.size() - 4), "\r\n\r\n");
  // A download is no phone contact, and prints nothing but the request line.
  EXPECT_FALSE(state_->is_scanned.get());
  const std::string log = log_.take();
  // One line for each of the four requests above; the start's lines were taken out earlier so that
  // they do not count.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4) << log;
}

TEST_F(TransferTest, DownloadNotFoundCases) {
  start();
  write(root_ / "gone.txt", "x");
  offer("gone.txt", root_ / "gone.txt");
  fs::remove(root_ / "gone.txt");
  fs::create_directory(root_ / "folder");
  offer("folder", root_ / "folder");
  write(root_ / "here.txt", "x");
  offer("Here.txt", root_ / "here.txt");
  // In turn: a name never offered, one that differs from its entry in case, a file deleted after
  // it was offered, and a folder.
  for (const std::string target : {"/api/download/none.txt", "/api/download/here.txt", "/api/download/gone.txt",
                                   "/api/download/folder"}) {
    const HttpReply r = get(target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body, "") << target;
  }
  EXPECT_EQ(get("/api/download/Here.txt").status, 200);
}

// An offered file that cannot be opened: in a harness that cannot bypass file permissions, so
// that the check also runs as root.
TEST_F(TransferTest, UnreadableOfferedFileIs404) {
  write(root_ / "locked.txt", "x");
  fs::permissions(root_ / "locked.txt", fs::perms::none);
  write(root_ / "open.txt", "readable");
  Harness h({"--pages-folder", pages_.string()}, without_file_access_override());
  const std::uint16_t port = h.start(save_.string());
  ASSERT_NE(port, 0);
  for (const char* name : {"locked.txt", "open.txt"}) {
    // The harness is a process of its own, so offer() would not reach its state and the files go
    // in through the API. The unreadable file is accepted here and refused at the download.
    const std::string body = nlohmann::json{{"filePath", (root_ / name).string()}}.dump();
    EXPECT_EQ(fetch("POST", port, "/api/files", {"Content-Type: application/json"}, body).body, R"({"success":true})");
  }
  HttpReply r = fetch("GET", port, "/api/download/locked.txt");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "");
  // The counterpart with normal permissions shows that the 404 comes from the file's mode and not
  // from the way it was offered.
  r = fetch("GET", port, "/api/download/open.txt");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "readable");
}

// The announced length holds whatever happens to the file: a file cut short breaks the
// connection off; one that grew is sent only up to the announced length.
TEST_F(TransferTest, FileChangingSizeDuringDownload) {
  start();
  // Far more than is likely to sit in socket buffers, so most of the file is still unsent when the
  // test changes its size.
  const std::uint64_t size = 64ull * 1024 * 1024;
  const fs::path p = root_ / "moving.bin";
  write_pattern_file(p, size, 7);
  offer("moving.bin", p);
  {
    RawConnection c(port_);
    c.send("GET /api/download/moving.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // Once the status line is here, the reply has begun with the full size, and the cut comes
    // after it.
    ASSERT_EQ(c.read_bytes(16).substr(0, 15), "HTTP/1.1 200 OK");
    fs::resize_file(p, 16 * 1024 * 1024);
    // Counts head and body together, starting with the 16 bytes already read. The loop ends at the
    // first empty read, and even with the head included the total must stay below the file's 64
    // MiB.
    std::uint64_t got = 16;
    for (std::string more; !(more = c.read_bytes(1 << 20, 2s)).empty();) got += more.size();
    EXPECT_LT(got, size);
    // The missing bytes can never follow, and on an open connection the client would take the next
    // reply for the rest of this body.
    EXPECT_TRUE(c.closed_within(1s));
  }
  write_pattern_file(p, size, 7);
  {
    RawConnection c(port_);
    c.send("GET /api/download/moving.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const std::string head = c.read_bytes(16);
    {
      // The inner block closes the stream, so the extra 1 MiB has been written out before the
      // client reads on.
      std::ofstream grow(p, std::ios::binary | std::ios::app);
      grow << std::string(1024 * 1024, 'g');
    }
    std::string rest;
    const std::string reply = head + c.read_reply();  // the head's remainder and Content-Length bytes
    // The 16 bytes read first were put back in front, so the search sees the complete head and
    // what lies after it is exactly the body.
    const auto body_at = reply.find("\r\n\r\n") + 4;
    EXPECT_EQ(reply.size() - body_at, size);
    EXPECT_EQ(c.read_bytes(1, 300ms), "");  // nothing beyond the announced length
    // A second request on the same connection proves it is still in step: a surplus 'g' would
    // stand before this status line.
    c.send("GET /api/download/none HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(c.read_reply().substr(0, 22), "HTTP/1.1 404 Not Found");
  }
}

}  // namespace
}  // namespace parcelora::testing
