/*
 * Checks the handlers that list, offer, remove and clear shared and received files, calling them
 * directly on a ServerState instead of over HTTP. An offer adds a record, a removal takes one away
 * and may leave its name in a hidden set, and a read answers the records that remain after
 * filtering by that set. Both lists share files_timestamp, so the tests watch it to learn whether
 * a call counted as a change. The first two tests cover the helpers for names and filtering on
 * their own; the others run on the state fixture.
 */
#include "service/list_routes.h"

#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "state_fixture.h"

namespace parcelora {
namespace {

using nlohmann::json;
using testing::desktop_agent;
using testing::phone_agent;
using testing::start_millis;

// Written into the timestamp before a call: if it is still there afterwards, the call did not
// stamp. It lies far below the start stamp of 1700000000000, so no fresh stamp can be mistaken for
// it.
constexpr Millis sentinel = 42;

// Both "/" and "\" separate components, also when mixed in one path. Trailing separators and "."
// components are passed over, so "/home/u/photos/." gives "photos", but a path ending in ".." has
// no name. Three dots are an ordinary name.
TEST(FinalComponent, LastNamedComponent) {
  const struct {
    const char* path;
    std::optional<std::string> name;
  } cases[] = {
      {"/home/u/report.pdf", "report.pdf"},
      {"report.pdf", "report.pdf"},
      {"/home/u/photos/", "photos"},
      {"/home/u/photos//", "photos"},
      {"/home/u/photos/.", "photos"},
      {"/home/u/./a.txt", "a.txt"},
      {"C:\\Users\\u\\a.txt", "a.txt"},
      {"dir\\sub\\", "sub"},
      {"/home/u/weird\\name.txt", "name.txt"},
      {"/", std::nullopt},
      {"//", std::nullopt},
      {"\\", std::nullopt},
      {".", std::nullopt},
      {"./", std::nullopt},
      {"", std::nullopt},
      {"/home/u/..", std::nullopt},
      {"/home/u/../", std::nullopt},
      {"..", std::nullopt},
      {"...", "..."},
      {".hidden", ".hidden"},
  };
  for (const auto& c : cases) EXPECT_EQ(final_component(c.path), c.name) << c.path;
}

TEST(HiddenNameFilter, KeepsOrderAndHidesExactNames) {
  const std::vector<SharedFile> files = {{"a.txt", 1, "/x/a.txt"}, {"b.txt", 2, "/x/b.txt"},
                                         {"a.txt", 3, "/y/a.txt"}, {"A.txt", 4, "/x/A.txt"}};
  // The size is joined to the name so that two records with the same name can be told apart, as in
  // "a.txt:1" and "a.txt:3".
  const auto names = [](const std::vector<SharedFile>& v) {
    std::vector<std::string> out;
    for (const auto& f : v) out.push_back(f.name + ":" + std::to_string(f.size));
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(names(filter_shared_files(files, {})), (V{"a.txt:1", "b.txt:2", "a.txt:3", "A.txt:4"}));
  // One hidden name takes out both records that bear it, while "A.txt" stays because the match is
  // case-sensitive.
  EXPECT_EQ(names(filter_shared_files(files, {"a.txt"})), (V{"b.txt:2", "A.txt:4"}));
  EXPECT_EQ(names(filter_shared_files(files, {"A.txt"})), (V{"a.txt:1", "b.txt:2", "a.txt:3"}));
  // A hidden name that no record bears changes nothing.
  EXPECT_EQ(names(filter_shared_files(files, {"zzz"})), (V{"a.txt:1", "b.txt:2", "a.txt:3", "A.txt:4"}));

  const std::vector<UploadedFile> uploads = {{"u", 1, "/s/u", "2024-01-01 00:00:00", "success"},
                                             {"v", 2, "/s/v", "2024-01-01 00:00:01", "success"}};
  const auto visible = filter_uploaded_files(uploads, {"u"});
  ASSERT_EQ(visible.size(), 1u);
  // The JSON object type sorts its keys, so the text has this order whatever order the fields were
  // written in.
  EXPECT_EQ(json(visible[0]).dump(),
            R"({"name":"v","path":"/s/v","received_at":"2024-01-01 00:00:01","size":2,"status":"success"})");
}

class ListRoutes : public testing::StateFixture {
protected:
  json offer(const std::string& path) { return api_files_post(state(), json{{"filePath", path}}); }
  // Counts the stored records straight from the state, so hidden ones are included, unlike in a
  // read.
  std::size_t listed() { return state().shared_files.get().size(); }
};

// Neither list has a stamp of its own: both reads report the same start value.
TEST_F(ListRoutes, FreshListsShareTheStartStamp) {
  EXPECT_EQ(api_files_get(state(), std::nullopt).dump(), R"({"files":[],"timestamp":1700000000000})");
  EXPECT_EQ(api_uploads_get(state(), std::nullopt).dump(), R"({"files":[],"timestamp":1700000000000})");
}

TEST_F(ListRoutes, OfferedFileIsListedWithSortedKeys) {
  const std::string path = make_file("a \"q\".txt", 5);
  EXPECT_EQ(offer(path).dump(), R"({"success":true})");
  const Millis stamp = state().files_timestamp.get();
  EXPECT_GT(stamp, start_millis);
  // The expected text is parsed and dumped again so that the escaping of the quotes and of the
  // path matches. That would also hide a difference in key order, which is why the start of the
  // raw text is checked separately below.
  EXPECT_EQ(api_files_get(state(), std::nullopt).dump(),
            json::parse(R"({"files":[{"name":"a \"q\".txt","path":)" + json(path).dump() +
                        R"(,"size":5}],"timestamp":)" + std::to_string(stamp) + "}")
                .dump());
  EXPECT_EQ(api_files_get(state(), std::nullopt).dump().find(R"({"files":[{"name":)"), 0u);
}

// Offering a listed path again succeeds without effect, and the stamp stays because nothing
// changed for readers.
TEST_F(ListRoutes, SamePathTwiceStaysOneRecordAndKeepsStamp) {
  const std::string path = make_file("a.txt", 3);
  ASSERT_EQ(offer(path).dump(), R"({"success":true})");
  state().files_timestamp.set(sentinel);
  EXPECT_EQ(offer(path).dump(), R"({"success":true})");
  EXPECT_EQ(listed(), 1u);
  EXPECT_EQ(state().files_timestamp.get(), sentinel);
}

// Records are removed by name, so a second path with a listed name is refused. The first record
// keeps its path and size, and the stamp is untouched.
TEST_F(ListRoutes, OtherFileUnderListedNameIsRefused) {
  const std::string first = make_file("one/a.txt", 3);
  const std::string second = make_file("two/a.txt", 7);
  ASSERT_EQ(offer(first).dump(), R"({"success":true})");
  state().files_timestamp.set(sentinel);
  EXPECT_EQ(offer(second).dump(), R"({"message":"A file with this name is already offered","success":false})");
  const auto files = state().shared_files.get();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].path, first);
  EXPECT_EQ(files[0].size, 3u);
  EXPECT_EQ(state().files_timestamp.get(), sentinel);
}

