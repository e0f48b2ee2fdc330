// The session table: reading hook bodies, the rule of every hook event and notification type,
// the project folder, and the time-out sweep.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/modules/claude_code/sessions.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// The clock's epoch serves as a fixed start. Every test passes its own times as offsets from it,
// so no result depends on the real clock or on how fast the test runs.
const SessionClock::time_point T0{};

// Fills just the two members that a valid body must have. The default id "s1" matters: the rule
// tests look their session up under that name, so a case built with another id would fail there.
HookEvent event(std::string name, std::string id = "s1") {
  HookEvent made;
  made.session_id = std::move(id);
  made.hook_event_name = std::move(name);
  return made;
}

// Takes the event by value and hands it back, so calls can be nested around event() without
// changing a shared object.
HookEvent with_tool(HookEvent made, std::string tool) {
  made.tool_name = std::move(tool);
  return made;
}

// Passing std::nullopt builds a Notification event that carries no type, which the rules treat
// differently from the known types.
HookEvent notification(std::optional<std::string> type) {
  HookEvent made = event("Notification");
  made.notification_type = std::move(type);
  return made;
}

// ---- Reading the body ----

struct BodyCase {
  std::string body;
  // True when the body as a whole must be accepted. One bad member that the parser reads is enough
  // to reject everything.
  bool valid;
};

class HookBody : public ::testing::TestWithParam<BodyCase> {};

// Checks acceptance alone and prints the body on failure. The values that come out of an accepted
// body are compared in KeepsTheMembersItReads.
TEST_P(HookBody, IsReadStrictly) {
  const auto& [body, valid] = GetParam();
  EXPECT_EQ(parse_hook_event(body).ok(), valid) << body;
}

// Both session_id and hook_event_name must be present as strings. The other members that are read
// may be missing or null, but any other type rejects the body. A read member may appear once only,
// and a null counts as an appearance, so "cwd":null followed by "cwd":"/x" fails. Just the top
// level counts: the nested session_id of 1 is neither a wrong type nor a duplicate. Whitespace may
// surround the object, but other trailing text may not, and the byte 0xff fails because it is not
// valid UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Cases, HookBody,
    ::testing::Values(
        BodyCase{R"({"session_id":"a","hook_event_name":"Stop"})", true},
        BodyCase{" \n\t{\"session_id\":\"a\",\"hook_event_name\":\"Stop\"}\r\n ", true},
        // Other members are skipped whatever they hold, nested or repeated.
        BodyCase{R"({"x":{"session_id":1,"y":[1,{"z":null}]},"x":2,"session_id":"a",)"
                 R"("hook_event_name":"Stop","tool_input":{"cwd":5}})",
                 true},
        BodyCase{R"({"session_id":"a","hook_event_name":"S","cwd":null,"transcript_path":null,)"
                 R"("tool_name":null,"notification_type":null})",
                 true},
        BodyCase{"", false}, BodyCase{"   ", false}, BodyCase{"{}", false},
        BodyCase{R"({"session_id":"a"})", false}, BodyCase{R"({"hook_event_name":"Stop"})", false},
        BodyCase{R"({"session_id":null,"hook_event_name":"Stop"})", false},
        BodyCase{R"({"session_id":5,"hook_event_name":"Stop"})", false},
        BodyCase{R"({"session_id":"a","hook_event_name":["Stop"]})", false},
        BodyCase{R"({"session_id":"a","hook_event_name":"Stop","cwd":7})", false},
        BodyCase{R"({"session_id":"a","hook_event_name":"Stop","tool_name":{}})", false},
        BodyCase{R"({"session_id":"a","hook_event_name":"Stop","notification_type":true})", false},
        BodyCase{R"({"session_id":"a","session_id":"b","hook_event_name":"Stop"})", false},
        BodyCase{R"({"session_id":"a","hook_event_name":"Stop","cwd":null,"cwd":"/x"})", false},
        BodyCase{R"({"session_id":"a","hook_event_name":"Stop"} x)", false},
        BodyCase{R"({"session_id":"a","hook_event_name":"Stop"}{})", false},
        BodyCase{R"({"session_id":"a","hook_event_name":"Stop")", false},
        BodyCase{R"([{"session_id":"a","hook_event_name":"Stop"}])", false},
        BodyCase{R"("text")", false}, BodyCase{"null", false},
        BodyCase{"{\"session_id\":\"\xff\",\"hook_event_name\":\"Stop\"}", false}));

