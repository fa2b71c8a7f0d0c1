// pam_conversation_test.cc: the conversation function and the binding.
// Responses are made with malloc because PAM frees them; the sanitizer
// run shows that a refused conversation leaves nothing behind.

#include <gtest/gtest.h>
#include <security/pam_appl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "auth.h"
#include "sized_alloc.h"

namespace {

// Drives the PAM conversation callback with hand-made messages, then binds and unbinds the PAM
// library against a temporary service file. Conversation owns a credential buffer and lends it to
// the callback through data(); Converse builds the messages, makes the call and consumes the
// responses, so the tests compare only result codes and texts. The binding test works on the
// process-wide VornPam table, which it unbinds first and last.
class Conversation {
 public:
  explicit Conversation(const char *credential) {
    data_.credential = nullptr;
    data_.length = 0;
    // With a null credential the pointer stays null and the length 0, the state the refusal test
    // uses for a credential already dropped.
    if (credential != nullptr) {
      // The length leaves out the terminator but the copy includes it: "s3cret" gives length 6 in
      // a buffer of 7 bytes.
      data_.length = static_cast<uint32_t>(strlen(credential));
      data_.credential = static_cast<char *>(MemAlloc(data_.length + 1));
      memcpy(data_.credential, credential, data_.length + 1);
    }
  }
  ~Conversation() { MemFree(data_.credential); }
  VornPamConversation *data() { return &data_; }

 private:
  VornPamConversation data_ = {};
};

// Runs the conversation on messages of the given styles; answers the PAM
// result and the response texts ("" for none).
int Converse(const std::vector<int> &styles, VornPamConversation *data,
             std::vector<std::string> *answers) {
  std::vector<pam_message> messages(styles.size());
  // The callback takes an array of pointers. Both vectors get their full size up front, so the
  // addresses stored below stay valid.
  std::vector<const pam_message *> pointers(styles.size());
  for (size_t i = 0; i < styles.size(); ++i) {
    messages[i].msg_style = styles[i];
    messages[i].msg = "Password: ";
    pointers[i] = &messages[i];
  }
  pam_response *responses = nullptr;
  int rc = vorn_pam_convfn(static_cast<int>(styles.size()), pointers.data(), &responses, data);
  if (rc == PAM_SUCCESS) {
    // On success the caller owns the array and each text in it, so a text is copied before it is
    // freed.
    for (size_t i = 0; i < styles.size(); ++i) {
      answers->push_back(responses[i].resp ? responses[i].resp : "");
      EXPECT_EQ(responses[i].resp_retcode, 0);
      free(responses[i].resp);
    }
    free(responses);
  } else {
    // The pointer began as null and must still be null after a refusal; nothing is freed on this
    // path.
    EXPECT_EQ(responses, nullptr);
  }
  return rc;
}

TEST(PamConversation, PromptsGetTheCredentialTextsGetNo) {
  Conversation conversation("s3cret");
  std::vector<std::string> answers;
  ASSERT_EQ(Converse({PAM_PROMPT_ECHO_OFF, PAM_PROMPT_ECHO_ON, PAM_ERROR_MSG, PAM_TEXT_INFO},
                     conversation.data(), &answers),
            PAM_SUCCESS);
  EXPECT_EQ(answers, (std::vector<std::string>{"s3cret", "s3cret", "no", "no"}));
}

TEST(PamConversation, RefusalsFreeEverythingMadeSoFar) {
  Conversation conversation("s3cret");
  Conversation spent(nullptr);  // the credential was dropped after authentication
  struct Case {
    std::vector<int> styles;
    VornPamConversation *data;
  };
  // The first case fails at its third message, when two earlier ones have already been accepted,
  // so there are answers to release.
  const Case kCases[] = {
      {{PAM_PROMPT_ECHO_OFF, PAM_TEXT_INFO, 99}, conversation.data()},  // unknown style last
      {{PAM_PROMPT_ECHO_OFF}, spent.data()},                            // no credential held
      {{PAM_TEXT_INFO, PAM_PROMPT_ECHO_ON}, nullptr},                   // no data at all
  };
  for (const Case &c : kCases) {
    std::vector<std::string> answers;
    EXPECT_EQ(Converse(c.styles, c.data, &answers), PAM_CONV_ERR);
  }
  // An error text needs no credential.
  std::vector<std::string> answers;
  EXPECT_EQ(Converse({PAM_ERROR_MSG}, spent.data(), &answers), PAM_SUCCESS);
}

TEST(PamConversation, MessageCountsOutsideTheRangeAreRefused) {
  Conversation conversation("x");
  pam_message message = {PAM_PROMPT_ECHO_OFF, "Password: "};
  const pam_message *pointers[1] = {&message};
  pam_response *responses = nullptr;
  // The array holds one message, so a count of PAM_MAX_NUM_MSG + 1 has to be refused before the
  // messages are read.
  for (int count : {-1, 0, PAM_MAX_NUM_MSG + 1})
    EXPECT_EQ(vorn_pam_convfn(count, pointers, &responses, conversation.data()), PAM_CONV_ERR)
        << count;
  EXPECT_EQ(vorn_pam_convfn(1, nullptr, &responses, conversation.data()), PAM_CONV_ERR);
  EXPECT_EQ(vorn_pam_convfn(1, pointers, nullptr, conversation.data()), PAM_CONV_ERR);
  EXPECT_EQ(responses, nullptr);
}

TEST(PamBinding, BindsOnlyWithTheServiceFileAndEveryEntryPoint) {
  UnbindPAM();
  char path[] = "/tmp/vornfs-pam-XXXXXX";
  // mkstemp writes the final name into path, which is why path is a writable array. The empty file
  // stays in place until the unlink at the end.
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);

  // Answer 1 means the service file is absent; 2 means the library did not load or lacks entry
  // points.
  EXPECT_EQ(BindPAMFrom("/nonexistent/pam.d/vornfs", AUTH_PAM_LIBRARY), 1);
  EXPECT_EQ(IsPAMBound(), 0);
  // A library without the entry points is closed again.
  EXPECT_EQ(BindPAMFrom(path, "libc.so.6"), 2);
  EXPECT_EQ(BindPAMFrom(path, "libnosuchlibrary.so.9"), 2);
  EXPECT_EQ(IsPAMBound(), 0);
  EXPECT_EQ(VornPam.pam_start, nullptr);

  ASSERT_EQ(BindPAMFrom(path, AUTH_PAM_LIBRARY), 0);
  EXPECT_EQ(IsPAMBound(), 1);
  // Views the table as a plain array of pointers, the library handle included. This holds only
  // while every member of VornPam is a pointer.
  void *const *slots = reinterpret_cast<void *const *>(&VornPam);
  for (size_t i = 0; i < sizeof VornPam / sizeof(void *); ++i) EXPECT_NE(slots[i], nullptr) << i;
  void *library = VornPam.library;
  // The missing file alone would give 1 on an unbound table, so 0 shows that the bound state is
  // tested first.
  EXPECT_EQ(BindPAMFrom("/nonexistent", "libc.so.6"), 0);  // already bound: unchanged
  EXPECT_EQ(VornPam.library, library);

  UnbindPAM();
  EXPECT_EQ(IsPAMBound(), 0);
  for (size_t i = 0; i < sizeof VornPam / sizeof(void *); ++i) EXPECT_EQ(slots[i], nullptr) << i;
  unlink(path);
}

}  // namespace