// Names are compared exactly, also where a file system would treat the two as one.
TEST_F(ListRoutes, NameDifferingInCaseIsAnotherRecord) {
  ASSERT_EQ(offer(make_file("one/a.txt", 1)).dump(), R"({"success":true})");
  ASSERT_EQ(offer(make_file("two/A.txt", 2)).dump(), R"({"success":true})");
  EXPECT_EQ(listed(), 2u);
}

TEST_F(ListRoutes, UnusablePathsAreRefusedAndChangeNothing) {
  // The bodies cover a missing key, values that are not strings, an empty path, a missing file,
  // paths that exist but have no final name such as "/" and ".", an embedded NUL, and bodies that
  // are not objects.
  const json bodies[] = {
      json::object(),
      json{{"filePath", nullptr}},
      json{{"filePath", 5}},
      json{{"filePath", true}},
      json{{"filePath", json::array({"/etc/hostname"})}},
      json{{"filePath", ""}},
      json{{"filePath", (dir_ / "missing.txt").string()}},
      json{{"filePath", "/"}},
      json{{"filePath", dir_.string() + "/.."}},
      json{{"filePath", "."}},
      // The system would read the path only up to the NUL: the existing file before it.
      json{{"filePath", make_file("shown.txt", 3) + std::string(1, '\0') + ".txt"}},
      json::array({json{{"filePath", "/"}}}),
      json("just text"),
  };
  // A name hidden beforehand shows that a refused offer leaves the hidden set alone too.
  state().deleted_files.with([](auto& hidden) { hidden.insert("a"); });
  for (const json& body : bodies) {
    EXPECT_EQ(api_files_post(state(), body).dump(), R"({"message":"Invalid file path","success":false})")
        << body.dump();
  }
  // Checked after all the bodies, so a single one that slipped through would show up here.
  EXPECT_EQ(listed(), 0u);
  EXPECT_EQ(state().files_timestamp.get(), start_millis);
  EXPECT_EQ(state().deleted_files.get().size(), 1u);
}