// An explicit null must come out as an empty optional, not as an empty string or the text "null".
TEST(HookBody, KeepsTheMembersItReads) {
  auto read = parse_hook_event(
      R"({"session_id":"abc","hook_event_name":"PreToolUse","cwd":"/w/app",)"
      R"("transcript_path":"/t/-w-app/x.jsonl","tool_name":"Bash","notification_type":null})");
  // Must stop the test here on failure, since the lines below read value(), which is meaningful
  // only after a successful parse.
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value().session_id, "abc");
  EXPECT_EQ(read.value().hook_event_name, "PreToolUse");
  EXPECT_EQ(read.value().cwd, "/w/app");
  EXPECT_EQ(read.value().transcript_path, "/t/-w-app/x.jsonl");
  EXPECT_EQ(read.value().tool_name, "Bash");
  EXPECT_EQ(read.value().notification_type, std::nullopt);
}

TEST(HookBody, DeepNestingInSkippedMembersIsNoProblem) {
  std::string body = R"({"session_id":"a","hook_event_name":"Stop","deep":)";
  // 200,000 balanced levels inside a member that is skipped. A parser that recursed once per level
  // could exhaust the stack here, so skipping has to work without deep recursion.
  body += std::string(200000, '[') + std::string(200000, ']') + "}";
  EXPECT_TRUE(parse_hook_event(body).ok());
  // The same depth at the top level and never closed: this has to end in an ordinary error, not a
  // crash.
  body = std::string(200000, '[');
  EXPECT_FALSE(parse_hook_event(body).ok());
}

// ---- The rules ----

struct RuleCase {
  // Becomes the suffix of the generated test name, so it must be unique in the list and hold only
  // letters, digits and underscores.
  std::string name;
  HookEvent event;
  std::optional<SessionState> state;  // none: no session is created
  // The tool expected after the event, not the one it carries. Empty means that a tool shown
  // earlier must be cleared.
  std::optional<std::string> tool;
};

class HookRule : public ::testing::TestWithParam<RuleCase> {};

// Applies the event to an empty table. An event without a rule must return false and leave no
// entry behind; any other creates the session with the given start value and time.
TEST_P(HookRule, OnANewSession) {
  const RuleCase& rule = GetParam();
  SessionTable table;
  const bool changed = apply_hook_event(table, rule.event, T0, 1234);
  if (!rule.state) {
    EXPECT_FALSE(changed);
    EXPECT_TRUE(table.empty());
    return;
  }
  EXPECT_TRUE(changed);
  ASSERT_EQ(table.count("s1"), 1u);
  const Session& session = table.at("s1");
  EXPECT_EQ(session.state, *rule.state);
  EXPECT_EQ(session.tool, rule.tool);
  EXPECT_EQ(session.started_ms, 1234u);
  EXPECT_EQ(session.last_seen, T0);
}

// Seeds a Working session with the tool "Old", so that a cleared tool can be told from one that
// was never set. The second call passes 2 as the start value, yet 1 must remain: the start is
// fixed when the session is created.
TEST_P(HookRule, OnASessionThatHadATool) {
  const RuleCase& rule = GetParam();
  SessionTable table;
  apply_hook_event(table, with_tool(event("PreToolUse"), "Old"), T0, 1);
  const bool changed = apply_hook_event(table, rule.event, T0 + 5s, 2);
  ASSERT_EQ(table.count("s1"), 1u);
  const Session& session = table.at("s1");
  // Checked before the split on rule.state because even an event that changes nothing else
  // refreshes last_seen, which the time-out sweep relies on.
  EXPECT_EQ(session.last_seen, T0 + 5s);
  EXPECT_EQ(session.started_ms, 1u);
  if (!rule.state) {
    EXPECT_FALSE(changed);
    EXPECT_EQ(session.state, SessionState::Working);
    EXPECT_EQ(session.tool, "Old");
    return;
  }
  EXPECT_EQ(session.state, *rule.state);
  EXPECT_EQ(session.tool, rule.tool);
  // A change is a different state or a different tool. UserPromptSubmit, for example, keeps the
  // state at Working but clears "Old", so the result is still true.
  EXPECT_EQ(changed, *rule.state != SessionState::Working || rule.tool != "Old");
}

