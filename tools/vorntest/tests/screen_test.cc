// screen_test.cc: the screen on a pseudo-terminal in this process: the
// frame at its fixed places, the rolling log and its wrap, and the
// keyboard input of a user name and of a password that is never echoed.

#include <unistd.h>
#include <curses.h>

#include "pty_fixture.h"
#include "setup_fixture.h"

namespace vorntest_test {
namespace {

class ScreenTest : public SetUpTest {
 protected:
  void SetUp() override {
    SetUpTest::SetUp();
    const char *term = getenv("TERM");
    if (term != nullptr) savedTerm_ = term;
    setenv("TERM", "xterm", 1);
    ASSERT_TRUE(pty_.Open());
    ASSERT_TRUE(StartScreenOn(pty_.out(), pty_.in()));
  }
  void TearDown() override {
    EndScreen();
    if (savedTerm_.empty())
      unsetenv("TERM");
    else
      setenv("TERM", savedTerm_.c_str(), 1);
    SetUpTest::TearDown();
  }
  // What the screen holds at row, column, over length cells.
  static std::string At(int row, int column, int length) {
    std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
    mvinnstr(row, column, text.data(), length);
    return text.data();
  }
  PtyScreen pty_;
  std::string savedTerm_;
};

TEST_F(ScreenTest, FrameAtItsPlaces) {
  DrawScreenFrame();
  EXPECT_EQ(At(0, 0, 18), std::string(18, ' '));
  EXPECT_EQ(At(0, 18, 31), "KRV - VORN Statistical Analyzer");
  const struct {
    int row, column;
    const char *text;
  } kLabels[] = {
      {2, 0, "Read Count:       "},   {2, 40, "Min. Read Time:   "},
      {3, 0, "Last Read Size:   "},   {3, 40, "Last Read Time:   "},
      {4, 0, "Total Bytes Read: "},   {4, 40, "Max. Read Time:   "},
      {5, 0, "Raw Data MB/min:  "},   {5, 40, "Avg. Read Time:   "},
      {6, 0, "Backup Sets:      "},   {6, 40, "Avg. Scan Time:   "},
      {7, 0, "Avg. Open Time:   "},   {7, 40, "Total Read Time:  "},
      {8, 0, "Avg. Close Time:  "},   {8, 40, "Elapsed Time:     "},
      {9, 0, "Effective MB/min: "},   {9, 40, "Total VORN Time:   "},
      {10, 40, "Max. Error:       "}, {11, 40, "Avg. File Read Time: "},
  };
  for (const auto &l : kLabels) {
    int length = static_cast<int>(strlen(l.text));
    EXPECT_EQ(At(l.row, l.column, length), l.text) << l.row << "," << l.column;
    // Nothing yet where the values go.
    int value = l.column + 20 > l.column + length ? l.column + 20 : l.column + length;
    EXPECT_EQ(At(l.row, value, 5), "     ") << l.row << "," << l.column;
  }
  for (int row : {1, 12, 13, 14}) EXPECT_EQ(At(row, 0, 80), std::string(80, ' ')) << row;
  // The drawing reached the terminal.
  for (int i = 0; i < 50 && pty_.Transcript().find("Statistical Analyzer") == std::string::npos; ++i)
    usleep(10000);
  EXPECT_NE(pty_.Transcript().find("KRV - VORN Statistical Analyzer"), std::string::npos);
}

TEST_F(ScreenTest, RollingLogWrapsToItsFirstRow) {
  for (int i = 1; i <= 10; ++i) RollingLog("message %d\n", i);
  EXPECT_EQ(At(15, 0, 11), "message 10 ");  // row 15 again, over the first
  EXPECT_EQ(At(16, 0, 80), std::string(80, ' '));  // the next row is blanked
  for (int i = 3; i <= 9; ++i) EXPECT_EQ(At(14 + i, 0, 10), "message " + std::to_string(i) + " ");
  EXPECT_EQ(At(14, 0, 80), std::string(80, ' '));  // above the log: untouched
  // A long message stays on its row.
  RollingLog("%s", std::string(100, 'L').c_str());
  EXPECT_EQ(At(16, 0, 80), std::string(80, 'L'));
  EXPECT_EQ(At(17, 0, 10), std::string(10, ' '));
}

TEST_F(ScreenTest, UserNameIsReadWithEcho) {
  pty_.Type("bob\n");
  char answer[VORNTEST_USER_SIZE];
  ReadAnswerLine("Enter User Name: ", answer, sizeof(answer));
  EXPECT_STREQ(answer, "bob");
  EXPECT_EQ(At(15, 0, 20), "Enter User Name: bob");
  // A line longer than the field is cut to it.
  pty_.Type(std::string(200, 'u') + "\n");
  ReadAnswerLine("Enter User Name: ", answer, sizeof(answer));
  EXPECT_EQ(strlen(answer), 127u);
}

TEST_F(ScreenTest, PasswordIsReadWithoutEcho) {
  ShowLogPrompt("Enter Password: ");
  // Typed once the terminal no longer echoes: backspace on nothing beeps,
  // 8 and 127 each remove a character, the rest of the line is flushed.
  std::thread typist([this] {
    if (!WaitForNoEcho(pty_.master())) return;
    pty_.Type("\bZq9#x\b\x7fWv\rleftover");
  });
  VorntestPassword record{};
  int32_t length = getpw(&record);
  typist.join();
  EXPECT_EQ(length, 5);
  EXPECT_EQ(record.length, 5u);
  EXPECT_STREQ(record.text, "Zq9Wv");
  pty_.Type("next\n");
  char answer[64];
  ReadAnswerLine("Enter User Name: ", answer, sizeof(answer));
  EXPECT_STREQ(answer, "next");
  // The drain thread collects the terminal's output on its own: give the
  // beep a moment to arrive before judging the transcript.
  std::string transcript = pty_.Transcript();
  for (int i = 0; i < 100 && transcript.find('\a') == std::string::npos; ++i) {
    usleep(20000);
    transcript = pty_.Transcript();
  }
  EXPECT_EQ(transcript.find("Zq9"), std::string::npos);
  EXPECT_EQ(transcript.find("Wv"), std::string::npos);
  EXPECT_NE(transcript.find('\a'), std::string::npos);  // the beep
  EXPECT_EQ(At(15, 0, 20), "Enter Password:     ");
}

TEST_F(ScreenTest, PasswordStopsAtTheRecordSize) {
  std::thread typist([this] {
    if (!WaitForNoEcho(pty_.master())) return;
    pty_.Type(std::string(130, 'w') + "\n");
  });
  VorntestPassword record{};
  EXPECT_EQ(getpw(&record), 126);
  typist.join();
  EXPECT_EQ(record.length, 126u);
  EXPECT_EQ(strlen(record.text), 126u);
}

// The environment's password is taken out of the environment and its text
// wiped; refused (here: no agent to try it on), the prompt asks instead.
TEST_F(ScreenTest, EnvironmentPasswordIsWipedAndThePromptFollows) {
  setenv("YUB_KRV_PASSWORD", "EnvPw-41", 1);
  char *envText = getenv("YUB_KRV_PASSWORD");
  vorntestSettings.userGiven = true;
  strcpy(vorntestSettings.userName, "bob");
  std::thread typist([this] {
    if (WaitForNoEcho(pty_.master())) pty_.Type("typed\r");
  });
  SetUpScreenAndLogin();
  typist.join();
  EXPECT_EQ(getenv("YUB_KRV_PASSWORD"), nullptr);
  EXPECT_EQ(std::string(envText, 8), std::string(8, '\0'));  // glibc keeps setenv's text
  EXPECT_STREQ(vorntestSettings.password.text, "typed");
  EXPECT_EQ(vorntestSettings.password.length, 5u);
  EXPECT_FALSE(vorntestSettings.passwordGiven);
  EXPECT_EQ(At(0, 18, 31), "KRV - VORN Statistical Analyzer");
  EXPECT_EQ(At(15, 0, 9), "User: bob");
  EXPECT_EQ(At(16, 0, 16), "Enter Password: ");
  char host[64] = "";
  gethostname(host, sizeof(host));
  host[63] = '\0';
  EXPECT_EQ(At(17, 0, 80).substr(0, 12), "Backing up: ");
  EXPECT_NE(At(17, 0, 80).find(std::string(host) + "/ with 65536 byte buffer"), std::string::npos);
  EXPECT_EQ(pty_.Transcript().find("typed"), std::string::npos);
}

}  // namespace
}  // namespace vorntest_test