TEST_F(ListRoutes, FolderWithTrailingSeparatorIsOfferedUnderItsName) {
  std::filesystem::create_directories(dir_ / "photos");
  struct stat info {};
  // The size of a folder depends on the file system, so the expected value is asked from the
  // system and not written down.
  ASSERT_EQ(::stat((dir_ / "photos").c_str(), &info), 0);
  const std::string path = (dir_ / "photos").string() + "/";
  ASSERT_EQ(offer(path).dump(), R"({"success":true})");
  const auto files = state().shared_files.get();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "photos");
  // The trailing separator is dropped from the name only; the stored path stays exactly as sent.
  EXPECT_EQ(files[0].path, path);
  EXPECT_EQ(files[0].size, static_cast<std::uint64_t>(info.st_size));
}

// The name comes from the link, the size of 9 from the file it points at, and the path keeps its
// "/./" because it is stored without being normalised.
TEST_F(ListRoutes, LinkIsFollowedAndPathKeptAsSent) {
  const std::string target = make_file("real.bin", 9);
  std::filesystem::create_symlink(target, dir_ / "alias.bin");
  const std::string path = (dir_ / "." / "alias.bin").string();
  ASSERT_EQ(offer(path).dump(), R"({"success":true})");
  const auto files = state().shared_files.get();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "alias.bin");
  EXPECT_EQ(files[0].size, 9u);
  EXPECT_EQ(files[0].path, path);
}

// Removing a name that is not listed still answers success, with a different message and no new
// stamp. It must not leave the name hidden, or the file offered afterwards would be missing from
// the read.
TEST_F(ListRoutes, RemovingUnlistedNameIsAnsweredAndOfferedAgainLater) {
  EXPECT_EQ(api_files_delete("a.txt", state()).dump(), R"({"message":"Deleted from marker","success":true})");
  EXPECT_EQ(state().files_timestamp.get(), start_millis);
  ASSERT_EQ(offer(make_file("a.txt", 1)).dump(), R"({"success":true})");
  EXPECT_EQ(api_files_get(state(), std::nullopt)["files"].size(), 1u);
}

// Builds a received-file record; only name and size vary, and the handlers never need the file to
// exist on disk.
UploadedFile upload(const std::string& name, std::uint64_t size) {
  return {name, size, "/save/" + name, "2024-05-06 07:08:09", "success"};
}

