// The companion list's JSON, the library folder (listing, fingerprint, loading), the refresh and
// the commands on a real folder.
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "app/command_handlers.hpp"
#include "core/companion/library.hpp"
#include "core/state/commands.hpp"
#include "tests/core/companion_fixture.hpp"
#include "tests/core/module_fixture.hpp"
#include "tests/core/temp_folder.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::make_zip;
using testing::simple_manifest;
using testing::solid_png;
using testing::TempFolder;
using testing::write_file;

std::shared_ptr<const CompanionAnimation> animation(float fps, PictureList frames) {
  CompanionAnimation a;
  a.fps = fps;
  a.frames = std::move(frames);
  return std::make_shared<const CompanionAnimation>(std::move(a));
}

TEST(CompanionList, CompactJsonInKeyOrder) {
  EXPECT_EQ(serialize_companion_list({}), "[]");
  CompanionDefinition tinted{.width = 3, .height = 2};
  tinted.pictures = {{"#.#", "..."}, {"###", "###"}, {"...", "..."}, {"#..", "..#"}};
  tinted.animations["neutral"] = animation(6.0F, {0, 0});
  CompanionAnimation active = *animation(0.5F, {1});
  active.intro = {2};
  active.scenes = std::vector<PictureList>{{3, 1}};
  tinted.animations["active"] = std::make_shared<const CompanionAnimation>(active);
  // A state that plays another is that animation, and is written as its name.
  tinted.animations["success"] = tinted.animations["neutral"];
  tinted.animations["error"] = tinted.animations["active"];
  tinted.moods["sleep"] = animation(8.0F, {2});
  tinted.moods["dance"] = animation(1e-3F, {2});
  CompanionDefinition own{.width = 1, .height = 1};
  own.palette = std::map<char, std::string>{{'a', "#000003"}, {'A', "#000002"}, {'0', "#000001"}};
  own.pictures = {{"A"}};
  own.animations["neutral"] = animation(6.0F, {0});
  CompanionDefinition empty_palette{.width = 1, .height = 1};
  empty_palette.palette = std::map<char, std::string>{};
  const std::vector<CompanionEntry> list = {
      {.id = "custom:a.zip",
       .name = "A",
       .definition = std::make_shared<const CompanionDefinition>(tinted)},
      {.id = "custom:b", .name = "b", .error = "companion.json is missing"},
      {.id = "custom:c",
       .name = "C",
       .definition = std::make_shared<const CompanionDefinition>(own)},
      {.id = "custom:d",
       .name = "D",
       .definition = std::make_shared<const CompanionDefinition>(empty_palette)},
  };
  const std::string text =
      R"([{"id":"custom:a.zip","name":"A","definition":{"width":3,"height":2,)"
      R"("pictures":[["#.#","..."],["###","###"],["...","..."],["#..","..#"]],)"
      R"("animations":{"active":{"fps":0.5,"intro":[2],"frames":[1],"scenes":[[3,1]]},)"
      R"("error":"active","neutral":{"fps":6.0,"frames":[0,0]},"success":"neutral"},)"
      R"("moods":{"dance":{"fps":0.001,"frames":[2]},"sleep":{"fps":8.0,"frames":[2]}}},)"
      R"("error":null},)"
      R"({"id":"custom:b","name":"b","definition":null,"error":"companion.json is missing"},)"
      R"({"id":"custom:c","name":"C","definition":{"width":1,"height":1,)"
      R"("palette":{"0":"#000001","A":"#000002","a":"#000003"},"pictures":[["A"]],)"
      R"("animations":{"neutral":{"fps":6.0,"frames":[0]}},"moods":{}},"error":null},)"
      R"({"id":"custom:d","name":"D","definition":{"width":1,"height":1,"palette":{},)"
      R"("pictures":[],"animations":{},"moods":{}},"error":null}])";
  EXPECT_EQ(serialize_companion_list(list), text);
  // Texts from outside are written as the JSON writer writes them: escapes, a NUL, bytes that are
  // not UTF-8 replaced; so are names of animations and palette keys.
  CompanionDefinition odd{.width = 1, .height = 1};
  odd.palette = std::map<char, std::string>{{'"', "#00\\0"}};
  odd.pictures = {{"\"\\", std::string("\0\x01", 2)}};
  odd.moods["a\u2028b"] = animation(7.5F, {0});
  odd.moods["c"] = odd.moods["a\u2028b"];
  const std::vector<CompanionEntry> outside = {
      {.id = "custom:\"q\"\\",
       .name = std::string("N\0\xff\u00e9\t", 6),
       .definition = std::make_shared<const CompanionDefinition>(odd)},
      {.id = "custom:e", .name = "E", .error = "line\nbreak \"quoted\""},
  };
  const std::string written = serialize_companion_list(outside);
  EXPECT_TRUE(Json::accept(written)) << written;
  for (const std::string& from_outside :
       {outside[0].id, outside[0].name, std::string("\"\\"), std::string("\0\x01", 2),
        std::string("\""), std::string("#00\\0"), std::string("a\u2028b"), *outside[1].error}) {
    EXPECT_NE(written.find(to_compact(Json(from_outside))), std::string::npos) << from_outside;
  }
  // An animation held under two names is written under the first, the second names it.
  EXPECT_NE(written.find(R"("c":"a)"), std::string::npos) << written;
}

// The frames of one animation: `count` times picture 0, as a JSON array.
std::string zeros(int count) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) out += i ? ",0" : "0";
  return out + "]";
}

