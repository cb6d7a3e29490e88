#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "terminal_fixture.hpp"

namespace velto::testing {
namespace {

const std::string kEuro = "\xE2\x82\xAC";

TEST_F(TerminalTest, CharactersCutByTheReadBoundaryArriveWhole) {
  // An odd start and three-byte characters: about two reads in three end inside one. Enough text
  // for many reads even when a busy machine lets the reader fall behind and read whole buffers.
  std::string text = "<";
  for (int i = 0; i < 300000; ++i) text += kEuro;
  text += ">";
  dir_.write("euro.txt", text);
  std::string id = create({{"cwd", dir_.path().string()}, {"shell", "/bin/sh"}})["id"];
  write(id, "cat euro.txt; echo; exit\n");
  ASSERT_TRUE(wait_for_exit(id, 10000));

  std::string shown = output(id);
  EXPECT_NE(shown.find(text), std::string::npos);
  EXPECT_EQ(shown.find("\xEF\xBF\xBD"), std::string::npos) << "no replacement character anywhere";

  // Each read is logged with its byte count just before its data event; a count that differs from
  // the event's size shows that bytes were held back for the next event.
  const std::string data_event = "terminal:" + id + ":data";
  std::optional<std::size_t> read_bytes;
  int held_back = 0;
  for (const auto& [name, payload] : app_.events()) {
    if (name == "terminal:log" && payload.get<std::string>().find(" bytes, total=") != std::string::npos) {
      if (read_bytes) ++held_back;  // a read with no event: all of it held back
      read_bytes = std::stoul(payload.get<std::string>().substr(7));
    } else if (name == data_event && read_bytes) {
      if (payload.get<std::string>().size() != *read_bytes) ++held_back;
      read_bytes.reset();
    }
  }
  EXPECT_GT(held_back, 0) << "the output never crossed a read boundary inside a character";
}

TEST_F(TerminalTest, LogsReaderStartPreviewsAndEnd) {
  std::string id = create({{"cwd", dir_.path().string()}, {"shell", "/bin/sh"}})["id"];
  write(id, "stty -echo; echo S-$((1+1))\n");
  ASSERT_TRUE(wait_for_output(id, "S-2"));
  write(id, "printf '\\042q\\042\\t\\033[0m\\n'; exit\n");
  ASSERT_TRUE(wait_for_exit(id));
  std::vector<std::string> lines;
  for (const auto& line : log_lines())
    if (line.rfind("reader", 0) == 0) lines.push_back(line);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "reader thread started: id=" + id);
  std::size_t total = 0;
  bool saw_preview = false;
  for (const auto& line : lines) {
    if (line.rfind("reader ", 0) == 0 && line.find(" bytes, total=") != std::string::npos) {
      total += std::stoul(line.substr(7));
      EXPECT_NE(line.find(", total=" + std::to_string(total) + ", preview=\""), std::string::npos) << line;
      if (line.find(R"(\"q\"\t\u{1b}[0m\r\n)") != std::string::npos) saw_preview = true;
    }
  }
  EXPECT_TRUE(saw_preview) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines.back(), "reader EOF: id=" + id + ", total=" + std::to_string(total));
}

TEST_F(TerminalTest, AnswersCursorQueriesOnlyUntilTheEmulatorIsAttached) {
  std::string id = create({{"cwd", dir_.path().string()}, {"shell", "/bin/sh"}})["id"];
  // Asks for the cursor position and prints whatever comes back on input within a second.
  const std::string ask =
      "stty -echo -icanon min 0 time 10; printf '\\033[6n'; dd bs=16 count=1 2>/dev/null | od -An -tx1; "
      "stty sane; echo {}-$((1+1))\n";
  auto run = [&](const std::string& marker) {
    std::string command = ask;
    command.replace(command.find("{}"), 2, marker);
    std::size_t from = output(id).size();
    write(id, command);
    EXPECT_TRUE(wait_for_output(id, marker + "-2")) << output(id);
    return output(id).substr(from);
  };
  const std::string answer_bytes = "1b 5b 31 3b 31 52";  // ESC [ 1 ; 1 R

  EXPECT_NE(run("before").find(answer_bytes), std::string::npos) << "answered natively before any resize";
  EXPECT_EQ(app_.invoke("resize_terminal", {{"id", id}, {"cols", 90}, {"rows", 20}})["ok"], true);
  EXPECT_EQ(run("after").find(answer_bytes), std::string::npos) << "left to the emulator after a resize";

  int dsr_lines = 0;
  for (const auto& line : log_lines()) dsr_lines += line == "DSR query detected, sending cursor position response";
  EXPECT_EQ(dsr_lines, 1);
}