// PreToolUse and PermissionRequest are the events that keep the tool they carry; PostToolUse
// clears it even though its case carries "Bash". Event names are matched with case, so "stop" is
// as unknown as "PreCompact". SessionEnd is absent because it removes the session, which these two
// tests cannot express; it has its own test below.
INSTANTIATE_TEST_SUITE_P(
    EveryEvent, HookRule,
    ::testing::Values(
        RuleCase{"SessionStart", event("SessionStart"), SessionState::Idle, std::nullopt},
        RuleCase{"UserPromptSubmit", event("UserPromptSubmit"), SessionState::Working,
                 std::nullopt},
        RuleCase{"PreToolUse", with_tool(event("PreToolUse"), "Bash"), SessionState::Working,
                 "Bash"},
        RuleCase{"PreToolUseWithoutTool", event("PreToolUse"), SessionState::Working, std::nullopt},
        RuleCase{"PostToolUse", with_tool(event("PostToolUse"), "Bash"), SessionState::Working,
                 std::nullopt},
        RuleCase{"PostToolUseFailure", event("PostToolUseFailure"), SessionState::Working,
                 std::nullopt},
        RuleCase{"PermissionDenied", event("PermissionDenied"), SessionState::Working,
                 std::nullopt},
        RuleCase{"PermissionRequest", with_tool(event("PermissionRequest"), "Edit"),
                 SessionState::Permission, "Edit"},
        RuleCase{"PermissionRequestWithoutTool", event("PermissionRequest"),
                 SessionState::Permission, std::nullopt},
        RuleCase{"PermissionPrompt", notification("permission_prompt"), SessionState::Permission,
                 std::nullopt},
        RuleCase{"AgentNeedsInput", notification("agent_needs_input"), SessionState::Waiting,
                 std::nullopt},
        RuleCase{"ElicitationDialog", notification("elicitation_dialog"), SessionState::Waiting,
                 std::nullopt},
        RuleCase{"ElicitationUrlDialog", notification("elicitation_url_dialog"),
                 SessionState::Waiting, std::nullopt},
        RuleCase{"IdlePrompt", notification("idle_prompt"), std::nullopt, std::nullopt},
        RuleCase{"NotificationWithoutType", notification(std::nullopt), std::nullopt, std::nullopt},
        RuleCase{"Stop", event("Stop"), SessionState::Done, std::nullopt},
        RuleCase{"StopFailure", event("StopFailure"), SessionState::Error, std::nullopt},
        RuleCase{"Unknown", event("PreCompact"), std::nullopt, std::nullopt},
        RuleCase{"OtherCase", event("stop"), std::nullopt, std::nullopt}),
    [](const auto& info) { return info.param.name; });

// The return value tells whether anything visible changed. The second PreToolUse with "Bash"
// repeats the same state and tool, so it gives false; PostToolUse then drops the tool and gives
// true, and its repeat gives false again.
TEST(SessionTable, ToolChangesPublishButRepeatsDoNot) {
  SessionTable table;
  EXPECT_TRUE(apply_hook_event(table, with_tool(event("PreToolUse"), "Bash"), T0, 1));
  EXPECT_FALSE(apply_hook_event(table, with_tool(event("PreToolUse"), "Bash"), T0 + 1s, 1));
  EXPECT_TRUE(apply_hook_event(table, event("PostToolUse"), T0 + 2s, 1));
  EXPECT_FALSE(apply_hook_event(table, event("PostToolUse"), T0 + 3s, 1));
  // The repeat at 3 s was not reported as a change but still moved last_seen.
  EXPECT_EQ(table.at("s1").last_seen, T0 + 3s);
  EXPECT_TRUE(apply_hook_event(table, event("StopFailure"), T0, 1));
  EXPECT_TRUE(apply_hook_event(table, event("Stop"), T0, 1));
  EXPECT_EQ(table.at("s1").state, SessionState::Done);
}

// An end for an unknown id returns false and creates no entry, whether the table is empty or holds
// other sessions. A known id removes that session and leaves "s2" in place.
TEST(SessionTable, SessionEndRemovesOnlyAKnownSession) {
  SessionTable table;
  EXPECT_FALSE(apply_hook_event(table, event("SessionEnd"), T0, 1));
  apply_hook_event(table, event("Stop"), T0, 1);
  apply_hook_event(table, event("Stop", "s2"), T0, 1);
  EXPECT_FALSE(apply_hook_event(table, event("SessionEnd", "other"), T0, 1));
  EXPECT_TRUE(apply_hook_event(table, event("SessionEnd"), T0, 1));
  EXPECT_EQ(table.size(), 1u);
  EXPECT_EQ(table.count("s2"), 1u);
}