// A pack of 131 KB whose one 96 x 64 picture is named 65,535 times costs what its files do, not
// what its references would as copies: in the definition and in the list the page receives,
// whichever state holds the bulk (the one the fallbacks repeat or not).
TEST(CompanionList, PictureNamedTensOfThousandsOfTimesIsHeldOnce) {
  TempFolder folder;
  const std::string many = zeros(65'535);
  write_file(folder.path() / "neutral-bulk" / "companion.json",
             R"({"name":"Heavy","frameWidth":96,"frameHeight":64,"animations":{)"
             R"("neutral":{"frames":)" +
                 many + R"(},"active":{"frames":[0]}}})");
  write_file(folder.path() / "active-bulk" / "companion.json",
             R"({"name":"Heavy","frameWidth":96,"frameHeight":64,"animations":{)"
             R"("neutral":{"frames":[0]},"active":{"frames":)" +
                 many + "}}}");
  for (const char* pack : {"neutral-bulk", "active-bulk"}) {
    write_file(folder.path() / pack / "sheet.png", solid_png(96, 64));
  }
  const std::vector<CompanionEntry> entries = load_library(folder.path());
  ASSERT_EQ(entries.size(), 2U);
  for (const CompanionEntry& entry : entries) {
    ASSERT_TRUE(entry.definition != nullptr) << entry.id << ": " << entry.error.value_or("");
    const CompanionDefinition& d = *entry.definition;
    EXPECT_EQ(d.pictures.size(), 1U) << entry.id;
    const char* bulk = entry.id == "custom:neutral-bulk" ? "neutral" : "active";
    EXPECT_EQ(d.animations.at(bulk)->frames.size(), 65'535U) << entry.id;
    EXPECT_EQ(d.animations.at("success").get(), d.animations.at("neutral").get());
    EXPECT_EQ(d.animations.at("error").get(), d.animations.at("active").get());
  }
  // The list of both packs: one picture each, one number per reference, no copies.
  EXPECT_LT(serialize_companion_list(entries).size(), 2 * (2 * 65'535 + 64 * 100) + 4096U);
}

class Library : public ::testing::Test {
 protected:
  fs::path folder() const { return folder_.path() / "companions"; }
  void add_folder_pack(const std::string& name, const std::string& manifest) {
    write_file(folder() / name / "companion.json", manifest);
    write_file(folder() / name / "sheet.png", sheet_);
  }
  void add_zip_pack(const std::string& name, const std::string& manifest) {
    write_file(folder() / name, make_zip({{"companion.json", manifest}, {"sheet.png", sheet_}}));
  }
  TempFolder folder_;
  std::string sheet_ = solid_png(24, 16);
};

TEST_F(Library, ListsFoldersAndZipsInNameOrder) {
  add_zip_pack("b.zip", simple_manifest());
  add_zip_pack("c.ZIP", simple_manifest());
  add_zip_pack(".x.zip", simple_manifest());
  write_file(folder() / "notes.txt", "x");
  add_folder_pack("A", simple_manifest());
  fs::create_directories(folder() / "D.zip");
  std::vector<std::string> ids;
  for (const CompanionEntry& entry : load_library(folder())) ids.push_back(entry.id);
  EXPECT_EQ(ids,
            (std::vector<std::string>{"custom:A", "custom:b.zip", "custom:c.ZIP", "custom:D.zip"}));
  EXPECT_TRUE(load_library(folder_.path() / "missing").empty());
}

TEST_F(Library, OrderFollowsUnicodeLowerCase) {
  // The Kelvin sign's lower case is "k"; "É" and "é" are one letter in two cases.
  const std::string kelvin = "911-\u212Aelvin";
  const std::string ezra = "\u00C9zra";
  const std::string ete = "\u00E9t\u00E9";
  const std::string ez = "\u00E9z";
  for (const std::string& name :
       {std::string("911-lemon"), kelvin, std::string("b.zip"), ete, std::string("A"), ezra, ez}) {
    add_folder_pack(name, simple_manifest());
  }
  std::vector<std::string> listed;
  for (const PackListing& listing : list_packs(folder())) listed.push_back(listing.name);
  EXPECT_EQ(listed, (std::vector<std::string>{kelvin, "911-lemon", "A", "b.zip", ete, ez, ezra}));
}

TEST_F(Library, RefusedPacksStayListedWithTheirReason) {
  fs::create_directories(folder() / "empty");
  add_zip_pack("bob.zip", simple_manifest());
  const std::vector<CompanionEntry> entries = load_library(folder());
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries[0].name, "Pixel");
  EXPECT_NE(entries[0].definition, nullptr);
  EXPECT_EQ(entries[1].id, "custom:empty");
  EXPECT_EQ(entries[1].name, "empty");
  EXPECT_EQ(entries[1].error, "companion.json is missing");
  EXPECT_EQ(entries[1].definition, nullptr);
}

TEST_F(Library, FingerprintSeesTopLevelChangesOnly) {
  add_folder_pack("bob", simple_manifest());
  write_file(folder() / "bob" / "deep" / "x.txt", "1");
  const Fingerprint before = library_fingerprint(folder());
  EXPECT_EQ(library_fingerprint(folder()), before);
  // Rewriting a file in a sub-folder leaves the sub-folder's own size and time alone.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  write_file(folder() / "bob" / "deep" / "x.txt", "2");
  EXPECT_EQ(library_fingerprint(folder()), before);
  write_file(folder() / "bob" / "notes.txt", "new");
  EXPECT_NE(library_fingerprint(folder()), before);
}

// A load reads only the packs that changed since the list in place was read: the others keep
// their very definitions. A refusal is written again when the language changed.
TEST_F(Library, ALoadReadsOnlyThePacksThatChanged) {
  add_zip_pack("bob.zip", simple_manifest());
  add_folder_pack("eve", simple_manifest());
  fs::create_directories(folder() / "empty");
  const LibraryLoad first = load_library(folder(), "en", {});
  ASSERT_EQ(first.entries.size(), 3U);
  const auto definition_of = [](const LibraryLoad& load, const std::string& id) {
    for (const CompanionEntry& entry : load.entries) {
      if (entry.id == id) return entry.definition.get();
    }
    return static_cast<const CompanionDefinition*>(nullptr);
  };
  const auto later = [](const fs::path& path) {
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(2));
  };
  struct Case {
    std::string what;
    std::function<void()> change;
    std::string language;
    std::vector<std::string> read;  // the ids whose definitions are new objects
  };
  const std::vector<Case> cases = {
      {"nothing changed", [] {}, "en", {}},
      {"a pack added",
       [&] { add_zip_pack("zed.zip", simple_manifest()); },
       "en",
       {"custom:zed.zip"}},
      {"a zip of another size",
       [&] {
         write_file(folder() / "bob.zip",
                    make_zip({{"companion.json", simple_manifest() + " "}, {"sheet.png", sheet_}}));
       },
       "en",
       {"custom:bob.zip"}},
      {"a zip of another time", [&] { later(folder() / "bob.zip"); }, "en", {"custom:bob.zip"}},
      {"a file of a folder pack of another time",
       [&] { later(folder() / "eve" / "sheet.png"); },
       "en",
       {"custom:eve"}},
      {"another language", [] {}, "de", {}},
  };
  LibraryLoad previous = load_library(folder(), "en", {});
  for (const Case& c : cases) {
    c.change();
    const LibraryLoad next = load_library(folder(), c.language, previous.records);
    // Every entry is as a load from nothing makes it, whatever was kept.
    EXPECT_EQ(next.entries, load_library(folder(), c.language, {}).entries) << c.what;
    for (const CompanionEntry& entry : next.entries) {
      if (!entry.definition) continue;
      const bool read = std::find(c.read.begin(), c.read.end(), entry.id) != c.read.end();
      const CompanionDefinition* before = definition_of(previous, entry.id);
      EXPECT_EQ(entry.definition.get() != before, read) << c.what << ": " << entry.id;
    }
    previous = next;
  }
  // The refusal followed the language.
  EXPECT_EQ(previous.entries[1].id, "custom:empty");
  EXPECT_NE(previous.entries[1].error, first.entries[1].error);
}

TEST(PackSlug, NamesBecomeSafeFileNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  Mr. Bob!  ", "mr-bob"},
      {"\xC3\x9Cn\xC3\xAF"
       "code",
       "n-code"},
      {"?!.", "companion"},
      {std::string(45, 'A'), std::string(40, 'a')},
      {std::string(39, 'a') + " more", std::string(39, 'a') + "-"},
      {"\xE2\x84\xAA"
       "elvin",
       "kelvin"},
  };
  for (const auto& [name, slug] : cases) EXPECT_EQ(pack_slug(name), slug) << name;
}

TEST_F(Library, UniquePathCountsUpAndKeepsKindsApart) {
  fs::create_directories(folder() / "bob");
  EXPECT_EQ(unique_path(folder(), "bob", ".zip"), folder() / "bob.zip");
  EXPECT_EQ(unique_path(folder(), "bob", ""), folder() / "bob-2");
  write_file(folder() / "bob-2", "");
  fs::create_symlink(folder() / "nowhere", folder() / "bob-3");
  EXPECT_EQ(unique_path(folder(), "bob", ""), folder() / "bob-4");
}

// ---- Commands ---------------------------------------------------------------------------------

class LibraryCommands : public ::testing::Test {
 protected:
  LibraryCommands() : app_(folder_.path()) { forget_library(); }

  // An empty library that has never read its folder.
  static void forget_library() {
    install_library({});
    std::lock_guard lock(companion_library().fingerprint_mutex);
    companion_library().LIBRARY_FINGERPRINT.reset();
  }

  // Sends one command from the settings window; `replied` gets its value, or "error: <text>",
  // on whichever thread the command ends.
  void send(const std::string& command, Json args, std::function<void(Json)> replied) {
    platform::Invoke invoke;
    invoke.command = command;
    invoke.args = std::move(args);
    invoke.window = "settings";
    invoke.reply = [replied = std::move(replied)](Result<Json> result) {
      replied(result ? result.value() : Json("error: " + result.error()));
    };
    EXPECT_TRUE(command_handlers().dispatch(app_.app, invoke)) << command;
  }
  // The reply of one command, or "no reply" while it waits in the task queue.
  Json run(const std::string& command, Json args = Json::object()) {
    auto answer = std::make_shared<std::optional<Json>>();
    send(command, std::move(args), [answer](Json value) { *answer = std::move(value); });
    return answer->value_or(Json("no reply"));
  }
  static std::vector<std::string> ids_of(const Json& list) {
    std::vector<std::string> ids;
    for (const Json& entry : list) ids.push_back(entry.value("id", std::string("?")));
    return ids;
  }
  // The ids of the last list sent in "companions-changed".
  std::vector<std::string> last_sent_ids() const {
    const std::vector<platform::FakeEvent> sent = app_.shell.events_named("companions-changed");
    if (sent.empty()) return {"(nothing sent)"};
    return ids_of(sent.back().payload);
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const auto& event : app_.shell.events()) names.push_back(event.name);
    app_.shell.clear_events();
    return names;
  }
  fs::path library() const { return folder_.path() / "companions"; }
  fs::path outside() const { return folder_.path() / "outside"; }
  void write_pack(const fs::path& zip, const std::string& name) {
    write_file(zip,
               make_zip({{"companion.json", simple_manifest_named(name)}, {"sheet.png", sheet_}}));
  }
  static std::string simple_manifest_named(const std::string& name) {
    std::string manifest = simple_manifest();
    manifest.replace(manifest.find("Pixel"), 5, name);
    return manifest;
  }

  TempFolder folder_;
  testing::TestApp app_;
  std::string sheet_ = solid_png(24, 16);
};