// The page's flow control: while paused the reader reads nothing more, so a program that floods
// the terminal waits on its full pty; once resumed, everything arrives, whole and in order.
TEST_F(TerminalTest, PausedOutputWaitsInThePtyAndArrivesWholeAfterResume) {
  constexpr int kLines = 300000;  // about 2 MB, far more than a pty holds
  std::string id = create({{"cwd", dir_.path().string()}, {"shell", "/bin/sh"}})["id"];
  write(id, "stty -echo; echo READY-$((1+1))\n");
  ASSERT_TRUE(wait_for_output(id, "READY-2"));
  ASSERT_EQ(app_.invoke("pause_terminal", {{"id", id}})["ok"], true);
  std::size_t before = output(id).size();
  write(id, "seq 1 " + std::to_string(kLines) + "; echo END-$((1+1))\n");

  // Half a second is plenty for the whole run when nothing holds it back.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (std::chrono::steady_clock::now() < until) app_.pump(20);
  std::string held = output(id);
  EXPECT_EQ(held.find("END-2"), std::string::npos);
  EXPECT_LT(held.size() - before, 256u * 1024) << "the reader went on reading while paused";

  ASSERT_EQ(app_.invoke("resume_terminal", {{"id", id}})["ok"], true);
  ASSERT_TRUE(wait_for_output(id, "END-2", 20000));
  std::string shown = output(id);
  std::istringstream lines(shown.substr(before, shown.find("END-2") - before));
  std::string line;
  int expected = 1;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    ASSERT_EQ(line, std::to_string(expected)) << "lost or out of order";
    ++expected;
  }
  EXPECT_EQ(expected, kLines + 1);
}

// A paused reader reads nothing, and used to watch nothing either: a shell that exited stayed a
// zombie until the page resumed.
TEST_F(TerminalTest, AProgramThatEndsWhilePausedIsReapedAndItsExitFollowsTheResume) {
  std::string id = create({{"cwd", dir_.path().string()}, {"shell", "/bin/sh"}})["id"];
  write(id, "stty -echo; echo READY-$((1+1))\n");
  ASSERT_TRUE(wait_for_output(id, "READY-2"));
  const int children = count_children().all;
  ASSERT_GE(children, 1);
  ASSERT_EQ(app_.invoke("pause_terminal", {{"id", id}})["ok"], true);
  write(id, "echo BYE-$((1+1)); exit\n");
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (count_children().all >= children && std::chrono::steady_clock::now() < until) app_.pump(20);
  EXPECT_EQ(count_children().all, children - 1) << "zombies: " << count_children().zombies;
  EXPECT_TRUE(payloads("terminal:" + id + ":exit").empty());

  ASSERT_EQ(app_.invoke("resume_terminal", {{"id", id}})["ok"], true);
  EXPECT_TRUE(wait_for_output(id, "BYE-2"));
  EXPECT_TRUE(wait_for_exit(id));
}

TEST_F(TerminalTest, ClosingAPausedSessionStillEndsItsReader) {
  std::string id = create({{"cwd", dir_.path().string()}, {"shell", "/bin/sh"}})["id"];
  write(id, "stty -echo; echo READY-$((1+1))\n");
  ASSERT_TRUE(wait_for_output(id, "READY-2"));
  ASSERT_EQ(app_.invoke("pause_terminal", {{"id", id}})["ok"], true);
  write(id, "yes\n");
  ASSERT_EQ(app_.invoke("close_terminal", {{"id", id}})["ok"], true);
  EXPECT_TRUE(wait_for_exit(id, 10000));
}

}  // namespace
}  // namespace velto::testing