// A client can send any number of names: a set keeps a name only while a record of the list bears
// it, so it never holds more names than its list holds records.
TEST_F(ListRoutes, HiddenNamesAreKeptOnlyWhileARecordBearsThem) {
  // If the names were kept, a thousand of them at about 4000 characters each would leave some 4 MB
  // in each set.
  const std::string long_name(4000, 'n');
  for (int i = 0; i < 1000; ++i) {
    const std::string name = long_name + std::to_string(i);
    EXPECT_EQ(api_files_delete(name, state()).dump(), R"({"message":"Deleted from marker","success":true})");
    EXPECT_EQ(api_uploads_delete(name, state()).dump(), R"({"success":true})");
  }
  EXPECT_TRUE(state().deleted_files.get().empty());
  EXPECT_TRUE(state().deleted_uploads.get().empty());

  // Offered names are listed once each: once removed, none is left to hide.
  ASSERT_EQ(offer(make_file("a.txt", 1)).dump(), R"({"success":true})");
  // The answer carries no message this time, because a record was really removed.
  EXPECT_EQ(api_files_delete("a.txt", state()).dump(), R"({"success":true})");
  EXPECT_TRUE(state().deleted_files.get().empty());
  EXPECT_EQ(api_files_get(state(), std::nullopt)["files"].size(), 0u);

  // A received name that occurs twice stays hidden until its last record is gone.
  state().uploaded_files.set({upload("a", 1), upload("b", 2), upload("a", 3)});
  // Goes through the read handler, so it shows what a client sees and not what is stored.
  const auto names = [&] {
    const json read = api_uploads_get(state(), std::nullopt);
    std::vector<std::string> out;
    for (const json& f : read["files"]) out.push_back(f["name"]);
    return out;
  };
  // Removes the first "a", of size 1. The one of size 3 remains in the list, so the name has to
  // stay in the set to keep it out of reads.
  api_uploads_delete("a", state());
  EXPECT_EQ(state().deleted_uploads.get(), (std::unordered_set<std::string>{"a"}));
  EXPECT_EQ(names(), (std::vector<std::string>{"b"}));
  // Now the last "a" goes, and with it the reason to remember the name.
  api_uploads_delete("a", state());
  EXPECT_TRUE(state().deleted_uploads.get().empty());
  EXPECT_EQ(names(), (std::vector<std::string>{"b"}));
  // A clear leaves no record, so no name either.
  state().uploaded_files.set({upload("a", 1), upload("b", 2), upload("a", 3)});
  // Leaves one hidden "a" in the list, so the clear that follows has a name to drop.
  api_uploads_delete("a", state());
  api_uploads_clear_post(state());
  EXPECT_TRUE(state().deleted_uploads.get().empty());
  EXPECT_EQ(names(), (std::vector<std::string>{}));
}

TEST_F(ListRoutes, RemovingListedFileKeepsItOnDisk) {
  const std::string path = make_file("a.txt", 4);
  ASSERT_EQ(offer(path).dump(), R"({"success":true})");
  ASSERT_EQ(offer(make_file("b.txt", 1)).dump(), R"({"success":true})");
  state().files_timestamp.set(sentinel);
  EXPECT_EQ(api_files_delete("a.txt", state()).dump(), R"({"success":true})");
  EXPECT_NE(state().files_timestamp.get(), sentinel);
  const auto files = state().shared_files.get();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "b.txt");
  // Removing takes away the record only; the user's file must survive it.
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(offer(path).dump(), R"({"success":true})");
  // Both files show again, so the earlier removal has not left "a.txt" hidden.
  EXPECT_EQ(api_files_get(state(), std::nullopt)["files"].size(), 2u);
}

TEST_F(ListRoutes, RemovedNameIsHiddenFromRead) {
  // The state is filled directly, past the handlers, so the stamp is still the start value in the
  // expected text.
  state().shared_files.set({{"a", 1, "/x/a"}, {"b", 2, "/x/b"}});
  state().deleted_files.with([](auto& hidden) { hidden.insert("b"); });
  EXPECT_EQ(api_files_get(state(), std::nullopt).dump(),
            R"({"files":[{"name":"a","path":"/x/a","size":1}],"timestamp":1700000000000})");
}

TEST_F(ListRoutes, UploadRecordsAreWrittenWithSortedKeys) {
  state().uploaded_files.set({upload("p.jpg", 10)});
  EXPECT_EQ(api_uploads_get(state(), std::nullopt).dump(),
            R"({"files":[{"name":"p.jpg","path":"/save/p.jpg","received_at":"2024-05-06 07:08:09","size":10,)"
            R"("status":"success"}],"timestamp":1700000000000})");
}