TEST_F(LibraryCommands, ReloadSendsOnlyWhenTheFolderChanged) {
  EXPECT_EQ(run("reload_companions"), Json(nullptr));
  event_names();
  EXPECT_EQ(run("reload_companions"), Json(nullptr));
  EXPECT_TRUE(event_names().empty());
  write_pack(library() / "bob.zip", "Bob");
  run("reload_companions");
  const std::vector<std::string> sent = event_names();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front(), "companions-changed");
  EXPECT_NE(std::find(sent.begin(), sent.end(), "content-changed"), sent.end());
  EXPECT_NE(std::find(sent.begin(), sent.end(), "settings-changed"), sent.end());
  const Json list = run("get_companions");
  ASSERT_EQ(list.size(), 1U);
  EXPECT_EQ(list[0]["id"], "custom:bob.zip");
  EXPECT_EQ(list[0]["name"], "Bob");
}

// The list is written once for each change of the library: the event and every reply share that
// one text, which the next list replaces.
TEST_F(LibraryCommands, TheListIsWrittenOnceAndSharedByTheEventAndEveryReply) {
  const auto reply_text = [&] {
    JsonText text;
    platform::Invoke invoke;
    invoke.command = "get_companions";
    invoke.window = "notch";
    invoke.reply = [](Result<Json>) { ADD_FAILURE() << "replied with a value, not the text"; };
    invoke.reply_text = [&](JsonText sent) { text = std::move(sent); };
    EXPECT_TRUE(command_handlers().dispatch(app_.app, invoke));
    return text;
  };
  ASSERT_TRUE(reply_text());
  EXPECT_EQ(reply_text()->str(), "[]");
  write_pack(library() / "bob.zip", "Bob");
  event_names();
  run("reload_companions");
  const JsonText first = reply_text();
  ASSERT_TRUE(first);
  EXPECT_EQ(first.get(), reply_text().get());
  EXPECT_EQ(first.get(), companion_list_text().get());
  EXPECT_EQ(first->str(), serialize_companion_list(companion_list()));
  const auto events = app_.shell.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().name, "companions-changed");
  EXPECT_EQ(events.front().payload, Json::parse(first->str()));
  write_pack(library() / "eve.zip", "Eve");
  run("reload_companions");
  const JsonText second = reply_text();
  EXPECT_NE(second.get(), first.get());
  EXPECT_EQ(Json::parse(second->str()).size(), 2U);
}