TEST(SessionTable, IsCappedAndTheSessionSeenLongestAgoGoesFirst) {
  SessionTable table;
  for (std::size_t i = 0; i < MAX_SESSIONS; ++i) {
    apply_hook_event(table, event("UserPromptSubmit", "s" + std::to_string(i)),
                     T0 + std::chrono::seconds(i), 0);
  }
  // The oldest one reports again, so "s1" is now the one seen longest ago.
  apply_hook_event(table, event("Stop", "s0"), T0 + 100s, 0);
  // The table is full here, so adding "new" must evict one entry. "s0" was refreshed to 100 s,
  // which leaves "s1", last seen at 1 s, as the oldest.
  EXPECT_TRUE(apply_hook_event(table, event("UserPromptSubmit", "new"), T0 + 101s, 0));
  EXPECT_EQ(table.size(), MAX_SESSIONS);
  EXPECT_TRUE(table.contains("s0"));
  EXPECT_FALSE(table.contains("s1"));
  EXPECT_TRUE(table.contains("new"));

  // A flood of made-up ids never grows the table past the cap.
  for (int i = 0; i < 10'000; ++i) {
    // All these events share one time, so eviction must also hold the cap when last_seen values
    // are equal.
    apply_hook_event(table, event("PreToolUse", "flood" + std::to_string(i)), T0 + 200s, 0);
  }
  EXPECT_EQ(table.size(), MAX_SESSIONS);
}

TEST(SessionTable, TheFolderIsSetOnceByTheFirstEventThatHasOne) {
  SessionTable table;
  apply_hook_event(table, event("UserPromptSubmit"), T0, 1);
  EXPECT_EQ(table.at("s1").cwd, std::nullopt);
  HookEvent first = event("UserPromptSubmit");
  first.cwd = "/w/app";
  // Learning the folder counts as a change by itself: state and tool are the same as before, yet
  // the call returns true.
  EXPECT_TRUE(apply_hook_event(table, first, T0, 1));
  EXPECT_EQ(table.at("s1").cwd, "/w/app");
  HookEvent later = event("UserPromptSubmit");
  later.cwd = "/w/other";
  // A later, different folder is ignored and is not reported as a change.
  EXPECT_FALSE(apply_hook_event(table, later, T0, 1));
  EXPECT_EQ(table.at("s1").cwd, "/w/app");
  // An event that the table ignores brings no folder either.
  HookEvent ignored = notification("idle_prompt");
  ignored.session_id = "s2";
  ignored.cwd = "/w/x";
  apply_hook_event(table, ignored, T0, 1);
  EXPECT_EQ(table.count("s2"), 0u);
}

// ---- The project folder ----

struct FolderCase {
  std::string cwd;
  // Path of the transcript. What matters is the name of the directory that holds it, which is
  // compared with the encoded ancestors of cwd.
  std::optional<std::string> transcript;
  std::string expected;
};

class ProjectFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(ProjectFolder, IsTheAncestorThatNamesTheTranscriptFolder) {
  const auto& [cwd, transcript, expected] = GetParam();
  EXPECT_EQ(resolve_project_folder(cwd, transcript), expected);
}