// A removal takes the first matching record and hides the others of that name, so two records
// remain stored while a read shows only "b".
TEST_F(ListRoutes, RemovingReceivedNameThatOccursTwice) {
  state().uploaded_files.set({upload("a", 1), upload("b", 2), upload("a", 3)});
  EXPECT_EQ(api_uploads_delete("a", state()).dump(), R"({"success":true})");
  const auto left = state().uploaded_files.get();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].name, "b");
  EXPECT_EQ(left[1].size, 3u);  // the second "a" stays, hidden
  const json read = api_uploads_get(state(), std::nullopt);
  ASSERT_EQ(read["files"].size(), 1u);
  EXPECT_EQ(read["files"][0]["name"], "b");
  EXPECT_GT(read["timestamp"].get<Millis>(), start_millis);
}

// Differs from removing an unlisted offered file, which leaves the stamp as it was.
TEST_F(ListRoutes, RemovingUnknownReceivedNameStillStamps) {
  EXPECT_EQ(api_uploads_delete("nothing", state()).dump(), R"({"success":true})");
  EXPECT_GT(state().files_timestamp.get(), start_millis);
}

// The stamp moves even when there was nothing to clear, so an unchanged list does not mean an
// unchanged stamp.
TEST_F(ListRoutes, ClearEmptiesTheListAndStampsAlsoWhenEmpty) {
  EXPECT_EQ(api_uploads_clear_post(state()).dump(), R"({"success":true})");
  EXPECT_GT(state().files_timestamp.get(), start_millis);

  state().uploaded_files.set({upload("a", 1), upload("b", 2)});
  state().files_timestamp.set(sentinel);
  EXPECT_EQ(api_uploads_clear_post(state()).dump(), R"({"success":true})");
  EXPECT_TRUE(state().uploaded_files.get().empty());
  EXPECT_EQ(api_uploads_get(state(), std::nullopt)["files"].size(), 0u);
  EXPECT_NE(state().files_timestamp.get(), sentinel);
}

TEST_F(ListRoutes, OnlyPhoneReadsNoteContact) {
  using Read = json (*)(ServerState&, const std::optional<std::string>&);
  // Both handlers go through the same steps, so the contact state is reset at the top of each
  // round.
  for (Read read : {&api_files_get, &api_uploads_get}) {
    state().is_scanned.set(false);
    state().last_mobile_request.set(testing::clock_origin);
    // Moves the clock away from clock_origin, so that a contact noted now differs from the value
    // just set.
    now_ += std::chrono::seconds(30);
    // Neither a desktop browser nor a request without an agent may count as the phone.
    read(state(), desktop_agent);
    read(state(), std::nullopt);
    EXPECT_FALSE(state().is_scanned.get());
    EXPECT_EQ(state().last_mobile_request.get(), testing::clock_origin);
    read(state(), phone_agent);
    EXPECT_TRUE(state().is_scanned.get());
    EXPECT_EQ(state().last_mobile_request.get(), now_);
  }
  // Noting a contact during a read must not write any log line.
  EXPECT_EQ(log_.take(), "");
}

TEST_F(ListRoutes, ReadsAndClearsRunTogether) {
  // A read sees a clear wholly or not at all; neither blocks the other for good.
  std::atomic<bool> torn = false;
  // The reader sends the phone's agent, so each read also updates the contact fields while the
  // other thread changes the lists.
  std::thread reader([&] {
    for (int i = 0; i < 2000; ++i) {
      const auto n = api_uploads_get(state(), phone_agent)["files"].size();
      // The list is filled with three records in one step and emptied in one step, so 1 or 2 would
      // mean that a read saw a change half done.
      if (n != 0 && n != 3) torn = true;
    }
  });
  for (int i = 0; i < 2000; ++i) {
    // The assignment runs inside with(), so the three records appear to the reader together.
    state().uploaded_files.with([](auto& files) {
      files = {upload("a", 1), upload("b", 2), upload("c", 3)};
    });
    // Starts each round with no hidden names, so filtering cannot be what lowers the count to 1 or
    // 2.
    state().deleted_uploads.with([](auto& hidden) { hidden.clear(); });
    api_uploads_clear_post(state());
  }
  reader.join();
  // Read after the join, when the reader can no longer change it.
  EXPECT_FALSE(torn);
}

}  // namespace
}  // namespace parcelora