// A refresh takes the packs that did not change from the list in place, as they are.
TEST_F(LibraryCommands, AReloadKeepsTheUnchangedPacksAsTheyAre) {
  write_pack(library() / "bob.zip", "Bob");
  run("reload_companions");
  const std::vector<CompanionEntry> before = companion_list();
  ASSERT_EQ(before.size(), 1U);
  ASSERT_NE(before[0].definition, nullptr);
  const JsonText text_before = companion_list_text();
  write_pack(library() / "eve.zip", "Eve");
  run("reload_companions");
  const std::vector<CompanionEntry> after = companion_list();
  ASSERT_EQ(after.size(), 2U);
  EXPECT_EQ(after[0].definition.get(), before[0].definition.get());
  // The new list shares Bob's text with the old one: only Eve's is written.
  const JsonText text_after = companion_list_text();
  ASSERT_EQ(text_after->elements().size(), 2U);
  EXPECT_EQ(text_after->elements()[0].get(), text_before->elements()[0].get());
  EXPECT_EQ(text_after->str(), serialize_companion_list(after));
  EXPECT_EQ(after[1].name, "Eve");
  EXPECT_NE(after[1].definition, nullptr);
}

TEST_F(LibraryCommands, PacksAreReadOffTheCallersThreadAndLandInSnapshotOrder) {
  app_.shell.set_queue_tasks(true);
  write_pack(library() / "bob.zip", "Bob");
  // The command runs on the pool: nothing is read, sent or answered on the caller's thread.
  EXPECT_EQ(run("reload_companions"), Json("no reply"));
  EXPECT_TRUE(event_names().empty());
  EXPECT_TRUE(companion_list().empty());
  // The folder changes again before the first load ran: a second reload is queued after it. The
  // first reads the folder as it is when it runs, so the second finds nothing new to send.
  write_pack(library() / "eve.zip", "Eve");
  EXPECT_EQ(run("reload_companions"), Json("no reply"));
  EXPECT_EQ(app_.shell.queued_tasks(), 2U);
  app_.shell.run_task_queue();
  const std::vector<std::string> sent = event_names();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "companions-changed"), 1);
  EXPECT_EQ(companion_list().size(), 2U);

  // A load that ends after one of a later fingerprint leaves the later list in place.
  const std::vector<CompanionEntry> newer = load_library(library());
  std::filesystem::remove(library() / "eve.zip");
  const std::vector<CompanionEntry> older = load_library(library());
  const std::uint64_t later = companion_library().next_snapshot + 2;
  EXPECT_TRUE(install_snapshot(later, newer));
  EXPECT_FALSE(install_snapshot(later - 1, older));
  EXPECT_EQ(companion_list(), newer);
  EXPECT_TRUE(install_snapshot(later + 1, older));
  EXPECT_EQ(companion_list(), older);
}