// Each character other than a letter or digit becomes one dash, so C:\Users\me\proj gives
// C--Users-me-proj. The two-byte é gives a single dash, hence Jos--app with the separator's dash.
// The encoding cannot be reversed ("my.proj" and "my-proj" look alike), so the result is always
// cut from cwd. A match drops a trailing separator; without a match, cwd comes back unchanged,
// trailing separator included.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectFolder,
    ::testing::Values(
        FolderCase{R"(C:\Users\me\proj\sub)", std::nullopt, R"(C:\Users\me\proj\sub)"},
        FolderCase{R"(C:\Users\me\proj\sub)",
                   R"(C:\Users\me\.claude\projects\C--Users-me-proj\a.jsonl)",
                   R"(C:\Users\me\proj)"},
        FolderCase{R"(C:\Users\me\proj\sub)", R"(C:\x\C--Other\a.jsonl)",
                   R"(C:\Users\me\proj\sub)"},
        FolderCase{"C:\\Users\\Jos\xc3\xa9\\app\\", "C:\\p\\C--Users-Jos--app\\t.jsonl",
                   "C:\\Users\\Jos\xc3\xa9\\app"},
        FolderCase{"C:\\Users\\Jos\xc3\xa9\\app\\", "C:\\p\\C--nothing\\t.jsonl",
                   "C:\\Users\\Jos\xc3\xa9\\app\\"},
        FolderCase{"/home/me/proj/src/deep", "/home/me/.claude/projects/-home-me-proj/s.jsonl",
                   "/home/me/proj"},
        FolderCase{"/home/me/proj", "/home/me/.claude/projects/-home-me-proj/", "/home/me/proj"},
        FolderCase{"/home/me/proj/x", "s.jsonl", "/home/me/proj/x"},
        FolderCase{"/home/me/my.proj", "/p/-home-me-my-proj/s.jsonl", "/home/me/my.proj"},
        // The root itself is never a candidate, nor is anything above the first separator.
        FolderCase{"/home", "/p/-/s.jsonl", "/home"}, FolderCase{"", "/p//s.jsonl", ""},
        FolderCase{"///", "/p//s.jsonl", ""}));

// Encoding every ancestor afresh would handle about 4 × 10^12 characters for this
// 4,000,000-character path, so a return to that approach shows up as a test that does not finish
// in reasonable time.
TEST(ProjectFolderCost, ManySeparatorsStayOnePass) {
  // Millions of ancestors: each one must cost a comparison, not a new encoding.
  std::string cwd;
  for (int i = 0; i < 2'000'000; ++i) cwd += "/a";
  // Matches the shortest ancestor, while the next call matches none, so both ends of the search
  // are covered.
  EXPECT_EQ(resolve_project_folder(cwd, "/p/-a/s.jsonl"), "/a");
  EXPECT_EQ(resolve_project_folder(cwd, "/p/no-match/s.jsonl"), cwd);
}

// ---- The sweep ----

TEST(SessionSweep, ForgetsSessionsSilentForTheTimeOut) {
  // The limit is given in minutes: 5 means 300 s. "old" has been silent for exactly that long and
  // goes, so the bound is inclusive. "future" was last seen after the sweep's own time, and its
  // negative age must not be taken for a huge one.
  SessionTable table;
  apply_hook_event(table, event("Stop", "old"), T0, 1);
  apply_hook_event(table, event("Stop", "young"), T0 + 100ms, 1);
  apply_hook_event(table, event("Stop", "future"), T0 + 900s, 1);
  // 300 s after "old", 299.9 s after "young".
  EXPECT_TRUE(sweep_sessions(table, T0 + 300s, 5));
  EXPECT_EQ(table.count("old"), 0u);
  EXPECT_EQ(table.count("young"), 1u);
  EXPECT_EQ(table.count("future"), 1u);
  // Nothing is left to remove at the same time, so the second sweep reports no change.
  EXPECT_FALSE(sweep_sessions(table, T0 + 300s, 5));
}

// The idle_prompt at 200 s changes no state but restarts the count: the age is 100 s at the first
// sweep and exactly 300 s at the second.
TEST(SessionSweep, ANotificationOfAnyTypeRestartsTheTimeOut) {
  SessionTable table;
  apply_hook_event(table, event("Stop"), T0, 1);
  apply_hook_event(table, notification("idle_prompt"), T0 + 200s, 1);
  EXPECT_FALSE(sweep_sessions(table, T0 + 300s, 5));
  EXPECT_TRUE(sweep_sessions(table, T0 + 500s, 5));
}

TEST(SessionSweep, AHugeTimeOutNeverOverflows) {
  SessionTable table;
  apply_hook_event(table, event("Stop"), T0, 1);
  // Multiplying this maximum by 60 in 64 bits wraps to 2^64 - 60, which reads as -60 s when signed
  // and would expire every session.
  EXPECT_FALSE(sweep_sessions(table, T0 + 1000h, std::numeric_limits<std::uint64_t>::max()));
  // Dividing by 59 gives a value just too large to multiply by 60, so it tests the conversion near
  // its limit.
  EXPECT_FALSE(sweep_sessions(table, T0 + 1000h, std::numeric_limits<std::uint64_t>::max() / 59));
  EXPECT_EQ(table.size(), 1u);
}

}  // namespace
}  // namespace quorvel