// A command that changes the library answers once the list holds the change and has been sent:
// a window that asks for the list on the answer gets it.
TEST_F(LibraryCommands, ChangesAnswerOnceTheListHoldsThem) {
  app_.shell.set_queue_tasks(true);
  write_pack(outside() / "pick.zip", "Eve");
  app_.desktop.queue_pick(outside() / "pick.zip");
  struct Case {
    const char* command;
    Json args;
    std::vector<std::string> ids;  // the list once the command has run
  };
  const Case cases[] = {
      {"reload_companions", Json::object(), {"custom:bob.zip"}},
      {"import_companion", Json::object(), {"custom:bob.zip", "custom:eve.zip"}},
      {"delete_companion", {{"id", "custom:bob.zip"}}, {"custom:eve.zip"}},
  };
  write_pack(library() / "bob.zip", "Bob");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::optional<Json> reply;
    std::vector<std::string> in_place;
    std::vector<std::string> sent;
    send(c.command, c.args, [&](Json value) {
      reply = std::move(value);
      in_place = ids_of(Json::parse(companion_list_text()->str()));
      sent = last_sent_ids();
    });
    app_.shell.run_task_queue();
    ASSERT_TRUE(reply.has_value()) << "no reply once every queued task ran";
    EXPECT_FALSE(reply->is_string() && reply->get<std::string>().starts_with("error")) << *reply;
    EXPECT_EQ(in_place, c.ids) << "the list in place when the command answered";
    EXPECT_EQ(sent, c.ids) << "the last list sent when the command answered";
  }
}

// Two loads close together while the shell is slow to send the first list: whichever of them
// sends first, the last list the windows get is the one in place.
TEST_F(LibraryCommands, TheLastListSentIsTheListInPlaceWhicheverLoadSendsFirst) {
  using namespace std::chrono_literals;
  struct Case {
    const char* order;
    std::function<void()> prepare;
    std::function<Json()> held;  // its list is the first sent, and that send is slow
    std::function<void()> meanwhile;
    std::function<Json()> other;   // runs to its end while that send is held
    std::vector<std::string> ids;  // the list in place at the end
  };
  const Case cases[] = {
      {"the older load sends first",
       [&] { write_pack(library() / "bob.zip", "Bob"); },
       [&] { return run("reload_companions"); },
       [&] { write_pack(library() / "eve.zip", "Eve"); },
       [&] { return run("reload_companions"); },
       {"custom:bob.zip", "custom:eve.zip"}},
      {"the newer load sends first",
       [&] {
         write_pack(library() / "bob.zip", "Bob");
         write_pack(library() / "eve.zip", "Eve");
         // The start-up load numbers its snapshot and waits in the pool's queue.
         app_.shell.set_queue_tasks(true);
         load_library_at_start(app_.app, folder_.path());
         app_.shell.set_queue_tasks(false);
       },
       [&] {
         return run("delete_companion", {{"id", "custom:eve.zip"}});
       },
       // Dropped in by hand: the start-up load reads it, but its snapshot is the older one.
       [&] { write_pack(library() / "zed.zip", "Zed"); },
       [&] {
         app_.shell.run_task_queue();
         return Json(nullptr);
       },
       {"custom:bob.zip"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    fs::remove_all(library());
    forget_library();
    app_.shell.clear_events();
    c.prepare();
    app_.shell.hold_next_emit("companions-changed");
    std::future<Json> held = std::async(std::launch::async, c.held);
    std::future<Json> other;
    // Lets the held send go whatever happens below, before the futures wait for their threads.
    struct Release {
      platform::FakeShell& shell;
      ~Release() { shell.release_held_emit(); }
    } release{app_.shell};
    const std::optional<Json> first = app_.shell.wait_for_held_emit(60s);
    ASSERT_TRUE(first.has_value()) << "waited for the first companions-changed; sent so far: "
                                   << ::testing::PrintToString(app_.shell.event_names());
    c.meanwhile();
    other = std::async(std::launch::async, c.other);
    ASSERT_EQ(other.wait_for(60s), std::future_status::ready)
        << "waited for the other load to end while the first list was held (" << first->dump()
        << "); list in place: "
        << ::testing::PrintToString(ids_of(Json::parse(companion_list_text()->str())));
    EXPECT_EQ(other.get(), Json(nullptr));
    app_.shell.release_held_emit();
    ASSERT_EQ(held.wait_for(60s), std::future_status::ready)
        << "waited for the held load to end once released; last list sent: "
        << ::testing::PrintToString(last_sent_ids());
    EXPECT_EQ(held.get(), Json(nullptr));
    const Json listed = run("get_companions");
    EXPECT_EQ(ids_of(listed), c.ids);
    EXPECT_EQ(last_sent_ids(), ids_of(listed));
    EXPECT_EQ(app_.shell.events_named("companions-changed").back().payload, listed);
  }
}

TEST_F(LibraryCommands, DeleteRefusesOddIdsAndNeverFollowsALink) {
  const std::string failed = "error: Cannot delete this companion";
  fs::create_directories(library() / "bob");
  for (const char* id : {"molf", "custom:", "custom:.hidden", "custom:a/b", "custom:a\\b",
                         "custom:C:x", "custom:.", "custom:.."}) {
    EXPECT_EQ(run("delete_companion", {{"id", id}}), Json(failed)) << id;
  }
  EXPECT_TRUE(fs::exists(library() / "bob"));
  // A link to a folder elsewhere: the link goes, the folder and its files stay.
  write_file(outside() / "keep.txt", "mine");
  fs::create_symlink(outside(), library() / "linked");
  EXPECT_EQ(run("delete_companion", {{"id", "custom:linked"}}), Json(nullptr));
  EXPECT_FALSE(fs::exists(fs::symlink_status(library() / "linked")));
  EXPECT_TRUE(fs::exists(outside() / "keep.txt"));
  // A folder pack goes with everything in it, and the new list is sent.
  write_file(library() / "bob" / "companion.json", "{}");
  event_names();
  EXPECT_EQ(run("delete_companion", {{"id", "custom:bob"}}), Json(nullptr));
  EXPECT_FALSE(fs::exists(library() / "bob"));
  EXPECT_EQ(event_names().front(), "companions-changed");
  EXPECT_EQ(run("delete_companion", {{"id", "custom:bob"}}), Json(failed));
}

TEST_F(LibraryCommands, ImportStoresWhatItCheckedUnderAFreshName) {
  write_pack(outside() / "pick.zip", "Bob");
  app_.desktop.queue_pick(outside() / "pick.zip");
  app_.desktop.queue_pick(outside() / "pick.zip");
  EXPECT_EQ(run("import_companion"), Json("Bob"));
  EXPECT_EQ(run("import_companion"), Json("Bob"));
  EXPECT_TRUE(fs::exists(library() / "bob.zip"));
  EXPECT_TRUE(fs::exists(library() / "bob-2.zip"));
  EXPECT_EQ(run("get_companions").size(), 2U);

  // A folder pack through any .json file in it: only the manifest and the sheet are copied.
  write_file(outside() / "folder" / "companion.json", simple_manifest_named("Bob"));
  write_file(outside() / "folder" / "sheet.png", sheet_);
  write_file(outside() / "folder" / "notes.txt", "not copied");
  app_.desktop.queue_pick(outside() / "folder" / "PACK.JSON");
  EXPECT_EQ(run("import_companion"), Json("Bob"));
  EXPECT_TRUE(fs::exists(library() / "bob" / "sheet.png"));
  EXPECT_FALSE(fs::exists(library() / "bob" / "notes.txt"));

  // Refused packs and a cancelled dialog copy nothing.
  write_file(outside() / "empty" / "notes.json", "{}");
  app_.desktop.queue_pick(outside() / "empty" / "notes.json");
  EXPECT_EQ(run("import_companion"), Json("error: companion.json is missing"));
  EXPECT_EQ(run("import_companion"), Json(nullptr));
  EXPECT_EQ(std::distance(fs::directory_iterator(library()), fs::directory_iterator()), 3);
  // Every dialog belongs to the window that asked.
  for (const auto& dialog : app_.desktop.dialogs()) EXPECT_EQ(dialog.parent, "settings");
}

TEST(PackDialogs, FilterAdmitsTheExtensionsInAnyCase) {
  const std::vector<std::string> patterns =
      platform::filter_patterns(platform::FileFilter{"Companion pack", {"zip", "json"}});
  const auto admitted = [&](const char* file) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& p) { return fnmatch(p.c_str(), file, 0) == 0; });
  };
  for (const char* file : {"bob.zip", "COMPANION.ZIP", "pet.Zip", "companion.json", "PACK.JSON"}) {
    EXPECT_TRUE(admitted(file)) << file;
  }
  for (const char* file : {"bob.zip.txt", "zip", "notes.jsonl", "a.jsn", "sheet.png"}) {
    EXPECT_FALSE(admitted(file)) << file;
  }
}

TEST_F(LibraryCommands, ExportChecksTheTemplateBeforeAskingWhereToSaveIt) {
  Json sheet = Json::array();
  for (unsigned char c : sheet_) sheet.push_back(c);
  app_.desktop.queue_save(outside() / "bloop.zip");
  fs::create_directories(outside());
  EXPECT_EQ(run("export_companion_template", {{"sheet", sheet}, {"manifest", simple_manifest()}}),
            Json(true));
  auto loaded = load_pack({PackSource::Kind::Zip, outside() / "bloop.zip"});
  ASSERT_TRUE(std::holds_alternative<LoadedPack>(loaded));
  EXPECT_EQ(std::get<LoadedPack>(loaded).name, "Pixel");

  std::string wrong = simple_manifest();
  wrong.replace(wrong.find("\"frameHeight\":16"), 16, "\"frameHeight\":10");
  EXPECT_EQ(run("export_companion_template", {{"sheet", sheet}, {"manifest", wrong}}),
            Json("error: Cannot save the template"));
  EXPECT_EQ(app_.desktop.dialogs().size(), 1U);  // no dialog for a refused template
  EXPECT_EQ(app_.desktop.dialogs()[0].parent, "settings");
  EXPECT_EQ(run("export_companion_template", {{"sheet", sheet}, {"manifest", simple_manifest()}}),
            Json(false));
}

// A write cut short (a full disk; here the file-size limit) leaves the file the user chose, an
// earlier export, byte for byte as it was, and nothing beside it; a file of the user's that has
// the name a fixed temporary file would take is not touched either.
TEST_F(LibraryCommands, AnExportCutShortLeavesTheChosenFileAsItWas) {
  Json sheet = Json::array();
  for (unsigned char c : sheet_) sheet.push_back(c);
  const std::string old_export(300, 'o');
  write_file(outside() / "bloop.zip", old_export);
  write_file(outside() / ".bloop.zip.tmp", "mine");
  app_.desktop.queue_save(outside() / "bloop.zip");

  // Past the limit a write fails with EFBIG instead of ending the process.
  struct sigaction ignore {};
  struct sigaction previous_action {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous_action), 0);
  rlimit previous_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous_limit), 0);
  rlimit limit = previous_limit;
  limit.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const Json answer =
      run("export_companion_template", {{"sheet", sheet}, {"manifest", simple_manifest()}});
  setrlimit(RLIMIT_FSIZE, &previous_limit);
  sigaction(SIGXFSZ, &previous_action, nullptr);

  EXPECT_EQ(answer, Json("error: Cannot save the template"));
  EXPECT_EQ(testing::read_file(outside() / "bloop.zip"), old_export);
  EXPECT_EQ(testing::read_file(outside() / ".bloop.zip.tmp"), "mine");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(outside())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".bloop.zip.tmp", "bloop.zip"}));

  // With room again the export replaces the old file whole.
  app_.desktop.queue_save(outside() / "bloop.zip");
  EXPECT_EQ(run("export_companion_template", {{"sheet", sheet}, {"manifest", simple_manifest()}}),
            Json(true));
  auto loaded = load_pack({PackSource::Kind::Zip, outside() / "bloop.zip"});
  EXPECT_TRUE(std::holds_alternative<LoadedPack>(loaded));
}

}  // namespace
}  // namespace quorvel
